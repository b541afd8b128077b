// A debugger's hold on the emulator: the core's registers (the current register set, CP0
// Status, Cause, EPC, BadVAddr, Count and Compare), its memory and the chip's SFRs, breakpoints
// (any address, without writing to the image), write watchpoints on RAM, single steps and stops,
// for a debug::Controller such as the GDB remote server. Built on an engine made with
// EmuEngine::Debugging::On; the engine's run loop calls back into it between slices.
//
// - Stops: a breakpoint stops the core before the instruction at its address; a step runs one
//   instruction (a branch together with its delay slot), or, when an interrupt is due where the
//   core stands, enters it and stops at the first instruction of its vector slot (a step never
//   passes over a pending interrupt); a watchpoint stops the core after a store that changed a
//   watched byte, before the next instruction. A stop never falls into a delay slot: it moves
//   to the instruction after it. The run waits for the debugger before its first instruction.
// - GDB steps MIPS code without asking for a step: it places a breakpoint where the instruction
//   goes next (after a branch's delay slot) and continues. A continue with a breakpoint placed
//   since the stop at a place the instruction at the PC continues to is taken as the step it
//   is, so that it too enters a pending interrupt, and steps an eret to where it returns.
// - Time: while the controller holds a stop, nothing runs: the core, the chip and the board
//   stand at the simulated time of the stop. Instructions count as they do without a debugger.
// - Waits: repetitions of a wait are not skipped while a step is under way, nor when a
//   breakpoint lies in the repetition's code, so a skip never passes a stop. A repetition that
//   is skipped stores nothing that changes RAM, so it passes no watchpoint either.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "cpu/debug_target.h"
#include "emu_engine.h"

namespace sim {

class EmuDebugTarget : public debug::Target {
public:
    // From now on the engine's runs stop for `controller`, first before the next instruction.
    // Throws std::logic_error when the engine was not made debuggable.
    EmuDebugTarget(EmuEngine& engine, debug::Controller& controller);
    ~EmuDebugTarget() override;
    EmuDebugTarget(const EmuDebugTarget&) = delete;
    EmuDebugTarget& operator=(const EmuDebugTarget&) = delete;

    std::optional<std::uint32_t> read_register(int n) override;
    bool write_register(int n, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) override;
    bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
    bool add_breakpoint(std::uint32_t address) override;
    bool remove_breakpoint(std::uint32_t address) override;
    bool add_watchpoint(std::uint32_t address, std::uint32_t length) override;
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length) override;
    Time now() const override;
    void set_step_into_interrupts(bool on) override { into_interrupts_ = on; }
    bool step_into_interrupts() const override { return into_interrupts_; }

    // ---- The engine's side (emu_engine.cpp, wait_skip.cpp), on the engine's thread ----
    // At a slice boundary, before an interrupt is entered: reports a stop that is due and waits
    // for the controller (may throw debug::RunEnded).
    void boundary();
    // After the interrupt entry at the boundary, before the slice runs: where the resumed core starts.
    void arm();
    // After the slice: where a stop left the core.
    void after_slice();
    // The core halted for good: reported once.
    void core_halted(const std::string& reason);
    // Whether repetitions of a wait whose code spans [begin, end) may be skipped now.
    bool may_skip(std::uint32_t begin, std::uint32_t end) const;
    // A store of `size` bytes at `address` is about to write `value` (the core's store hook).
    void store(std::uint32_t address, int size, std::uint32_t value);
    // The instruction at `address` is about to run (the engine's code hook on every
    // instruction): whether the core stops before it.
    bool instruction(std::uint32_t address);
    // The engine is being destroyed: the target no longer reaches it.
    void engine_destroyed() { engine_alive_ = false; }

private:
    struct Watch {
        std::uint32_t phys, length;
        bool operator<(const Watch& o) const { return phys != o.phys ? phys < o.phys : length < o.length; }
    };
    bool in_delay_slot(std::uint32_t address) const;
    bool steps_by_breakpoint() const;
    std::uint32_t cp0(int helper);
    void set_cp0(int helper, std::uint32_t value);

    EmuEngine::Impl& e_;
    debug::Controller& controller_;
    bool engine_alive_ = true;
    bool attached_ = true;
    bool started_ = false;
    std::optional<debug::Stop> pending_;  // to report at the next boundary
    std::set<std::uint32_t> breakpoints_;
    std::set<std::uint32_t> added_since_stop_;
    std::set<Watch> watches_;
    bool stepping_ = false;
    bool resumed_ = false;  // the controller let the core go on; arm() has not run yet
    std::uint32_t resume_pc_ = 0;
    bool fresh_ = false;  // no image instruction has come up since arm()
    bool ran_ = false;    // an image instruction ran since arm()
    std::uint32_t prev_ = 0;  // the last instruction let run
    std::optional<std::uint32_t> stop_at_;
    std::optional<std::uint32_t> watch_hit_;
    bool halt_reported_ = false;
    bool into_interrupts_ = true;
    std::uint32_t boundary_pc_ = 0;  // where the core stood when the controller resumed it
    // A step that let an interrupt's handler run waits for the core to come back to the
    // interrupted instruction, with the handler records as they were.
    bool awaiting_return_ = false;
    std::size_t return_depth_ = 0;
};

}  // namespace sim
