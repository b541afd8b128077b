// The serial device multiplexer between the GPS receiver, the three Bluetooth modules and
// UART6 of a real virtual chip: select pins written through TRISB/LATB/LATD as the firmware
// does, bytes read back from U6RXREG.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "board/ble_module.h"
#include "board/gps_receiver.h"
#include "board/serial_mux.h"
#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::SerialMux;
using sim::Time;
using Device = SerialMux::Device;

namespace map = sim::regmap;
using support::reg::port;
using support::reg::uart;
using sim::Port;
constexpr std::uint32_t U6MODE = uart(6, map::uart::MODE), U6STA = uart(6, map::uart::STA),
                        U6RXREG = uart(6, map::uart::RXREG), U6BRG = uart(6, map::uart::BRG);
constexpr std::uint32_t TRISB = port(Port::B, map::ports::TRIS), LATB = port(Port::B, map::ports::LAT),
                        TRISD = port(Port::D, map::ports::TRIS), LATD = port(Port::D, map::ports::LAT);
// Added to a register's address, these reach its companions that clear or set just the bits
// written as 1, so one select pin moves without disturbing its neighbours.
constexpr std::uint32_t CLR = support::reg::kClr, SET = support::reg::kSet;
// RB7 and RB6 form the select code with RB7 as the high bit: RB7 high and RB6 low is code 2. Code
// 3 reaches the GPS receiver while RB9 is high, and RD0 high disconnects whatever the code
// selects.
constexpr std::uint32_t RB6 = 1u << 6, RB7 = 1u << 7, RB9 = 1u << 9, RD0 = 1u << 0;
constexpr std::uint32_t URXDA = map::uart::STA_URXDA, FERR = map::uart::STA_FERR;

// End of the n-th ten-bit frame of a run at 9600 baud. Multiplying before dividing rounds once for
// the whole run: frames(1) is about 1.0417 ms, frames(2) about 2.0833 ms.
Time frames(std::int64_t n) { return n * 10 * kSecond / 9600; }

// Members are built in the order written, so the chip and the timeline exist before the
// multiplexer and the devices that are handed references to them, and are destroyed after them.
struct Bench {
    sim::Chip chip;
    sim::Timeline timeline;
    SerialMux mux{chip.sched, chip.ports, chip.uart6, timeline};
    sim::GpsReceiver gps{chip.sched, timeline};
    sim::BleModule ble1{chip.sched, timeline, 1};
    sim::BleModule ble2{chip.sched, timeline, 2};
    sim::BleModule ble3{chip.sched, timeline, 3};
    std::string received;  // everything read from U6RXREG
    int framing_errors = 0;

    Bench() {
        mux.connect(gps);
        mux.connect(ble1);
        mux.connect(ble2);
        mux.connect(ble3);
        // UART6 at 9600 baud (PBCLK 10 MHz, BRGH: 10 MHz / (4 x 260) = 9615 baud), receiver on.
        chip.write32(U6BRG, 259);
        // Bit 15 turns the UART on and bit 3 is BRGH, which makes the divisor 4 x (259 + 1) rather
        // than 16 x (259 + 1).
        chip.write32(U6MODE, (1u << 15) | (1u << 3));
        chip.write32(U6STA + SET, 1u << 12);
        // Start-up: the multiplexer pins become outputs, LATB all low.
        chip.write32(TRISB, 0x8000);
        // Bit 0 is clear, so RD0 is driven from its latch; bits 4 to 7 stay inputs.
        chip.write32(TRISD, 0x00F0);
        // With RB6, RB7 and RB9 low the code is 00, so every test starts on module 1, at time 0.
        chip.write32(LATB, 0);
    }

    // The status is read again for each character because reading U6RXREG removes one from the
    // FIFO. FERR belongs to the character at the head, so it has to be looked at before that read.
    void drain() {
        while (chip.read32(U6STA) & URXDA) {
            if (chip.read32(U6STA) & FERR) ++framing_errors;
            received += static_cast<char>(chip.read32(U6RXREG));
        }
    }
    // Runs the chip to `t`, emptying the 8-deep receive FIFO every millisecond (at most one
    // character arrives in that time).
    void run_to(Time t) {
        while (chip.now() < t) {
            // The last step is cut short so that the chip stops exactly at `t`, which lets tests
            // place pin writes between two stop bits.
            chip.advance_to(std::min(t, chip.now() + kMillisecond));
            drain();
        }
    }
    // RB6 rises before RB7, so from code 00 the multiplexer goes through 01 (module 2) before it
    // reaches 11. RB9 is set first, so the GPS path is open by the time the code gets there.
    void set_gps() {
        chip.write32(LATB + SET, RB9);
        chip.write32(LATD + CLR, RD0);
        chip.write32(LATB + SET, RB6);
        chip.write32(LATB + SET, RB7);
    }
    // Module 1 is code 00, module 2 is 01 and module 3 is 10. Coming from 11, choosing module 1
    // passes through 10, but no simulated time elapses between the writes, so no byte can slip
    // through.
    void set_ble(int n) {
        chip.write32(LATD + CLR, RD0);
        chip.write32(LATB + (n == 2 ? SET : CLR), RB6);
        chip.write32(LATB + (n == 3 ? SET : CLR), RB7);
    }
    // The devices write to the same timeline, so the multiplexer's lines are picked out by their
    // source.
    std::vector<std::string> mux_timeline() const {
        std::vector<std::string> out;
        for (const auto& e : timeline.entries())
            if (e.source == "mux") out.push_back(e.text);
        return out;
    }
};


}  // namespace

namespace sim {
// Lives in namespace sim, outside the unnamed one, because GoogleTest finds it by
// argument-dependent lookup on the type being printed.
void PrintTo(const SerialMux::Routing& r, std::ostream* os) {
    *os << "{" << r.time << ", " << r.code << ", " << r.device << "}";
}
}  // namespace sim

namespace {

// Makes the writes of set_gps() one by one with time between them, so that the short stay on code
// 01 is long enough for one byte to end in it.
TEST(SerialMux, SetGpsFromCode00PassesThroughBle2BeforeTheGpsArrives) {
    Bench b;
    const Time t0 = 100 * kMillisecond;
    b.run_to(t0);
    // Module 2 starts a line while module 1 is still selected; its first stop bit ends
    // inside the moment code 01 lasts, its CR after code 11 has been reached.
    b.ble2.send_line("K");
    b.run_to(t0 + 500 * kMicrosecond);
    b.chip.write32(LATB + SET, RB9);
    b.chip.write32(LATD + CLR, RD0);
    const Time t1 = t0 + 600 * kMicrosecond;
    b.run_to(t1);
    b.chip.write32(LATB + SET, RB6);
    const Time t2 = t0 + 1500 * kMicrosecond;
    // The test means something only if K's stop bit (1.0417 ms) falls between the two writes at
    // 0.6 and 1.5 ms, and the CR's (2.0833 ms) after both.
    ASSERT_LT(t1, t0 + frames(1));
    ASSERT_GT(t2, t0 + frames(1));
    ASSERT_LT(t2, t0 + frames(2));
    b.run_to(t2);
    b.chip.write32(LATB + SET, RB7);
    b.run_to(900 * kMillisecond);

    EXPECT_EQ(b.received, "K");
    // A byte is routed by the code in force when its stop bit ends: K goes through, while the CR
    // and LF that send_line() adds arrive under code 11 and are dropped.
    EXPECT_EQ(b.mux.forwarded(Device::Ble2), 1u);
    EXPECT_EQ(b.mux.dropped(Device::Ble2), 2u);
    const std::vector<SerialMux::Routing> expected = {{0, 0, "ble1"}, {t1, 1, "ble2"}, {t2, 3, "gps"}};
    EXPECT_EQ(b.mux.routing_history(), expected);
    EXPECT_EQ(b.mux_timeline(), (std::vector<std::string>{"code 00: ble1", "code 01: ble2", "code 11: gps"}));
    EXPECT_EQ(b.mux.select_code(), 3);
    EXPECT_EQ(b.mux.connected(), Device::Gps);

    // The GPS receiver's first burst, whole and in order, through UART6.
    b.received.clear();
    b.run_to(1900 * kMillisecond);
    std::string sent;
    // The timeline keeps each sentence without its line ending, so CR and LF are put back to
    // rebuild the bytes on the wire.
    for (const auto& e : b.timeline.entries())
        if (e.source == "gps" && e.text.starts_with("$")) sent += e.text + "\r\n";
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(b.received, sent);
    EXPECT_NE(b.received.find("$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F\r\n"),
              std::string::npos);
    EXPECT_EQ(b.mux.forwarded(Device::Gps), b.gps.bytes_sent());
    EXPECT_EQ(b.framing_errors, 0);
    EXPECT_EQ(b.chip.uart6.bytes_lost_to_overrun(), 0u);
}

TEST(SerialMux, OnlyTheSelectedDeviceReachesUart6) {
    struct Case {
        const char* what;
        int ble;  // 0: stay on the GPS receiver
        int code;
        Device device;
        // For the GPS case this is 10 ms, as nothing is switched at 20 ms and the last routing
        // entry stays the one from set_gps().
        Time selected_at;
        std::string expected;
    };
    const Case cases[] = {
        {"setBLE1", 1, 0, Device::Ble1, 20 * kMillisecond, "one\r\n"},
        {"setBLE2", 2, 1, Device::Ble2, 20 * kMillisecond, "two\r\n"},
        {"setBLE3", 3, 2, Device::Ble3, 20 * kMillisecond, "three\r\n"},
        {"setGPS", 0, 3, Device::Gps, 10 * kMillisecond, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.run_to(10 * kMillisecond);
        // Every case goes through the GPS selection first, so the modules are chosen with RB9
        // already high.
        b.set_gps();
        b.run_to(20 * kMillisecond);
        if (c.ble) b.set_ble(c.ble);
        EXPECT_EQ(b.mux.select_code(), c.code);
        EXPECT_EQ(b.mux.connected(), c.device);
        EXPECT_EQ(b.mux.routing_history().back(), (SerialMux::Routing{c.selected_at, c.code, SerialMux::device_name(c.device)}));
        // All three modules talk at the same moment; the longest line, "three" with CR and LF,
        // takes seven frames, about 7.3 ms.
        b.ble1.send_line("one");
        b.ble2.send_line("two");
        b.ble3.send_line("three");
        b.run_to(1900 * kMillisecond);
        if (c.device == Device::Gps) {
            EXPECT_TRUE(b.received.starts_with("$GPRMC,093015.000,A,"));
            EXPECT_EQ(b.mux.forwarded(Device::Gps), b.gps.bytes_sent());
        } else {
            EXPECT_EQ(b.received, c.expected);
            EXPECT_EQ(b.mux.forwarded(Device::Gps), 0u);
            EXPECT_EQ(b.mux.dropped(Device::Gps), b.gps.bytes_sent());
        }
        for (Device d : {Device::Ble1, Device::Ble2, Device::Ble3}) {
            if (d != c.device) {
                EXPECT_EQ(b.mux.forwarded(d), 0u);
            }
        }
        // setBLEn leaves RB9 as setGPS left it.
        EXPECT_TRUE(b.chip.ports.pin(sim::Port::B, 9));
    }
}

TEST(SerialMux, GpsPathNeedsRb9High) {
    Bench b;
    b.chip.write32(LATB + SET, RB6);
    b.chip.write32(LATB + SET, RB7);
    EXPECT_EQ(b.mux.select_code(), 3);
    // The code alone reads 3, but RB9 is still low from start-up, so no device is connected.
    EXPECT_EQ(b.mux.connected(), std::nullopt);
    b.run_to(1700 * kMillisecond);
    EXPECT_EQ(b.received, "");
    EXPECT_EQ(b.mux.dropped(Device::Gps), b.gps.bytes_sent());
    // Without this, the comparison above would also hold for a receiver that had sent nothing, 0
    // against 0.
    ASSERT_GT(b.gps.bytes_sent(), 0u);

    b.chip.write32(LATB + SET, RB9);
    b.run_to(2900 * kMillisecond);
    // The burst for 093015 went by while the path was closed and is not kept for later; the first
    // text to arrive is from the next second.
    EXPECT_TRUE(b.received.starts_with("$GPRMC,093016.000,"));
    const std::vector<SerialMux::Routing> expected = {
        {0, 0, "ble1"}, {0, 1, "ble2"}, {0, 3, "none"}, {1700 * kMillisecond, 3, "gps"}};
    EXPECT_EQ(b.mux.routing_history(), expected);
}

TEST(SerialMux, Rd0HighDisconnectsEveryDevice) {
    Bench b;
    b.set_gps();
    b.run_to(500 * kMillisecond);
    // RD0 is high from 500 to 1800 ms, which covers the whole first burst and ends before the
    // second.
    b.chip.write32(LATD + SET, RD0);
    EXPECT_EQ(b.mux.connected(), std::nullopt);
    b.run_to(1800 * kMillisecond);
    EXPECT_EQ(b.received, "");
    b.chip.write32(LATD + CLR, RD0);
    b.run_to(2900 * kMillisecond);
    EXPECT_TRUE(b.received.starts_with("$GPRMC,093016.000,"));

    const auto& rd0 = b.mux.rd0_history();
    // The initial level and two changes. The clear of RD0 in set_gps() finds it low already and
    // adds no entry.
    ASSERT_EQ(rd0.size(), 3u);
    EXPECT_EQ(rd0[0].time, 0);
    EXPECT_FALSE(rd0[0].high);
    EXPECT_EQ(rd0[1].time, 500 * kMillisecond);
    EXPECT_TRUE(rd0[1].high);
    EXPECT_EQ(rd0[2].time, 1800 * kMillisecond);
    EXPECT_FALSE(rd0[2].high);
    const auto& h = b.mux.routing_history();
    // Keeps the index h.size() - 2 below from wrapping round on a shorter history.
    ASSERT_GE(h.size(), 2u);
    EXPECT_EQ(h[h.size() - 2], (SerialMux::Routing{500 * kMillisecond, 3, "none"}));
    EXPECT_EQ(h.back(), (SerialMux::Routing{1800 * kMillisecond, 3, "gps"}));
}

TEST(SerialMux, SelectingTwiceChangesNothing) {
    Bench b;
    b.set_gps();
    const auto history = b.mux.routing_history();
    const auto entries = b.timeline.entries().size();
    b.run_to(5 * kMillisecond);
    b.set_gps();
    EXPECT_EQ(b.mux.routing_history().size(), history.size());
    EXPECT_EQ(b.timeline.entries().size(), entries);
    // From code 11 only the clearing of RB6 changes anything, since RB7 is already high: one step
    // to code 10.
    b.set_ble(3);
    const auto after_ble3 = b.mux.routing_history().size();
    b.set_ble(3);
    EXPECT_EQ(b.mux.routing_history().size(), after_ble3);
    EXPECT_EQ(b.mux.routing_history().back(), (SerialMux::Routing{5 * kMillisecond, 2, "ble3"}));
}

TEST(SerialMux, GpsSwitchedOffSendsNothing) {
    Bench b;
    b.set_gps();
    // Switched off before any time passes, with the path to UART6 open, so silence cannot be put
    // down to the routing.
    b.gps.power_off();
    b.run_to(3 * kSecond);
    EXPECT_EQ(b.received, "");
    EXPECT_EQ(b.gps.bytes_sent(), 0u);
    EXPECT_EQ(b.mux.forwarded(Device::Gps) + b.mux.dropped(Device::Gps), 0u);
}

}  // namespace
