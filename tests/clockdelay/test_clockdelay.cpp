// clockdelay on its own: the delays' tick arithmetic and the clock queries, against a fake
// core timer and OSCCON that the test controls.
#include <gtest/gtest.h>

#include <cstdint>

#include "chip/regmap/system.h"
#include "clockdelay.h"

namespace {
namespace sys = sim::regmap::sys;
// Fake platform: Count advances by `count_step` at every read; OSCCON is a plain value.
uint32_t fake_count = 0;
uint32_t count_step = 1;
uint32_t count_reads = 0;
constexpr uint32_t kOscconAtReset = sys::OSCCON_PBDIV.put(3) | sys::OSCCON_COSC.put(sys::OSC_FRCPLL);  // PBCLK /8
uint32_t fake_osccon = kOscconAtReset;
}  // namespace

extern "C" {
uint32_t platform_core_timer() {
    ++count_reads;
    uint32_t now = fake_count;
    fake_count += count_step;
    return now;
}
uint32_t platform_sfr_read(uint32_t addr) { return addr == sim::regmap::kseg1(sys::OSCCON) ? fake_osccon : 0; }
void platform_sfr_write(uint32_t, uint32_t) {}
void platform_nop() {}
void platform_wait_core_timer(uint32_t, uint32_t) {}
}

namespace {

class ClockDelay : public ::testing::Test {
protected:
    void SetUp() override {
        fake_count = 0;
        count_step = 1;
        count_reads = 0;
        fake_osccon = kOscconAtReset;
        set_sys_clock(80000000);
        set_pb_clock(10000000);
    }
    // Ticks that passed between the delay's first read of Count (its start) and its last.
    static uint32_t measured_ticks() { return (count_reads - 1) * count_step; }
};

struct DelayCase {
    const char* what;
    uint32_t fcy;
    bool micro;
    uint32_t arg;
    uint32_t expected_ticks;  // the wait the delay computes
};

class DelayTicks : public ClockDelay, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(DelayTicks, WaitsTheComputedTickCountAndNoMore) {
    const DelayCase& c = GetParam();
    set_sys_clock(c.fcy);
    count_step = 1;
    if (c.expected_ticks > 1000000) count_step = 1000;  // keep long waits quick; exact multiples
    fake_count = 0xFFFFF000u;                           // every wait crosses the wrap of Count
    if (c.micro) {
        delay_us(c.arg);
    } else {
        delay_ms(c.arg);
    }
    uint32_t ticks = measured_ticks();
    // The loop ends on the first read at or past the wait; a zero wait still reads once more.
    uint32_t want = c.expected_ticks == 0 ? count_step : c.expected_ticks;
    EXPECT_EQ(ticks, want) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayTicks,
    ::testing::Values(DelayCase{"250 ms at 80 MHz", 80000000, false, 250, 10000000},
                      DelayCase{"1 ms", 80000000, false, 1, 40000},
                      DelayCase{"0 ms runs one pass", 80000000, false, 0, 0},
                      DelayCase{"0 us runs one pass", 80000000, true, 0, 0},
                      DelayCase{"1 us", 80000000, true, 1, 40},
                      DelayCase{"ticks per ms truncate: 80000999 Hz", 80000999, false, 3, 120000},
                      DelayCase{"FCY below 2 MHz: us rounds to 0 ticks", 1999999, true, 5000, 0},
                      DelayCase{"FCY below 2 kHz: ms rounds to 0 ticks", 1999, false, 5000, 0},
                      DelayCase{"107375 ms wraps modulo 2^32", 80000000, false, 107375, 32704},
                      DelayCase{"longest wait", 80000000, false, 107374, 107374u * 40000u}));

TEST_F(ClockDelay, WaitThatStartsJustBeforeCountWrapsLastsItsFullLength) {
    fake_count = 0xFFFFFFF0u;
    count_step = 4;
    delay_us(10);  // 400 ticks
    EXPECT_EQ(measured_ticks(), 400u);
    EXPECT_EQ(fake_count - 4u, 0xFFFFFFF0u + 400u);  // ended at start + 400, modulo 2^32
}

TEST_F(ClockDelay, SysClockSetterFeedsTheNextDelay) {
    set_sys_clock(40000000);
    EXPECT_EQ(get_sys_clock(), 40000000u);
    EXPECT_EQ(FCY, 40000000u);
    delay_ms(2);
    EXPECT_EQ(measured_ticks(), 40000u);
}

struct PbCase {
    uint32_t cosc;
    uint32_t pbdiv;
    uint32_t fcy;
    uint32_t expected;
};

class PbClock : public ClockDelay, public ::testing::WithParamInterface<PbCase> {};

TEST_P(PbClock, ComputedFromOscconAndFcyOnly) {
    const PbCase& c = GetParam();
    fake_osccon = sys::OSCCON_PBDIV.put(c.pbdiv) | sys::OSCCON_COSC.put(c.cosc) | sys::OSCCON_PLLMULT.put(5);
    set_sys_clock(c.fcy);
    set_pb_clock(123);  // never read by get_pb_clock
    EXPECT_EQ(get_pb_clock(), c.expected);
    EXPECT_EQ(PBCLK, 123u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PbClock,
                         ::testing::Values(PbCase{1, 3, 80000000, 10000000},  // this board: FRC+PLL, /8
                                           PbCase{1, 0, 80000000, 80000000}, PbCase{1, 1, 80000000, 40000000},
                                           PbCase{4, 3, 80000000, 4096},    // secondary oscillator, /8
                                           PbCase{4, 0, 80000000, 32768},   // secondary oscillator, /1
                                           PbCase{5, 2, 80000000, 20000000}));

}  // namespace
