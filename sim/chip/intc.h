// Interrupt controller of the virtual chip: flag (IFS0..2), enable (IEC0..2) and priority
// (IPC0..12) registers, the chip's table of interrupt sources (IRQ) and their vectors
// (regmap/intc.h), and the choice of the request to take: highest priority, then highest
// subpriority, then lowest vector (the chip's natural order), entered through the source's own
// vector in multi-vector mode (INTCON.MVEC) and through vector 0 in single-vector mode. A flag
// raised while its source is disabled stays pending and is taken as soon as the source is
// enabled. A write that sets the flag or enable of a source the table does not have is
// reported as a fault (by the bus, from regmap::intc::kLayout). It sees offsets within its block.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "peripheral.h"
#include "regmap/intc.h"

namespace sim {

// IRQ numbers (flag bit positions: IFS n/32, bit n%32) of the table's sources.
namespace irq = regmap::intc::irq;

struct InterruptRequest {
    int vector;  // the vector the CPU enters: the source's own, or 0 in single-vector mode
    int priority;
    int subpriority;
    int source_vector = -1;  // the requesting source's vector in multi-vector numbering
};

class InterruptController : public Peripheral {
public:
    // Hardware side: a source's event (a timer's period match, an I2C bus event) raises its
    // flag, and is heard as an event (below) even when the flag was already up.
    void raise(int irq);
    // A source's event without a flag change of its own: a level source's event (a byte
    // entering a UART's receive FIFO while its interrupt condition holds), told by its model
    // after it raised the flag (reevaluate). What hears events: a DMA channel starts a
    // transfer on one.
    void event(int irq) {
        if (event_listener_ && ((event_watch_[irq / 32] >> (irq % 32)) & 1u)) event_listener_(irq);
    }
    // The one listener of events, and the sources whose events it hears (none until watched).
    void set_event_listener(std::function<void(int irq)> listener) { event_listener_ = std::move(listener); }
    void watch_events(int irq, bool on) {
        std::uint32_t bit = 1u << (irq % 32);
        event_watch_[irq / 32] = on ? event_watch_[irq / 32] | bit : event_watch_[irq / 32] & ~bit;
    }
    bool flag(int irq) const { return (ifs_[irq / 32] >> (irq % 32)) & 1u; }
    bool enabled(int irq) const { return (iec_[irq / 32] >> (irq % 32)) & 1u; }
    // A source whose flag the hardware keeps raising while a condition holds (a UART
    // receive FIFO holding data): after software clears the flag it is raised again at once
    // while `condition` is true.
    void set_level_source(int irq, std::function<bool()> condition);
    // Re-evaluates a level source whose condition may have become true (inline: a UART
    // calls it at every byte, mostly with the flag already up).
    void reevaluate(int irq) {
        if (level_[irq] && !flag(irq) && level_[irq]()) set_flag(irq);
    }

    // Vector of an IRQ in multi-vector mode, -1 for a source the table does not have.
    static int vector_of(int irq);
    int priority_of_vector(int vector) const;
    int subpriority_of_vector(int vector) const;
    bool multi_vector() const { return (intcon_ & regmap::intc::INTCON_MVEC) != 0; }

    // The request a CPU running at `running_priority` would take now (flags and enables
    // only; the CPU's own global enable is the caller's business), with the vector it enters
    // by: a front-end takes `vector` as it is.
    std::optional<InterruptRequest> request(int running_priority) const;
    // Counts every change of a flag, enable or priority field (for front-ends that poll).
    std::uint64_t version() const { return version_; }

    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;

private:
    void changed() {
        ++version_;
        cache_valid_ = false;
    }
    void reassert_levels(int word, std::uint32_t cleared);
    // The request of highest priority among the `active` sources, into cache_.
    void choose(const std::array<std::uint32_t, regmap::intc::kFlagWords>& active) const;
    void set_flag(int irq);

    std::uint32_t intcon_ = 0;
    std::uint32_t intstat_ = 0;
    std::uint32_t iptmr_ = 0;
    std::array<std::uint32_t, regmap::intc::kFlagWords> ifs_{};
    std::array<std::uint32_t, regmap::intc::kFlagWords> iec_{};
    std::array<std::uint32_t, regmap::intc::kPriorityWords> ipc_{};
    std::array<std::function<bool()>, irq::kCount> level_{};
    std::array<std::uint32_t, 3> level_mask_{};  // the sources that have a level condition
    std::uint64_t version_ = 0;
    std::function<void(int)> event_listener_;
    std::array<std::uint32_t, regmap::intc::kFlagWords> event_watch_{};
    mutable bool cache_valid_ = false;
    mutable std::optional<InterruptRequest> cache_;
    // What cache_ was chosen from: the active sources, and the count of priority changes.
    std::uint64_t priority_changes_ = 0;
    mutable std::array<std::uint32_t, regmap::intc::kFlagWords> cache_active_{};
    mutable std::uint64_t cache_priority_changes_ = ~std::uint64_t{0};
};

}  // namespace sim
