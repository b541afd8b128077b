// The rover's value-change dump through the world API: signal names and scopes, the serial
// lines bit by bit at their configured rates, the I2C bus's conditions and bytes at the times
// the I2C model ran them, the coarser timescales, and a dump written in slices as rover-sim
// writes it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "traces/vcd_reader.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"
#include "world/vcd.h"

namespace {

using sim::kNanosecond;
using sim::kSecond;
using sim::Time;
using sim::VcdTimescale;

// Start-up, the radio handshake, GPS bursts through the multiplexer, and a deploy drive whose
// first check reads the range finder over I2C while a GPS burst is on U6RX.
const char* kScenario = R"(
at 0s    radio boot
at 0s    lidar distance 80
at 1.3s  ground send D2
at 3s    end
)";
const Time kEnd = 3 * kSecond;

struct DumpedRun {
    std::string vcd;
    std::string console, radio_tx;
    std::vector<sim::I2cMaster::TraceEntry> i2c;
    std::vector<std::string> gps_lines;
    Time uart1_bit = 0, uart2_bit = 0, i2c_period = 0;
    int slices_inside_i2c_events = 0;
};

// The scenario with the rover's whole dump, written in one piece or (with `slice`) as the run
// goes.
DumpedRun run(VcdTimescale timescale, Time slice = 0) {
    sim::Rover rover(sim::host_engine);
    sim::VcdRecorder vcd(rover, timescale);
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(kScenario, error);
    EXPECT_TRUE(scenario) << error.message;
    DumpedRun r;
    std::ostringstream out;
    if (slice) {
        vcd.write_header(out);
        sim::run_scenario(rover, *scenario, 10 * kSecond, slice, [&](sim::Rover& rv) {
            if (rv.chip.i2c4.event_began() != sim::kNever) ++r.slices_inside_i2c_events;
            vcd.write_changes(out);
        });
        vcd.write_end(out, rover.now());
    } else {
        sim::run_scenario(rover, *scenario, 10 * kSecond);
        vcd.write(out, rover.now());
    }
    r.vcd = out.str();
    r.console = rover.console();
    r.radio_tx = rover.radio_tx();
    r.i2c = rover.chip.i2c4.trace();
    for (const auto& e : rover.timeline.entries()) {
        if (e.source == "gps" && e.text.rfind("$GP", 0) == 0) r.gps_lines.push_back(e.text);
    }
    r.uart1_bit = rover.chip.uart1.bit_time();
    r.uart2_bit = rover.chip.uart2.bit_time();
    r.i2c_period = rover.chip.i2c4.bus_clock_period();
    EXPECT_TRUE(rover.chip.faults.all().empty());
    return r;
}

const DumpedRun& exact_run() {
    static const DumpedRun r = run(VcdTimescale::Picosecond);
    return r;
}

TEST(VcdLines, SignalsAreNamedByWhatTheyDoAndGroupedInScopes) {
    const DumpedRun& r = exact_run();
    traces::Dump dump = traces::read_vcd(r.vcd);
    ASSERT_TRUE(dump.well_formed) << dump.problem;
    EXPECT_EQ(dump.timescale, "1ps");
    EXPECT_EQ(dump.names, (std::vector<std::string>{
                              "rover.motors.motor_A_forward_RE6", "rover.motors.motor_A_backward_RE7",
                              "rover.motors.motor_B_forward_RB4", "rover.motors.motor_B_backward_RF0",
                              "rover.motors.motor_C_forward_RE4", "rover.motors.motor_C_backward_RE3",
                              "rover.motors.motor_D_forward_RE5", "rover.motors.motor_D_backward_RB3",
                              "rover.outputs.c1_output_RE0", "rover.outputs.c2_output_RE1", "rover.outputs.status_RF1",
                              "rover.multiplexer.mux_select_low_RB6", "rover.multiplexer.mux_select_high_RB7",
                              "rover.multiplexer.gps_power_RB9", "rover.multiplexer.mux_enable_n_RD0",
                              "rover.multiplexer.U6RX", "rover.multiplexer.U6TX", "rover.servo.servo_pulse_RD1",
                              "rover.console.U1TX",
                              "rover.radio.U2TX", "rover.radio.U2RX", "rover.i2c.SCL4", "rover.i2c.SDA4"}));
    // The lines idle high; the run ends at the scenario's end. U2TX and U6TX are port pins
    // until their transmitters are on: not driven (inputs) until the port set-up, then high.
    for (const char* line : {"rover.console.U1TX", "rover.radio.U2RX", "rover.multiplexer.U6RX", "rover.i2c.SCL4",
                             "rover.i2c.SDA4"}) {
        EXPECT_EQ(dump.signals[line].initial_level, '1') << line;
        EXPECT_FALSE(dump.signals[line].changes.empty()) << line;
    }
    for (const char* line : {"rover.radio.U2TX", "rover.multiplexer.U6TX"}) {
        const traces::Trace& t = dump.signals[line];
        EXPECT_EQ(t.initial_level, 'z') << line;
        ASSERT_FALSE(t.levels.empty()) << line;
        EXPECT_EQ(t.levels[0].second, '1') << line;
        EXPECT_LT(t.levels[0].first, 10 * sim::kMillisecond) << line;
    }
    // UART6's transmitter is never on: its pin stays high from the set-up to the end.
    EXPECT_EQ(dump.signals["rover.multiplexer.U6TX"].levels.size(), 1u);
    EXPECT_EQ(dump.end, kEnd);
}

TEST(VcdLines, TheConsoleLineCarriesEveryByteBitByBitAtTheRateOfItsBrg) {
    const DumpedRun& r = exact_run();
    traces::Dump dump = traces::read_vcd(r.vcd);
    // U1BRG 42 with BRGH at PBCLK 10 MHz: 4 x 43 x 100 ns a bit (58140 baud).
    ASSERT_EQ(r.uart1_bit, 17'200 * kNanosecond);
    const traces::Trace& u1tx = dump.signals["rover.console.U1TX"];
    // The first byte, 'C' = 0x43: start 0, data 1 1 0 0 0 0 1 0 (least significant first), stop 1.
    ASSERT_GE(u1tx.changes.size(), 6u);
    const Time start = u1tx.changes[0].first;
    const Time bit = r.uart1_bit;
    std::vector<std::pair<std::int64_t, bool>> first(u1tx.changes.begin(), u1tx.changes.begin() + 6);
    EXPECT_EQ(first, (std::vector<std::pair<std::int64_t, bool>>{{start, false},
                                                                 {start + 1 * bit, true},
                                                                 {start + 3 * bit, false},
                                                                 {start + 7 * bit, true},
                                                                 {start + 8 * bit, false},
                                                                 {start + 9 * bit, true}}));
    // Read back as a receiver at the same rate would, the whole line is the console's bytes.
    EXPECT_EQ(traces::decode_uart(u1tx, static_cast<double>(bit)), r.console);
    ASSERT_EQ(r.console.substr(0, 9), "Configure");
}

TEST(VcdLines, TheRadioAndMultiplexerLinesCarryTheirBytesAtTheirOwnRates) {
    const DumpedRun& r = exact_run();
    traces::Dump dump = traces::read_vcd(r.vcd);
    EXPECT_EQ(traces::decode_uart(dump.signals["rover.radio.U2TX"], static_cast<double>(r.uart2_bit)), r.radio_tx);
    // The radio module answers at 57600 baud: its bits 1/57600 s long, to the picosecond.
    const double radio_bit = static_cast<double>(kSecond) / 57600;
    const traces::Trace& u2rx = dump.signals["rover.radio.U2RX"];
    std::string answers = traces::decode_uart(u2rx, radio_bit);
    EXPECT_EQ(answers.substr(0, 38), "RoverLink 1.0.5 Nov 06 2018 10:45:27\r\n");
    EXPECT_NE(answers.find("ok\r\nok\r\n"), std::string::npos) << answers;
    EXPECT_NE(answers.find("radio_rx  D2\r\n"), std::string::npos) << answers;
    // The version line's 'R' (0x52; start, data least significant first, stop: 0 0 1 0 0 1 0 1
    // 0 1): edges 0, 2, 3, 5, 6, 7, 8 and 9 bit times into the frame, within the picosecond the
    // line rounds its frame ends to.
    const Time start = u2rx.changes[0].first;
    const std::vector<int> edge_bits{0, 2, 3, 5, 6, 7, 8, 9};
    ASSERT_GE(u2rx.changes.size(), edge_bits.size());
    for (std::size_t i = 0; i < edge_bits.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(u2rx.changes[i].first - start), edge_bits[i] * radio_bit, 1.0) << i;
    }
    // U6RX shows the GPS receiver's 9600 baud line while the multiplexer connects it.
    std::string u6 = traces::decode_uart(dump.signals["rover.multiplexer.U6RX"], static_cast<double>(kSecond) / 9600);
    ASSERT_FALSE(r.gps_lines.empty());
    for (const auto& line : r.gps_lines) EXPECT_NE(u6.find(line + "\r\n"), std::string::npos) << line;
}

TEST(VcdLines, TheI2cBusShowsEachConditionAndByteTheI2cModelRan) {
    const DumpedRun& r = exact_run();
    traces::Dump dump = traces::read_vcd(r.vcd);
    // I2C4BRG 47 at PBCLK 10 MHz: 2 x 49 x 100 ns plus twice the 104 ns pulse-gobbler delay.
    ASSERT_EQ(r.i2c_period, 10'008 * kNanosecond);
    const Time T = r.i2c_period;
    auto seen = traces::decode_i2c(dump.signals["rover.i2c.SCL4"], dump.signals["rover.i2c.SDA4"]);

    // What the model ran, as the bus shows it: SDA falls (START) or rises (STOP) a quarter
    // period before the condition ends, with SCL high; a byte's first clock rises half a period
    // into it; a byte read is acknowledged by the master's own acknowledge event after it.
    using K = sim::I2cMaster::TraceEntry::Kind;
    using B = traces::BusCondition;
    std::vector<B> expected;
    for (std::size_t i = 0; i < r.i2c.size(); ++i) {
        const auto& e = r.i2c[i];
        switch (e.kind) {
        case K::Start:
        case K::RepeatedStart: expected.push_back({B::Kind::Start, e.time - T / 4, 0, false}); break;
        case K::Stop: expected.push_back({B::Kind::Stop, e.time - T / 4, 0, false}); break;
        case K::Write: expected.push_back({B::Kind::Byte, e.time - 9 * T + T / 2, e.byte, e.ack}); break;
        case K::Read: {
            ASSERT_LT(i + 1, r.i2c.size());
            ASSERT_EQ(r.i2c[i + 1].kind, K::AckSent);
            expected.push_back({B::Kind::Byte, e.time - 8 * T + T / 2, e.byte, r.i2c[i + 1].ack});
            break;
        }
        case K::AckSent: break;
        }
    }
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(seen, expected);
    // Among them the range finder's distance, 80 cm, read from its address 0x62.
    bool distance = false;
    for (std::size_t i = 0; i + 1 < r.i2c.size(); ++i) {
        if (r.i2c[i].kind == K::Read && r.i2c[i].address7 == 0x62 && r.i2c[i].byte == 80) distance = true;
    }
    EXPECT_TRUE(distance);
}

struct CoarseCase {
    VcdTimescale timescale;
    const char* header;
    Time unit;
};

class VcdTimescales : public ::testing::TestWithParam<CoarseCase> {};

// The same edges, each at its time rounded to the nearest unit; pulses far longer than the
// unit (serial bits, bus clocks) all stay.
TEST_P(VcdTimescales, EveryLineEdgeIsAtItsTimeRoundedToTheUnit) {
    const CoarseCase c = GetParam();
    traces::Dump exact = traces::read_vcd(exact_run().vcd);
    traces::Dump coarse = traces::read_vcd(run(c.timescale).vcd);
    ASSERT_TRUE(coarse.well_formed) << coarse.problem;
    EXPECT_EQ(coarse.timescale, c.header);
    EXPECT_EQ(coarse.names, exact.names);
    EXPECT_EQ(coarse.end, kEnd / c.unit);
    for (const char* line : {"rover.console.U1TX", "rover.radio.U2TX", "rover.radio.U2RX", "rover.multiplexer.U6RX",
                             "rover.i2c.SCL4", "rover.i2c.SDA4", "rover.servo.servo_pulse_RD1"}) {
        std::vector<std::pair<std::int64_t, bool>> rounded;
        for (const auto& [t, level] : exact.signals[line].changes) rounded.push_back({(t + c.unit / 2) / c.unit, level});
        EXPECT_EQ(coarse.signals[line].changes, rounded) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Units, VcdTimescales,
                         ::testing::Values(CoarseCase{VcdTimescale::Nanosecond, "1ns", kNanosecond},
                                           CoarseCase{VcdTimescale::Microsecond, "1us", sim::kMicrosecond}),
                         [](const auto& info) { return std::string(info.param.header); });

// Where two dumps part: the first line that differs, as "line N: A | B".
std::string first_difference(const std::string& a, const std::string& b) {
    std::istringstream in_a(a), in_b(b);
    std::string line_a, line_b;
    for (int n = 1;; ++n) {
        bool more_a = static_cast<bool>(std::getline(in_a, line_a));
        bool more_b = static_cast<bool>(std::getline(in_b, line_b));
        if (!more_a && !more_b) return "the same";
        if (!more_a || !more_b || line_a != line_b) return "line " + std::to_string(n) + ": " + line_a + " | " + line_b;
    }
}

// Written as the run goes, paused every 250 us (inside serial frames and I2C transfers), the
// dump is the very dump of the run written whole.
TEST(VcdLines, ADumpWrittenInSlicesIsTheDumpWrittenWhole) {
    for (auto ts : {VcdTimescale::Picosecond, VcdTimescale::Microsecond}) {
        DumpedRun whole = ts == VcdTimescale::Picosecond ? exact_run() : run(ts);
        DumpedRun sliced = run(ts, 250 * sim::kMicrosecond);
        EXPECT_GT(sliced.slices_inside_i2c_events, 0) << "some pauses fall inside an I2C event";
        EXPECT_TRUE(sliced.vcd == whole.vcd) << sim::vcd_timescale_name(ts) << ": " << first_difference(sliced.vcd, whole.vcd);
    }
}

}  // namespace
