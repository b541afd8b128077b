// What a debugger needs from a CPU front-end, and what the front-end asks of the debugger:
// the core's registers and memory, breakpoints and watchpoints (Target), and who decides how a
// stopped core goes on (Controller). The GDB remote server drives a Target; the emulator
// (emu/emu_debug.h) is one. Everything runs on the thread that runs the engine:
// while the controller holds a stop, the core, the chip and the board stand still.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/time.h"

namespace sim::debug {

// Register numbers as GDB's MIPS target numbers them (its target description's regnum), and
// so the order of the 'g' packet: $0-$31, then Status, LO, HI, BadVAddr, Cause, PC, the 32
// FPU registers, FCSR and FIR (this core has no FPU), then the CP0 registers GDB's MIPS
// target does not name itself.
namespace reg {
inline constexpr int kStatus = 32, kLo = 33, kHi = 34, kBadVAddr = 35, kCause = 36, kPc = 37;
inline constexpr int kFirstFpr = 38, kFcsr = 70, kFir = 71;
inline constexpr int kEpc = 72, kCount = 73, kCompare = 74;
inline constexpr int kRegisterCount = 75;
}  // namespace reg

enum class StopKind {
    Start,       // before the first instruction, waiting for the debugger
    Breakpoint,  // the core is at a breakpoint, before its instruction
    Step,        // one instruction (a branch with its delay slot) ran, or an interrupt was entered
    Watchpoint,  // a store changed watched bytes; the core is at the next instruction
    Interrupt,   // the debugger asked to stop (GDB's Ctrl-C)
    Halted,      // the core stopped for good (CPU exception, software reset)
};

struct Stop {
    StopKind kind;
    std::uint32_t watch_address = 0;  // Watchpoint: the first byte the store changed
    std::string reason;               // Halted: why
};

enum class Resume {
    Continue,
    Step,
    Detach,  // breakpoints and watchpoints go; the run goes on without the debugger
};

// Thrown out of the engine's run when the debugger ends the run (GDB's kill); whoever runs the
// scenario ends it there, at the simulated time the core stood at.
struct RunEnded : std::runtime_error {
    RunEnded() : std::runtime_error("the debugger ended the run") {}
};

class Target {
public:
    virtual ~Target() = default;
    // A register by the numbers above; nothing for one the core does not have (the FPU's).
    virtual std::optional<std::uint32_t> read_register(int n) = 0;
    // False where the register cannot be written (BadVAddr, the FPU's).
    virtual bool write_register(int n, std::uint32_t value) = 0;
    // Bytes at virtual addresses (KSEG0/KSEG1): RAM, flash, boot flash, and the SFRs through the
    // chip's bus as its models' peek shows them (a read takes nothing from a receive buffer).
    // False when a byte of the range is in none of them.
    virtual bool read_memory(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) = 0;
    // RAM and flash take the bytes; an SFR takes an aligned write of 1, 2 or 4 bytes, as the
    // core's store would make it (with its side effects).
    virtual bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;
    virtual bool add_breakpoint(std::uint32_t address) = 0;
    virtual bool remove_breakpoint(std::uint32_t address) = 0;
    // Write watchpoints on RAM: a store that changes a byte of [address, address + length).
    virtual bool add_watchpoint(std::uint32_t address, std::uint32_t length) = 0;
    virtual bool remove_watchpoint(std::uint32_t address, std::uint32_t length) = 0;
    // Simulated time, where the core stands.
    virtual Time now() const = 0;
    // On (the default): a step where an interrupt is due enters it and stops in its vector
    // slot. Off: the handler runs to its return unseen (breakpoints and watchpoints in it still
    // stop the core) and the step then runs the instruction, so stepping by source lines stays
    // in the code being stepped.
    virtual void set_step_into_interrupts(bool on) = 0;
    virtual bool step_into_interrupts() const = 0;
};

class Controller {
public:
    virtual ~Controller() = default;
    // The core stopped; returns when the debugger lets it go on. May throw RunEnded.
    virtual Resume stopped(Target& target, const Stop& stop) = 0;
    // While the core runs, between slices of its run: whether the debugger asks it to stop.
    virtual bool interrupt_requested() = 0;
    // While the run goes on without a debugger (after a detach): whether one has come to
    // attach, stopping the core where it stands (an Interrupt stop).
    virtual bool attach_requested() { return false; }
};

}  // namespace sim::debug
