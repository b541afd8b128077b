// Stand-in for the emulator front-end in builds configured without the Unicorn engine
// (libunicorn-dev): the API links, available() is false and the constructor throws saying why.
#include <stdexcept>

#include "emu_debug.h"
#include "emu_engine.h"

namespace sim {

// Keeps code written against the emulator linking while giving it nothing to run. Both
// constructors, the engine's and the debug target's, fail with the same text, and the other
// members give fixed answers that read no state and ignore their arguments. The empty Impl is
// still needed: the unique_ptr holding it can only be destroyed where the type is complete.
struct EmuEngine::Impl {};

bool EmuEngine::available() { return false; }
const char* EmuEngine::unavailable_reason() {
    return "the emulator engine is not available in this build: the Unicorn engine (Debian package "
           "libunicorn-dev) was not found when the build was configured";
}

// The image path is not looked at, so a missing image and a good one give the same error.
EmuEngine::EmuEngine(Chip&, const std::string&, Debugging) { throw std::runtime_error(unavailable_reason()); }
EmuEngine::~EmuEngine() = default;

// Never reached: no EmuEngine can be constructed here.
void EmuEngine::run_until(Time) {}
int EmuEngine::running_priority() const { return 0; }
// Reads as a stopped core, with halt_reason() giving the text the constructor throws.
bool EmuEngine::halted() const { return true; }
std::string EmuEngine::halt_reason() const { return unavailable_reason(); }
// `out` is left unwritten; the result must be checked before the buffer is used.
bool EmuEngine::read_global(const std::string&, void*, std::size_t) { return false; }
bool EmuEngine::write_global(const std::string&, const void*, std::size_t) { return false; }
bool EmuEngine::call(const std::string&) { return false; }
bool EmuEngine::call_until(const std::string&, Time) { return false; }
std::optional<InstructionProfile> EmuEngine::instruction_profile() const { return std::nullopt; }
std::uint64_t EmuEngine::instructions() const { return 0; }
void EmuEngine::set_stop_on_exception(bool) {}
void EmuEngine::set_wait_skipping(bool) {}
bool EmuEngine::wait_skipping() const { return false; }
std::uint64_t EmuEngine::skipped_instructions() const { return 0; }
std::uint64_t EmuEngine::wait_skips() const { return 0; }
// Empty rather than 0, since 0 would be a valid time.
std::optional<Time> EmuEngine::main_reached_at() const { return std::nullopt; }

// No engine exists to debug either.
EmuDebugTarget::EmuDebugTarget(EmuEngine& engine, debug::Controller& controller)
    : e_(*engine.impl_), controller_(controller) {
    // Throwing here means no object comes into being, so the destructor below never runs.
    throw std::runtime_error(EmuEngine::unavailable_reason());
}
EmuDebugTarget::~EmuDebugTarget() = default;
// Empty, so that it cannot be taken for a register holding 0.
std::optional<std::uint32_t> EmuDebugTarget::read_register(int) { return std::nullopt; }
bool EmuDebugTarget::write_register(int, std::uint32_t) { return false; }
bool EmuDebugTarget::read_memory(std::uint32_t, std::size_t, std::vector<std::uint8_t>&) { return false; }
bool EmuDebugTarget::write_memory(std::uint32_t, const std::vector<std::uint8_t>&) { return false; }
bool EmuDebugTarget::add_breakpoint(std::uint32_t) { return false; }
bool EmuDebugTarget::remove_breakpoint(std::uint32_t) { return false; }
bool EmuDebugTarget::add_watchpoint(std::uint32_t, std::uint32_t) { return false; }
bool EmuDebugTarget::remove_watchpoint(std::uint32_t, std::uint32_t) { return false; }
Time EmuDebugTarget::now() const { return 0; }

}  // namespace sim
