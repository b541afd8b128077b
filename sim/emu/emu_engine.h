// Emulator front-end: runs a cross-built firmware image (ELF) on an emulated MIPS32r2 core
// (MipsCore, the emulator's own interpreter) against the virtual chip. Flash, boot flash and RAM sit at their
// physical addresses; the SFR window goes to the chip's bus. One system clock passes per
// instruction executed, CP0 Count is the chip's core timer, and interrupts are taken between
// instructions through the image's own vectors, prologues and eret, masked by Status.IPL as on
// the core. An exception (address or bus error, break, trap, reserved instruction ...) goes
// through the image's general exception vector, and the image's software reset restarts the
// chip; or, where asked, the run stops at the first exception.
// Single-threaded; every EmuEngine is a fresh power-up of its own image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chip/chip.h"
#include "cpu/engine.h"

namespace sim {

class EmuDebugTarget;

class EmuEngine : public Engine {
public:
    // The emulator's own page, outside the chip's memory map (KSEG1, physical 0x1E000000):
    // the interrupt entry stub, the return address of call() and the address a run never
    // reaches, which the core is given as its end address.
    static constexpr std::uint32_t kOwnPage = 0xBE000000;
    static constexpr std::uint32_t kEntryStub = kOwnPage;
    // Exception entry stubs: EPC from $k0, then EBase + 0x180 (or, while Status.BEV = 1, the
    // boot-flash vector); entered one instruction on, EPC is left as it is (Status.EXL was 1).
    static constexpr std::uint32_t kExceptionStub = kOwnPage + 0x80;
    static constexpr std::uint32_t kBootExceptionStub = kOwnPage + 0xC0;
    static constexpr std::uint32_t kCallReturn = kOwnPage + 0x100;
    static constexpr std::uint32_t kNeverReached = kOwnPage + 0x200;
    static constexpr std::uint32_t kResetVector = regmap::kResetVector;
    // Longest run of instructions between two looks at the interrupt controller when nothing
    // else ends a slice (820 us of simulated time); chip events and interrupt-enabling
    // instructions end slices earlier. Skipped repetitions of a wait count towards it (they
    // end before the next chip event, so nothing for the controller to see comes meanwhile).
    static constexpr std::uint64_t kMaxSliceInstructions = 1u << 16;
    // A call() whose function has not returned after this much simulated time fails.
    static constexpr Time kCallLimit = 60 * kSecond;

    // On: the engine can take a debugger (EmuDebugTarget, emu_debug.h); every instruction then
    // passes a code hook, which makes the run slower.
    enum class Debugging { Off, On };

    // Loads the image and holds the core in reset at 0xBFC00000; throws std::runtime_error
    // when the image cannot be read or does not fit the chip's memory map.
    EmuEngine(Chip& chip, const std::string& image_path, Debugging debugging = Debugging::Off);
    ~EmuEngine() override;
    EmuEngine(const EmuEngine&) = delete;
    EmuEngine& operator=(const EmuEngine&) = delete;

    const char* name() const override { return "emu"; }
    void run_until(Time until) override;
    int running_priority() const override;
    bool halted() const override;
    std::string halt_reason() const override;
    bool read_global(const std::string& symbol, void* out, std::size_t size) override;
    // Before main is reached the value is also written again when main is entered, so the
    // start-up's copying and zeroing of data does not undo it.
    bool write_global(const std::string& symbol, const void* in, std::size_t size) override;
    bool call(const std::string& symbol) override;
    // Runs until the function returns, kCallLimit has passed or `deadline` comes, whichever
    // is first.
    bool call_until(const std::string& symbol, Time deadline) override;
    std::optional<InstructionProfile> instruction_profile() const override;
    std::optional<Time> main_reached_at() const override;

    // On: the first exception the core raises halts it ("CPU exception N (name) at ..."), for
    // debugging; off (the default) the image's general exception vector takes it.
    void set_stop_on_exception(bool on);

    // Instructions retired since reset (the interrupt entry stub is not counted), skipped
    // repetitions of waits among them.
    std::uint64_t instructions() const;

    // Waits (wait_skip.cpp): repetitions of a main-loop pass, a status poll or a core-timer
    // delay that can change nothing before a known time are counted as executed without being
    // run; what the firmware and the chip see, and when, is the same either way (only
    // Bus::write_observer, a test hook, misses the skipped repetitions of writes that change
    // nothing). On by default; turned off (before or during a run) every instruction runs.
    void set_wait_skipping(bool on);
    bool wait_skipping() const;
    // Instructions counted but not run, and the skips that counted them.
    std::uint64_t skipped_instructions() const;
    std::uint64_t wait_skips() const;

    struct Impl;

private:
    friend class EmuDebugTarget;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
