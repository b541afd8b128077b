// The shadow register set on the emulator, as the core has it with the configuration words
// (DEVCFG3.FSRSSEL = 7, erased or as programmed): a priority-7 interrupt runs on set 1, so a
// handler that saves no register leaves the interrupted code's registers as they were; rdpgpr
// reads the interrupted set, and set 1 keeps its own $sp (what the start-up wrote there with
// wrpgpr), which is not the interrupted code's.
#include <gtest/gtest.h>

#include "probe_support.h"

namespace {

using sim::kMillisecond;

constexpr std::uint32_t kShadowSp = 0xA0007F00;  // PROBE_SHADOW_SP of probe_startup.S

TEST(EmuShadowSet, APriority7HandlerThatSavesNothingLeavesTheInterruptedRegistersIntact) {
    REQUIRE_PROBE_IMAGE();
    probe::Probe p(probe::kShadowSet);
    p.run_until(10 * kMillisecond);
    ASSERT_FALSE(p.engine.halted()) << p.engine.halt_reason();
    EXPECT_GT(p.global("probe_shadow_seen", 2), 900u) << "Timer 2 every 10 us";
    EXPECT_EQ(p.global("probe_shadow_changed"), 0u)
        << "register " << p.global("probe_shadow_changed") << " of the main loop was changed by the handler";
}

// A stub that took set 1's $sp for the interrupted code's would find the start-up's value
// there: only rdpgpr gives the interrupted code's $sp.
TEST(EmuShadowSet, SetOneKeepsItsOwnStackPointerAndRdpgprReadsTheInterruptedOne) {
    REQUIRE_PROBE_IMAGE();
    probe::Probe p(probe::kShadowSet);
    p.run_until(1 * kMillisecond);
    ASSERT_GT(p.global("probe_shadow_seen", 2), 0u);
    const std::uint32_t main_sp = p.global("probe_shadow_main_sp");
    ASSERT_NE(main_sp, 0u);
    EXPECT_EQ(p.global("probe_shadow_seen", 0), kShadowSp) << "set 1's own $sp, from the start-up's wrpgpr";
    EXPECT_EQ(p.global("probe_shadow_seen", 1), main_sp) << "rdpgpr: the interrupted code's $sp";
    EXPECT_NE(p.global("probe_shadow_seen", 0), main_sp);
}

}  // namespace
