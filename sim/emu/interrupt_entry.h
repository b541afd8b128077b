// Interrupt entry on the emulated core: the core (MipsCore) takes no interrupt itself, so the
// emulator enters one at a slice boundary through a stub in its own page that does what the core
// would (EPC, then the vector's address from EBase, IntCtl.VS and Cause.IV). The handler
// records: which handlers (and exception handlers) are running, nested, and what each handler
// has cost in instructions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cpu/engine.h"
#include "memory_map.h"

namespace sim::emu {

// Lays out the emulator's own page: the entry stub at EmuEngine::kEntryStub, and a jump to
// itself at kCallReturn and at kNeverReached.
void install_own_page(Memory& memory);

// The handlers running now, innermost last, and the per-handler instruction counts of those
// that have returned (InstructionProfile).
class HandlerRecords {
public:
    struct Running {
        int vector;            // -1: an exception being handled
        int priority;
        std::uint64_t start;   // instruction count at entry
        std::uint64_t nested;  // instructions of handlers nested in this one
    };

    // The priority of the request served last (Cause.RIPL as the handler's prologue reads it).
    int priority() const { return running_.empty() ? 0 : running_.back().priority; }
    std::size_t depth() const { return running_.size(); }

    // An interrupt entered with `start` instructions retired.
    void interrupt_entered(int vector, int priority, std::uint64_t start) {
        running_.push_back(Running{vector, priority, start, 0});
    }
    // An exception taken: its handler runs at the priority being served.
    void exception_entered(std::uint64_t start) { running_.push_back(Running{-1, priority(), start, 0}); }
    // The innermost interrupt's vector slot is at `address` (the first block after the stub).
    const Running& slot_reached(std::uint32_t address) {
        const Running& r = running_.back();
        slots_.emplace(r.vector, address);
        return r;
    }
    // An eret at instruction `eret_position`: ends the innermost record; the interrupt handler
    // that returned, if it was one.
    std::optional<Running> returned(std::uint64_t eret_position);

    // A call() runs as main-program code: the records of the program it interrupts wait aside.
    std::vector<Running> pause() {
        std::vector<Running> paused = std::move(running_);
        running_.clear();
        return paused;
    }
    void resume(std::vector<Running> paused) { running_ = std::move(paused); }
    // A reset: nothing runs.
    void clear() { running_.clear(); }

    // The profile with `executed` instructions retired; `name_of` names the handler behind a
    // vector slot.
    InstructionProfile profile(std::uint64_t executed, const std::function<std::string(std::uint32_t)>& name_of) const;

private:
    std::vector<Running> running_;
    std::map<int, std::uint32_t> slots_;
    std::map<int, HandlerProfile> handlers_;
    std::uint64_t handler_instructions_ = 0;  // of outermost handler runs that have returned
};

}  // namespace sim::emu
