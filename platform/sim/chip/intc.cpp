// Interrupt controller of the virtual chip.
#include "intc.h"

namespace sim {

// Keeps the interrupt flags, enables and priorities and picks the request the core should take
// next. Models set flags through raise() or through a level condition that reevaluate() checks,
// the firmware changes the registers through write(), and request() weighs the result. Sources
// that share a vector share its priority too, and a source without a vector gets -1 and is never
// requested. The winner is cached, so code that alters a flag, enable or priority register has to
// call changed().
int InterruptController::vector_of(int n) {
    switch (n) {
    case irq::kCoreTimer: return 0;
    case irq::kTimer2: return 8;
    case irq::kOc2: return 10;
    case irq::kTimer3: return 12;
    case irq::kTimer4: return 16;
    case irq::kTimer5: return 20;
    case irq::kU1Error: case irq::kU1Rx: case irq::kU1Tx: return 24;
    case irq::kI2c4Bus: case irq::kI2c4Slave: case irq::kI2c4Master: return 31;
    case irq::kU2Error: case irq::kU2Rx: case irq::kU2Tx: return 32;
    case irq::kU6Error: case irq::kU6Rx: case irq::kU6Tx: return 50;
    default: return -1;
    }
}

// Each IPC word holds four vectors, one byte each, with the priority in bits 2 to 4 of the byte:
// vector 50 is in word 12, shifted by 18. A vector out of range gets 0, which request() treats as
// disabled.
int InterruptController::priority_of_vector(int vector) const {
    if (vector < 0 || vector / 4 >= static_cast<int>(ipc_.size())) return 0;
    return static_cast<int>((ipc_[vector / 4] >> (2 + 8 * (vector % 4))) & 7u);
}

// The low two bits of the same byte; for vector 50 the shift is 16.
int InterruptController::subpriority_of_vector(int vector) const {
    if (vector < 0 || vector / 4 >= static_cast<int>(ipc_.size())) return 0;
    return static_cast<int>((ipc_[vector / 4] >> (8 * (vector % 4))) & 3u);
}

void InterruptController::raise(int n) {
    std::uint32_t bit = 1u << (n % 32);
    // A flag already set absorbs further raises, and the cached winner stays valid.
    if (ifs_[n / 32] & bit) return;
    ifs_[n / 32] |= bit;
    changed();
}

bool InterruptController::flag(int n) const { return (ifs_[n / 32] >> (n % 32)) & 1u; }
bool InterruptController::enabled(int n) const { return (iec_[n / 32] >> (n % 32)) & 1u; }

// An empty function removes the source. The condition is not evaluated here, so a condition that
// already holds raises its flag only at the next reevaluate().
void InterruptController::set_level_source(int n, std::function<bool()> condition) {
    level_[n] = std::move(condition);
    std::uint32_t bit = 1u << (n % 32);
    if (level_[n]) {
        level_mask_[n / 32] |= bit;
    } else {
        level_mask_[n / 32] &= ~bit;
    }
}

void InterruptController::reevaluate(int n) {
    // The first test matters because calling an empty std::function throws.
    if (level_[n] && !flag(n) && level_[n]()) raise(n);
}

// A level source's flag is raised whenever its condition becomes true (its model calls
// reevaluate then), so after a write to a flag register only the level flags that this write
// cleared can need raising again.
void InterruptController::reassert_levels(int word, std::uint32_t cleared) {
    std::uint32_t candidates = cleared & level_mask_[word];
    while (candidates) {
        // The loop condition keeps zero away from __builtin_ctz, whose result is undefined for it.
        // Bit 3 of word 1 is source 35.
        int bit = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        reevaluate(word * 32 + bit);
    }
}

std::optional<InterruptRequest> InterruptController::request(int running_priority) const {
    // The cache does not depend on running_priority, so the same winner serves calls at different
    // priorities.
    if (!cache_valid_) {
        cache_.reset();
        for (int word = 0; word < 3; ++word) {
            std::uint32_t active = ifs_[word] & iec_[word];
            while (active) {
                int bit = __builtin_ctz(active);
                active &= active - 1;
                int vector = vector_of(word * 32 + bit);
                if (vector < 0) continue;
                int pri = priority_of_vector(vector);
                if (pri == 0) continue;  // priority 0 disables the source
                int sub = subpriority_of_vector(vector);
                // Priority decides first, then subpriority, then the lower vector number: priority
                // 4 with subpriority 1 beats priority 4 with subpriority 0.
                bool better = !cache_ || pri > cache_->priority ||
                              (pri == cache_->priority && sub > cache_->subpriority) ||
                              (pri == cache_->priority && sub == cache_->subpriority && vector < cache_->vector);
                if (better) cache_ = InterruptRequest{vector, pri, sub, vector};
            }
        }
        cache_valid_ = true;
    }
    // An equal priority does not interrupt; it takes a strictly higher one.
    if (!cache_ || cache_->priority <= running_priority) return std::nullopt;
    // A copy, so that the vector 0 of single-vector mode does not end up in the cache.
    InterruptRequest taken = *cache_;
    // Single-vector mode: every source enters through vector 0, at its own priority.
    if (!multi_vector()) taken.vector = 0;
    return taken;
}

std::uint32_t InterruptController::peek(std::uint32_t reg) {
    std::uint32_t off = reg - kBase;
    if (off == 0x00) return intcon_;
    if (off == 0x10) return intstat_;
    if (off == 0x20) return iptmr_;
    if (off >= 0x30 && off < 0x60) return ifs_[(off - 0x30) / 0x10];
    if (off >= 0x60 && off < 0x90) return iec_[(off - 0x60) / 0x10];
    if (off >= 0x90 && off < 0x160) return ipc_[(off - 0x90) / 0x10];
    return 0;
}

bool InterruptController::write(std::uint32_t reg, WriteOp op, std::uint32_t value) {
    std::uint32_t off = reg - kBase;
    std::uint32_t* target = nullptr;
    std::uint32_t writable = 0xFFFFFFFFu;
    if (off == 0x00) {
        target = &intcon_;
        writable = 0x0001771Fu;  // SS0, FRZ, MVEC, TPC, INTnEP
    } else if (off == 0x20) {
        target = &iptmr_;
    } else if (off >= 0x30 && off < 0x60) {
        target = &ifs_[(off - 0x30) / 0x10];
    } else if (off >= 0x60 && off < 0x90) {
        target = &iec_[(off - 0x60) / 0x10];
    } else if (off >= 0x90 && off < 0x160) {
        target = &ipc_[(off - 0x90) / 0x10];
        // Five bits per byte: three of priority and two of subpriority.
        writable = 0x1F1F1F1Fu;
    } else {
        return false;  // INTSTAT is read-only
    }
    std::uint32_t old = *target;
    *target = (old & ~writable) | (apply_write(op, old, value) & writable);
    bool is_flags = off >= 0x30 && off < 0x60;
    if (*target == old) return false;
    changed();
    // The mask holds the bits that went from 1 to 0. If a condition still holds, its flag is set
    // again at once, yet the write still reports a change.
    if (is_flags) reassert_levels(static_cast<int>((off - 0x30) / 0x10), old & ~*target);
    return true;
}

}  // namespace sim
