// What a CPU front-end offers the world: run the firmware up to a simulated time, report the
// processor's running priority and state, and reach the firmware's globals and functions by
// name (for tests). The host front-end and the emulator both implement it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>
#include <string>

#include "chip/time.h"

namespace sim {

// Statistics of one interrupt handler's runs.
struct HandlerProfile {
    std::uint64_t runs = 0;
    std::uint64_t instructions_min = 0, instructions_max = 0;
    std::vector<std::uint64_t> instructions;  // per run (emulator only)
    std::string name;                         // the handler's function, where the front-end knows it
};

// Where the processor's instructions went since power-up (emulator only): each handler's own
// instructions (a nested handler's count its own, not its host's) and the main program's.
struct InstructionProfile {
    std::map<int, HandlerProfile> handlers;  // by vector
    std::uint64_t total = 0;
    std::uint64_t main = 0;  // outside every interrupt handler
};

// One entry into or exit from an interrupt handler, as the front-end saw it (test hook).
struct HandlerEvent {
    Time time;      // entry: the handler starts; exit: it has returned (on the emulator: eret retired)
    int vector;     // the vector entered
    int priority;   // the priority the request was taken at
    bool entry;
    // Entry: the vector slot first executed; exit: the eret. Where the front-end runs the
    // image's own code (the emulator); the host calls handlers as functions.
    std::optional<std::uint32_t> address;
    // Entry: the general register set the handler runs on (SRSCtl.CSS), where the front-end
    // models the core's register sets (the emulator).
    std::optional<int> register_set = std::nullopt;
};

// What the core did that no pin shows: an exception taken through the image's general
// exception vector, or a reset of the chip (the image's software reset). `text` is the
// timeline's line: for an exception its cause, EPC and bad address; for a reset, what reset.
struct CoreEvent {
    enum class Kind { Exception, Reset };
    Time time;
    Kind kind;
    std::string text;
};

class Engine {
public:
    virtual ~Engine() = default;
    virtual const char* name() const = 0;
    // Runs the firmware until simulated time `until` (or until it halts).
    virtual void run_until(Time until) = 0;
    virtual int running_priority() const = 0;
    virtual bool halted() const = 0;
    virtual std::string halt_reason() const = 0;
    // Copies `size` bytes of the firmware global `symbol`; false when it does not exist or is
    // smaller than `size` bytes (nothing past the object is read or written).
    virtual bool read_global(const std::string& symbol, void* out, std::size_t size) = 0;
    virtual bool write_global(const std::string& symbol, const void* in, std::size_t size) = 0;
    // Calls the firmware function `symbol` (no arguments, no result) now, in main-program
    // context, as code that owns the bus would; simulated time advances while it runs.
    virtual bool call(const std::string& symbol) = 0;
    // The same call, given up at simulated time `deadline` if the function has not returned by
    // then (false; the firmware resumes where it was paused). A front-end that cannot stop a
    // call half-way runs it to its end.
    virtual bool call_until(const std::string& symbol, Time deadline) {
        (void)deadline;
        return call(symbol);
    }
    // Instruction counts of the run so far; nothing from a front-end that does not count them.
    virtual std::optional<InstructionProfile> instruction_profile() const { return std::nullopt; }
    // When the firmware's main was first entered, if it has been.
    virtual std::optional<Time> main_reached_at() const = 0;

    // Test hook: hears every entry into and exit from an interrupt handler.
    std::function<void(const HandlerEvent&)> handler_observer;
    // Hears every exception and reset of the core as it happens (the world's timeline).
    std::function<void(const CoreEvent&)> core_observer;
};

}  // namespace sim
