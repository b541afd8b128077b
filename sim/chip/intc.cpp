// Interrupt controller of the virtual chip.
#include "intc.h"

#include <optional>

namespace sim {
namespace {
using namespace regmap::intc;
using regmap::kRegisterStride;
// INTCON bits software writes.
constexpr std::uint32_t kIntconWritable = INTCON_SS0 | INTCON_FRZ | INTCON_MVEC | INTCON_TPC.mask() |
                                          INTCON_INTEP(0) | INTCON_INTEP(1) | INTCON_INTEP(2) | INTCON_INTEP(3) |
                                          INTCON_INTEP(4);
// The priority and subpriority fields of an IPC register's four vectors.
constexpr std::uint32_t kIpcWritable = IP(0).mask() | IS(0).mask() | IP(1).mask() | IS(1).mask() | IP(2).mask() |
                                       IS(2).mask() | IP(3).mask() | IS(3).mask();
}  // namespace

int InterruptController::vector_of(int n) {
    if (n < 0 || n >= kIrqCount) return -1;
    return kVectorOf[static_cast<std::size_t>(n)];
}

int InterruptController::priority_of_vector(int vector) const {
    if (vector < 0 || ipc_of(vector) >= kPriorityWords) return 0;
    return static_cast<int>(IP(vector).get(ipc_[static_cast<std::size_t>(ipc_of(vector))]));
}

int InterruptController::subpriority_of_vector(int vector) const {
    if (vector < 0 || ipc_of(vector) >= kPriorityWords) return 0;
    return static_cast<int>(IS(vector).get(ipc_[static_cast<std::size_t>(ipc_of(vector))]));
}

void InterruptController::raise(int n) {
    set_flag(n);
    event(n);
}

void InterruptController::set_flag(int n) {
    std::uint32_t bit = 1u << (n % 32);
    if (ifs_[n / 32] & bit) return;
    ifs_[n / 32] |= bit;
    changed();
}


void InterruptController::set_level_source(int n, std::function<bool()> condition) {
    level_[n] = std::move(condition);
    std::uint32_t bit = 1u << (n % 32);
    if (level_[n]) {
        level_mask_[n / 32] |= bit;
    } else {
        level_mask_[n / 32] &= ~bit;
    }
}


// A level source's flag is raised whenever its condition becomes true (its model calls
// reevaluate then), so after a write to a flag register only the level flags that this write
// cleared can need raising again.
void InterruptController::reassert_levels(int word, std::uint32_t cleared) {
    std::uint32_t candidates = cleared & level_mask_[word];
    while (candidates) {
        int bit = __builtin_ctz(candidates);
        candidates &= candidates - 1;
        reevaluate(word * 32 + bit);
    }
}

std::optional<InterruptRequest> InterruptController::request(int running_priority) const {
    if (!cache_valid_) {
        // The choice depends on the active sources (flag and enable) and their priorities only:
        // a change of a flag whose source is disabled, or of an enable whose flag is down,
        // leaves it as it was.
        // Word by word, in place: a copy of words just stored would wait for the stores.
        bool same = priority_changes_ == cache_priority_changes_;
        for (std::size_t word = 0; word < cache_active_.size(); ++word) {
            const std::uint32_t active = ifs_[word] & iec_[word];
            if (active != cache_active_[word]) {
                cache_active_[word] = active;
                same = false;
            }
        }
        if (!same) {
            cache_priority_changes_ = priority_changes_;
            choose(cache_active_);
        }
        cache_valid_ = true;
    }
    if (!cache_ || cache_->priority <= running_priority) return std::nullopt;
    InterruptRequest taken = *cache_;
    // Single-vector mode: every source enters through vector 0, at its own priority.
    if (!multi_vector()) taken.vector = 0;
    return taken;
}

void InterruptController::choose(const std::array<std::uint32_t, regmap::intc::kFlagWords>& active) const {
    cache_.reset();
    for (int word = 0; word < regmap::intc::kFlagWords; ++word) {
        std::uint32_t left = active[static_cast<std::size_t>(word)];
        while (left) {
            int bit = __builtin_ctz(left);
            left &= left - 1;
            int vector = vector_of(word * 32 + bit);
            if (vector < 0) continue;
            int pri = priority_of_vector(vector);
            if (pri == 0) continue;  // priority 0 disables the source
            int sub = subpriority_of_vector(vector);
            bool better = !cache_ || pri > cache_->priority ||
                          (pri == cache_->priority && sub > cache_->subpriority) ||
                          (pri == cache_->priority && sub == cache_->subpriority && vector < cache_->vector);
            if (better) cache_ = InterruptRequest{vector, pri, sub, vector};
        }
    }
}

std::uint32_t InterruptController::peek(std::uint32_t off) {
    if (off == INTCON) return intcon_;
    if (off == INTSTAT) return intstat_;
    if (off == IPTMR) return iptmr_;
    if (off >= IFS(0) && off < IEC(0)) return ifs_[(off - IFS(0)) / kRegisterStride];
    if (off >= IEC(0) && off < IPC(0)) return iec_[(off - IEC(0)) / kRegisterStride];
    return ipc_[(off - IPC(0)) / kRegisterStride];
}

// The bus has reported the bits of sources the table does not have that the write sets: they
// are kept as written (such a flag can never be taken).
bool InterruptController::write(std::uint32_t off, const Write& w) {
    std::uint32_t* target = nullptr;
    std::uint32_t writable = 0xFFFFFFFFu;
    if (off == INTCON) {
        target = &intcon_;
        writable = kIntconWritable;
    } else if (off == IPTMR) {
        target = &iptmr_;
    } else if (off >= IFS(0) && off < IEC(0)) {
        target = &ifs_[(off - IFS(0)) / kRegisterStride];
    } else if (off >= IEC(0) && off < IPC(0)) {
        target = &iec_[(off - IEC(0)) / kRegisterStride];
    } else if (off >= IPC(0)) {
        target = &ipc_[(off - IPC(0)) / kRegisterStride];
        writable = kIpcWritable;
    } else {
        return false;  // INTSTAT is read-only
    }
    std::uint32_t old = *target;
    *target = (old & ~writable) | (w.value & writable);
    bool is_flags = off >= IFS(0) && off < IEC(0);
    if (*target == old) return false;
    changed();
    if (off >= IPC(0)) ++priority_changes_;
    if (is_flags) reassert_levels(static_cast<int>((off - 0x30) / 0x10), old & ~*target);
    return true;
}

}  // namespace sim
