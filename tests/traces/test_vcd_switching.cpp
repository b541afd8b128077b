// The dump's serial lines where the sender stops or the multiplexer switches in the middle of
// a frame: a bare chip, the multiplexer and four device lines, driven by the test.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board/serial_line.h"
#include "board/serial_mux.h"
#include "board/timeline.h"
#include "chip/bus.h"
#include "chip/chip.h"
#include "traces/vcd_reader.h"
#include "world/vcd.h"

namespace {

using sim::kMicrosecond;
using sim::Port;
using sim::Time;
using Edges = std::vector<std::pair<std::int64_t, bool>>;

// 8N1 at 9600 baud: a frame lasts 10 / 9600 s, rounded down to the picosecond.
constexpr Time kFrame = 1'041'666'666;
constexpr Time bit_start(Time frame_start, int k) { return frame_start + kFrame * k / 10; }

traces::Trace dumped(sim::VcdRecorder& vcd, Time end, const std::string& name) {
    std::ostringstream out;
    vcd.write(out, end);
    traces::Dump dump = traces::read_vcd(out.str());
    EXPECT_TRUE(dump.well_formed) << dump.problem;
    return dump.signals[name];
}

struct MuxBench {
    sim::Chip chip;
    sim::Timeline timeline;
    sim::SerialMux mux{chip.sched, chip.ports, chip.uart6, timeline};
    sim::SerialLine ble1{chip.sched, 9600}, ble2{chip.sched, 9600}, ble3{chip.sched, 9600}, gps{chip.sched, 9600};
    sim::VcdRecorder vcd{chip.ports, chip.sched, {}};
    MuxBench() { vcd.watch_mux_output(mux, {&ble1, &ble2, &ble3, &gps}, "multiplexer", "U6RX"); }
    // Select code 11 with the GPS path powered: three pin changes at one instant, passing
    // through module 2 and "none".
    void select_gps() {
        chip.ports.drive_input(Port::B, sim::SerialMux::kSelectLowPin, true);
        chip.ports.drive_input(Port::B, sim::SerialMux::kSelectHighPin, true);
        chip.ports.drive_input(Port::B, sim::SerialMux::kGpsPowerPin, true);
    }
};

TEST(VcdSwitching, U6rxFollowsTheLineConnectedFromTheInstantTheMultiplexerSwitches) {
    MuxBench b;
    ASSERT_EQ(b.mux.connected(), sim::SerialMux::Device::Ble1);
    b.ble1.send("\x55");  // 0 1 0 1 0 1 0 1 0 1: an edge at every bit
    b.chip.advance_to(100 * kMicrosecond);
    b.gps.send(std::string(1, '\0'));  // low from its start bit through its last data bit
    b.chip.advance_to(350 * kMicrosecond);
    b.select_gps();
    ASSERT_EQ(b.mux.connected(), sim::SerialMux::Device::Gps);
    // Module 1's bits up to the switch; from then on the GPS frame, in its third bit (low), and
    // its stop bit. Module 1's later bits never reach the pin.
    const Time gps_start = 100 * kMicrosecond;
    EXPECT_EQ(dumped(b.vcd, 2 * sim::kMillisecond, "rover.multiplexer.U6RX").changes,
              (Edges{{0, false},
                     {bit_start(0, 1), true},
                     {bit_start(0, 2), false},
                     {bit_start(0, 3), true},
                     {350 * kMicrosecond, false},
                     {bit_start(gps_start, 9), true}}));
}

TEST(VcdSwitching, ALineClearedOrSwitchedAwayMidFrameIdlesFromThatInstant) {
    MuxBench b;
    b.ble1.send(std::string(1, '\0'));
    b.chip.advance_to(300 * kMicrosecond);
    b.ble1.clear();  // module 1 reset in its third bit
    b.chip.advance_to(500 * kMicrosecond);
    b.ble1.send(std::string(1, '\0'));
    b.chip.advance_to(700 * kMicrosecond);
    b.select_gps();  // nothing on the GPS line: idle
    EXPECT_EQ(dumped(b.vcd, 3 * sim::kMillisecond, "rover.multiplexer.U6RX").changes,
              (Edges{{0, false}, {300 * kMicrosecond, true}, {500 * kMicrosecond, false}, {700 * kMicrosecond, true}}));
}

// UART1 switched off in the middle of a byte: the pin idles at once, the rest of the frame
// never goes out.
TEST(VcdSwitching, AUartSwitchedOffMidFrameStopsItsLineThere) {
    namespace reg = sim::regmap::uart;
    sim::Chip chip;
    sim::VcdRecorder vcd{chip.ports, chip.sched, {}};
    vcd.watch_uart_tx(chip.uart1, "console", "U1TX");
    sim::Bus::write_register(chip.uart1, reg::BRG, sim::WriteOp::Write, 42);
    sim::Bus::write_register(chip.uart1, reg::MODE, sim::WriteOp::Write, reg::MODE_ON | reg::MODE_BRGH);
    sim::Bus::write_register(chip.uart1, reg::STA, sim::WriteOp::Write, reg::STA_UTXEN);
    chip.advance_to(10 * kMicrosecond);
    sim::Bus::write_register(chip.uart1, reg::TXREG, sim::WriteOp::Write, 0x0F);  // 0, 1 1 1 1, 0 0 0 0, 1
    const Time bit = chip.uart1.bit_time();
    const Time start = 10 * kMicrosecond;
    chip.advance_to(start + 7 * bit);
    sim::Bus::write_register(chip.uart1, reg::MODE, sim::WriteOp::Clr, reg::MODE_ON);
    EXPECT_EQ(dumped(vcd, start + 20 * bit, "rover.console.U1TX").changes,
              (Edges{{start, false}, {start + bit, true}, {start + 5 * bit, false}, {start + 7 * bit, true}}));
}

}  // namespace
