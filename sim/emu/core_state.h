// What the emulated core is doing, as the run loop and the core's hooks see it: one state with
// the data that belongs to it, changed only here. The run loop starts each slice Running (or
// AwaitingSlot right after it entered an interrupt); inside the slice the block hook, the
// debugger's code hook and a halt move it; after the slice the run loop and the debugger take
// their stop back to Running. Halted is for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim::emu {

class CoreState {
public:
    enum class Phase {
        Running,       // between slices, or running image code
        AwaitingSlot,  // an interrupt entry is on its way through the entry stub to its vector slot
        BudgetStop,    // the block hook ended the slice before the block at `address` (the budget was spent)
        DebugStop,     // a debugger stopped the core before an instruction; the slice is ending
        Halted,        // for good, for `reason`
    };

    Phase phase() const { return phase_; }
    bool halted() const { return phase_ == Phase::Halted; }
    bool awaiting_slot() const { return phase_ == Phase::AwaitingSlot; }
    // While a debugger's stop is under way the other hooks of the instruction stand aside
    // (it runs again when the core resumes).
    bool debug_stopping() const { return phase_ == Phase::DebugStop; }
    const std::string& halt_reason() const { return reason_; }

    // At a slice boundary: an interrupt was entered; its slot is the next image block.
    void interrupt_entered() {
        if (!halted()) phase_ = Phase::AwaitingSlot;
    }
    // The block hook: the first image block after the entry stub has begun.
    void slot_reached() {
        if (awaiting_slot()) phase_ = Phase::Running;
    }
    // The block hook: the block at `address` does not run in this slice. (A debugger's stop or
    // a halt already under way stays what it is: the debugger puts the core where it stopped.)
    void budget_spent(std::uint32_t address) {
        if (halted() || debug_stopping()) return;
        phase_ = Phase::BudgetStop;
        address_ = address;
    }
    // After the slice: where a budget stop left the core, if one did.
    std::optional<std::uint32_t> take_budget_stop() {
        if (phase_ != Phase::BudgetStop) return std::nullopt;
        phase_ = Phase::Running;
        return address_;
    }
    // The debugger's code hook stops the core before an instruction.
    void debugger_stops() {
        if (!halted()) phase_ = Phase::DebugStop;
    }
    // After the slice: the debugger has put the core where it stopped.
    void debug_stop_taken() {
        if (debug_stopping()) phase_ = Phase::Running;
    }
    // Whether this halt is the first (only the first reason is kept).
    bool halt(std::string reason) {
        if (halted()) return false;
        phase_ = Phase::Halted;
        reason_ = std::move(reason);
        return true;
    }
    // A software reset: the core starts afresh at the reset vector.
    void restart() {
        if (!halted()) phase_ = Phase::Running;
    }

private:
    Phase phase_ = Phase::Running;
    std::uint32_t address_ = 0;  // BudgetStop
    std::string reason_;         // Halted
};

}  // namespace sim::emu
