// The rover's serial transmit pins and port latches from power-up, as the board's devices see
// them. A port set-up that drives U2TX low (LATF = 0, TRISF = 0, as the start-up once did)
// holds the radio module's receive line in break until the first command, and the module
// takes the command's first character as its baud-rate measurement; the firmware's set-up
// keeps the line high instead, on both engines. An output driven from a latch never written
// shows 'x' in the dump and is a chip fault where a device listens on it.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "support/fixtures.h"
#include "support/rover_sim_run.h"
#include "traces/vcd_reader.h"
#include "world/rover.h"
#include "world/vcd.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Port;
using sim::Time;
namespace map = sim::regmap;

// A CPU that runs no firmware: simulated time passes, and the test itself writes the
// registers, as a start-up would.
class NoFirmware : public sim::Engine {
public:
    explicit NoFirmware(sim::Chip& chip) : chip_(chip) {}
    const char* name() const override { return "no firmware"; }
    void run_until(Time until) override { chip_.advance_to(until); }
    int running_priority() const override { return 0; }
    bool halted() const override { return false; }
    std::string halt_reason() const override { return {}; }
    bool read_global(const std::string&, void*, std::size_t) override { return false; }
    bool write_global(const std::string&, const void*, std::size_t) override { return false; }
    bool call(const std::string&) override { return false; }
    std::optional<Time> main_reached_at() const override { return std::nullopt; }

private:
    sim::Chip& chip_;
};

std::unique_ptr<sim::Engine> no_firmware(sim::Chip& chip, const sim::FirmwareBuild&) {
    return std::make_unique<NoFirmware>(chip);
}

constexpr std::uint32_t kSet = 8;
constexpr std::uint32_t port_reg(Port p, std::uint32_t offset) { return sim::Ports::address(p, offset); }
constexpr std::uint32_t u2(std::uint32_t offset) { return map::uart::base(2) + offset; }

// The firmware's register writes for UART2, done by the test: the port on with its receiver
// (configure_uart), later the transmitter on and, 1 us later, a command line, each byte
// written when the FIFO has room.
void configure_uart2(sim::Chip& chip) {
    chip.write32(u2(map::uart::MODE) + kSet, map::uart::MODE_ON);
    chip.write32(u2(map::uart::STA) + kSet, map::uart::STA_URXEN);
    chip.write32(u2(map::uart::MODE) + kSet, map::uart::MODE_BRGH);
    chip.write32(u2(map::uart::BRG), 42);  // 58140 baud at PBCLK 10 MHz
}
void send_command(sim::Rover& rover, const std::string& line) {
    rover.chip.write32(u2(map::uart::STA) + kSet, map::uart::STA_UTXEN);
    rover.run_for(1 * kMicrosecond);
    for (char c : line) {
        while (rover.chip.bus.peek(u2(map::uart::STA)) & map::uart::STA_UTXBF) rover.run_for(10 * kMicrosecond);
        rover.chip.write32(u2(map::uart::TXREG), static_cast<unsigned char>(c));
    }
}

// The whole dump of the run up to `end`, read back.
traces::Dump dumped(sim::VcdRecorder& vcd, Time end) {
    std::ostringstream out;
    vcd.write(out, end);
    traces::Dump dump = traces::read_vcd(out.str());
    EXPECT_TRUE(dump.well_formed) << dump.problem;
    return dump;
}

struct SetUpCase {
    const char* name;
    std::uint32_t latf;  // LATF written before TRISF = 0
    bool breaks;
};

class PortSetUp : public ::testing::TestWithParam<SetUpCase> {};

// Power-up, UART2 on at 1 ms, the port set-up at 4 ms, the first radio command at 120 ms
// (the firmware's own times, near enough); the radio module boots from 0 to 100 ms.
TEST_P(PortSetUp, TheRadioLineIsInBreakFromTheSetUpToTheFirstCommandOnlyWhenTheLatchIsLow) {
    const SetUpCase c = GetParam();
    sim::Rover rover(no_firmware);
    support::ChipFaultCheck no_faults(&rover.chip);
    sim::VcdRecorder vcd(rover);
    rover.radio.boot();
    rover.run_until(1 * kMillisecond);
    configure_uart2(rover.chip);
    rover.run_until(4 * kMillisecond);
    rover.chip.write32(port_reg(Port::F, map::ports::LAT), c.latf);
    rover.chip.write32(port_reg(Port::F, map::ports::TRIS), 0);
    rover.run_until(120 * kMillisecond);
    send_command(rover, "mac pause\r\n");
    rover.run_until(200 * kMillisecond);

    // The pin: not driven until the set-up, then the latch's level until the transmitter
    // takes it (high), then the first frame's start bit.
    const traces::Trace u2tx = dumped(vcd, rover.now()).signals["rover.radio.U2TX"];
    EXPECT_EQ(u2tx.initial_level, 'z');
    ASSERT_GE(u2tx.levels.size(), 3u);
    const char set_up_level = c.breaks ? '0' : '1';
    EXPECT_EQ(u2tx.levels[0], (std::pair<std::int64_t, char>{4 * kMillisecond, set_up_level}));
    std::size_t next = 1;
    if (c.breaks) {
        EXPECT_EQ(u2tx.levels[next++], (std::pair<std::int64_t, char>{120 * kMillisecond, '1'}));
    }
    EXPECT_EQ(u2tx.levels[next], (std::pair<std::int64_t, char>{120 * kMillisecond + kMicrosecond, '0'}))
        << "the start bit of 'm'";
    EXPECT_EQ(rover.radio_tx(), "mac pause\r\n");

    // The module: a break once it listens (the version line out at 100 ms) and the line has
    // been low one character longer (10 bits at 57600 baud), then 'm' taken as the measuring
    // character: a wrong rate, and the rest of the command not understood.
    const auto broke = support::first_event(rover, "radio", "radio: break on its receive line (low since 0.004000000 s)");
    const auto measured = support::first_event(rover, "radio", "radio: baud rate measured from 0x6D, not 0x55");
    const auto answered = support::first_event(rover, "radio", "radio -> rover: 4294967245");
    if (c.breaks) {
        ASSERT_TRUE(broke);
        EXPECT_EQ(*broke, 100 * kMillisecond + 10 * kSecond / 57600);
        ASSERT_TRUE(measured);
        EXPECT_GT(*measured, 120 * kMillisecond);
        EXPECT_EQ(rover.radio.rx_rate(), sim::RadioModule::RxRate::wrong);
        EXPECT_EQ(rover.radio.bytes_not_understood(), std::string("ac pause\r\n").size());
        EXPECT_FALSE(answered);
    } else {
        EXPECT_FALSE(broke);
        EXPECT_FALSE(measured);
        EXPECT_EQ(rover.radio.rx_rate(), sim::RadioModule::RxRate::right);
        EXPECT_TRUE(answered);
    }
}

INSTANTIATE_TEST_SUITE_P(Latches, PortSetUp,
                         ::testing::Values(SetUpCase{"LatfLow", 0x0000, true}, SetUpCase{"Rf5High", 0x0020, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A break and 0x55 give the module its rate back; a reset does too.
TEST(RadioBreak, ABreakAnd0x55RestoreTheRateAfterAWrongOne) {
    sim::Rover rover(no_firmware);
    configure_uart2(rover.chip);
    rover.chip.write32(port_reg(Port::F, map::ports::LAT), 0);
    rover.chip.write32(port_reg(Port::F, map::ports::TRIS), 0);
    rover.run_until(10 * kMillisecond);
    send_command(rover, "mac pause\r\n");
    rover.run_until(20 * kMillisecond);
    ASSERT_EQ(rover.radio.rx_rate(), sim::RadioModule::RxRate::wrong);
    // The transmitter off: the port drives the line low again, a break; then 0x55 and a command.
    rover.chip.write32(u2(map::uart::STA) + 4, map::uart::STA_UTXEN);
    rover.run_until(21 * kMillisecond);
    ASSERT_EQ(rover.radio.rx_rate(), sim::RadioModule::RxRate::measuring);
    send_command(rover, "\x55mac pause\r\n");
    rover.run_until(30 * kMillisecond);
    EXPECT_EQ(rover.radio.rx_rate(), sim::RadioModule::RxRate::right);
    EXPECT_TRUE(support::first_event(rover, "radio", "radio: baud rate measured from 0x55: the right rate"));
    EXPECT_TRUE(support::first_event(rover, "radio", "radio -> rover: 4294967245"));
}

// The GPS receiver hears its line too: U6TX held low is a break to it (at 9600 baud, one
// character after the fall), which it records and otherwise ignores: its bursts go on.
TEST(GpsBreak, TheReceiverRecordsABreakOnU6txAndKeepsSending) {
    for (std::uint32_t latg : {0x0000u, 0x0040u}) {
        sim::Rover rover(no_firmware);
        rover.run_until(4 * kMillisecond);
        rover.chip.write32(port_reg(Port::G, map::ports::LAT), latg);
        rover.chip.write32(port_reg(Port::G, map::ports::TRIS), 0);
        rover.run_until(1500 * kMillisecond);
        const auto broke = support::first_event(rover, "gps", "break on its receive line (low since 0.004000000 s)");
        if (latg == 0) {
            ASSERT_TRUE(broke);
            EXPECT_EQ(*broke, 4 * kMillisecond + 10 * kSecond / 9600);
            EXPECT_EQ(rover.gps.breaks_heard(), 1u);
        } else {
            EXPECT_FALSE(broke);
            EXPECT_EQ(rover.gps.breaks_heard(), 0u);
        }
        EXPECT_GT(rover.gps.bytes_sent(), 0u) << "the first burst, at 1 s";
        EXPECT_TRUE(rover.chip.faults.all().empty()) << support::chip_faults_text(rover.chip);
    }
}

// Latches never written: every output driven from one shows 'x', and each pin a device
// listens on is a fault at the write that made it an output; once written, the pin is defined.
TEST(UndefinedLatches, AnOutputDrivenFromALatchNeverWrittenIntoADeviceIsAChipFault) {
    sim::Rover rover(no_firmware);
    sim::VcdRecorder vcd(rover);
    rover.run_until(1 * kMillisecond);
    const std::uint32_t trisd = port_reg(Port::D, map::ports::TRIS);
    rover.chip.write32(trisd, 0x00F0);                             // RD0..RD3 outputs, LATD never written
    rover.chip.write32(port_reg(Port::G, map::ports::TRIS), 0);    // RG6 (U6TX) too
    rover.run_until(2 * kMillisecond);
    rover.chip.write32(port_reg(Port::D, map::ports::LAT) + 4, 1);  // LATDCLR: RD0 low
    rover.run_until(3 * kMillisecond);

    std::vector<std::string> faults;
    for (const auto& f : rover.chip.faults.all()) faults.push_back(sim::describe(f));
    char trisd_text[16], trisg_text[16];
    std::snprintf(trisd_text, sizeof trisd_text, "0x%08X", trisd);
    std::snprintf(trisg_text, sizeof trisg_text, "0x%08X", port_reg(Port::G, map::ports::TRIS));
    const std::string tail = ": an output whose latch bit no write has set (after the write to ";
    EXPECT_EQ(faults, (std::vector<std::string>{
                          "RD0 drives an undefined level into the serial multiplexer" + tail + trisd_text + ")",
                          "RD1 drives an undefined level into the servo" + tail + trisd_text + ")",
                          "RG6 drives an undefined level into the GPS receiver" + tail + trisg_text + ")"}));
    for (const auto& f : rover.chip.faults.all()) EXPECT_EQ(f.time, 1 * kMillisecond);

    traces::Dump dump = dumped(vcd, rover.now());
    const traces::Trace& rd0 = dump.signals["rover.multiplexer.mux_enable_n_RD0"];
    EXPECT_EQ(rd0.initial_level, 'z');
    EXPECT_EQ(rd0.levels, (std::vector<std::pair<std::int64_t, char>>{{1 * kMillisecond, 'x'}, {2 * kMillisecond, '0'}}));
    for (const char* pin : {"rover.servo.servo_pulse_RD1", "rover.multiplexer.U6TX"}) {
        EXPECT_EQ(dump.signals[pin].levels, (std::vector<std::pair<std::int64_t, char>>{{1 * kMillisecond, 'x'}}))
            << pin;
    }
}

// The firmware at the operator's level: rover-sim's dump of U2TX and U6TX from power-up, and
// its timeline, on both engines.
class BootLines : public support::RoverSimRun, public ::testing::WithParamInterface<const char*> {};

TEST_P(BootLines, TheTransmitPinsIdleHighFromThePortSetUpAndTheRadioModuleHearsNoBreak) {
    const std::string engine = GetParam();
    if (engine == "emu" && !sim::emulator_available()) GTEST_SKIP() << sim::emulator_unavailable_reason();
    const char* scenario = "at 0s radio boot\nat 0.5s end\n";
    support::Outcome r = run("--engine " + engine + " --scenario " + write("scenario.txt", scenario) + " --vcd " +
                    path("run.vcd") + " --radio-tx " + path("radio.bin"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("break"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("faults seen: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("radio -> rover: 4294967245"), std::string::npos) << r.out;

    traces::Dump dump = traces::read_vcd(read(path("run.vcd")));
    ASSERT_TRUE(dump.well_formed) << dump.problem;
    const traces::Trace& u2tx = dump.signals["rover.radio.U2TX"];
    // Not driven until the port set-up, high from then on until the first command's start bit.
    EXPECT_EQ(u2tx.initial_level, 'z');
    ASSERT_GE(u2tx.levels.size(), 2u);
    EXPECT_EQ(u2tx.levels[0].second, '1');
    EXPECT_LT(u2tx.levels[0].first, 10 * kMillisecond);
    EXPECT_EQ(u2tx.levels[1].second, '0');
    EXPECT_GT(u2tx.levels[1].first, 100 * kMillisecond) << "the first command follows the module's version line";
    for (const auto& [t, level] : u2tx.levels) EXPECT_TRUE(level == '0' || level == '1') << t;
    EXPECT_EQ(traces::decode_uart(u2tx, 1.0e12 / 58140), read(path("radio.bin")));
    EXPECT_EQ(read(path("radio.bin")).substr(0, 11), "mac pause\r\n");
    // UART6's transmitter is never on: U6TX high from the set-up, at the same moment as RF5's.
    const traces::Trace& u6tx = dump.signals["rover.multiplexer.U6TX"];
    EXPECT_EQ(u6tx.initial_level, 'z');
    ASSERT_EQ(u6tx.levels.size(), 1u);
    EXPECT_EQ(u6tx.levels[0].second, '1');
    EXPECT_NEAR(static_cast<double>(u6tx.levels[0].first), static_cast<double>(u2tx.levels[0].first),
                static_cast<double>(kMicrosecond));
    // No pin of the dump is ever undefined.
    for (const auto& [name, trace] : dump.signals) {
        for (const auto& [t, level] : trace.levels) EXPECT_NE(level, 'x') << name << " at " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, BootLines, ::testing::Values("host", "emu"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
