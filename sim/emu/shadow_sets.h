// The core's shadow register sets: two general register sets (SRSCtl.HSS = 1). The core holds
// the current one (CSS) in its registers, this class the other; an interrupt at the priority
// the configuration words give set 1 (DEVCFG3.FSRSSEL) makes set 1 current, others set 0, and
// eret returns to the previous set (PSS). $0 is zero in both. Used at interrupt entry and
// return, at the SRSCtl, rdpgpr and wrpgpr sites, and by the wait skipper's look at the core.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "mips32.h"
#include "mips_core.h"

namespace sim::emu {

class ShadowSets {
public:
    static constexpr int kHighestSet = 1;

    // DEVCFG3.FSRSSEL of the image (erased: 7).
    void set_shadow_priority(int priority) { shadow_priority_ = priority; }
    // The set an interrupt at `priority` runs on.
    int set_for(int priority, bool multi_vector) const { return multi_vector && priority == shadow_priority_ ? 1 : 0; }

    int current() const { return css_; }
    // Whether rdpgpr and wrpgpr reach the other set (PSS is not CSS).
    bool previous_is_other() const { return pss_ != css_; }
    std::uint32_t srsctl() const {
        return (static_cast<std::uint32_t>(kHighestSet) << mips32::kSrsctlHssShift) |
               (static_cast<std::uint32_t>(pss_) << mips32::kSrsctlPssShift) | static_cast<std::uint32_t>(css_);
    }
    // The image's write of SRSCtl: PSS, as far as there are sets.
    void write_srsctl(std::uint32_t value) {
        pss_ = std::min(static_cast<int>((value & mips32::kSrsctlPssMask) >> mips32::kSrsctlPssShift), kHighestSet);
    }
    // Register r (1..31) of the set that is not current.
    std::uint32_t other(int r) const { return other_[static_cast<std::size_t>(r)]; }
    void set_other(int r, std::uint32_t value) { other_[static_cast<std::size_t>(r)] = value; }

    // Interrupt entry: PSS = CSS, and `to` becomes current.
    void enter(MipsCore& cpu, int to) {
        pss_ = css_;
        switch_to(cpu, to);
    }
    // eret: back to the set the interrupted code ran on (CSS = PSS).
    void leave(MipsCore& cpu) { switch_to(cpu, pss_); }
    // Reset: set 0 current and previous.
    void reset(MipsCore& cpu) {
        switch_to(cpu, 0);
        pss_ = 0;
    }

private:
    // Swaps registers 1..31 with the other set (this runs at every priority-7 entry and return).
    void switch_to(MipsCore& cpu, int to) {
        if (to == css_) return;
        for (int r = 1; r < 32; ++r) {
            const std::uint32_t current = cpu.reg(r);
            cpu.set_reg(r, other_[static_cast<std::size_t>(r)]);
            other_[static_cast<std::size_t>(r)] = current;
        }
        css_ = to;
    }

    std::array<std::uint32_t, 32> other_{};
    int css_ = 0, pss_ = 0;
    int shadow_priority_ = 7;
};

}  // namespace sim::emu
