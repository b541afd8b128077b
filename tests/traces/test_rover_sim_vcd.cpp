// rover-sim's value-change dump as a user opens it: --vcd-timescale, the GTKWave save file
// beside the dump or where --gtkw puts it, and sigrok-cli (the distribution's logic-analyser
// command line, where it is installed) decoding the console, the radio line and the range
// finder's I2C transactions from the dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "support/rover_sim_run.h"
#include "traces/vcd_reader.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"
#include "world/vcd.h"

namespace {

using support::Outcome;

// Start-up, the radio handshake, GPS bursts and a deploy drive that reads the range finder.
const char* kScenario =
    "at 0s    radio boot\n"
    "at 0s    lidar distance 80\n"
    "at 1.3s  ground send D2\n"
    "at 3s    end\n";

// The console's and the radio link's rate: PBCLK 10 MHz / (4 x (42 + 1)).
constexpr int kUart12Baud = 58140;

class RoverSimVcd : public support::RoverSimRun {
protected:
    Outcome run_scenario(const std::string& options) {
        return run("--scenario " + write("scenario.txt", kScenario) + " " + options);
    }
};

TEST_F(RoverSimVcd, TheTimescaleIsTheOneAskedFor) {
    struct Case {
        const char* option;
        const char* header;
    };
    for (const Case& c : {Case{"", "1ps"}, Case{"--vcd-timescale 1ps", "1ps"}, Case{"--vcd-timescale 1ns", "1ns"},
                          Case{"--vcd-timescale 1us", "1us"}}) {
        Outcome r = run_scenario("--for 0.5s --vcd " + path("run.vcd") + " " + c.option);
        ASSERT_EQ(r.status, 0) << r.err;
        traces::Dump dump = traces::read_vcd(read(path("run.vcd")));
        ASSERT_TRUE(dump.well_formed) << dump.problem;
        EXPECT_EQ(dump.timescale, c.header) << c.option;
        EXPECT_EQ(dump.end, 500 * sim::kMillisecond / sim::vcd_timescale_unit(*sim::vcd_timescale_named(c.header)));
    }
    for (const char* bad : {"1ms", "ps", "10ns"}) {
        Outcome r = run_scenario(std::string("--vcd-timescale ") + bad + " --vcd " + path("bad.vcd"));
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find(std::string("unknown timescale '") + bad + "' (1ps, 1ns or 1us)"), std::string::npos)
            << r.err;
    }
    Outcome missing = run("--vcd-timescale");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--vcd-timescale needs a value"), std::string::npos) << missing.err;
}

// The save file names the dump by its absolute path, lists every signal of the dump in a
// group per scope, and zooms so that the run fills the waves' width.
TEST_F(RoverSimVcd, TheGtkwaveSaveFileOpensTheDumpGroupedAndZoomedToTheRun) {
    // rover-sim run from the scratch directory, the dump named relative to it.
    struct InDirectory {
        std::filesystem::path before = std::filesystem::current_path();
        explicit InDirectory(const std::filesystem::path& d) { std::filesystem::current_path(d); }
        ~InDirectory() { std::filesystem::current_path(before); }
    } in_scratch(dir);
    Outcome r = run_scenario("--vcd-timescale 1us --vcd run.vcd");
    ASSERT_EQ(r.status, 0) << r.err;
    traces::Dump dump = traces::read_vcd(read(path("run.vcd")));
    std::string gtkw = read(path("run.gtkw"));
    ASSERT_FALSE(gtkw.empty()) << "the save file goes beside the dump";
    EXPECT_NE(gtkw.find("[dumpfile] \"" + path("run.vcd") + "\"\n"), std::string::npos) << gtkw;

    std::istringstream in(gtkw);
    std::string line, group, flags;
    std::vector<std::string> shown;
    double zoom = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '*') zoom = std::stod(line.substr(1));
        if (line[0] == '@') flags = line.substr(1);
        if (line[0] == '-' && flags == "800200") group = line.substr(1);
        if (line[0] == '-' && flags == "1000200") {
            EXPECT_EQ(line.substr(1), group);
            group.clear();
        }
        if (line.rfind("rover.", 0) == 0) {
            EXPECT_EQ(flags, "28") << line;
            EXPECT_EQ(line.rfind("rover." + group + ".", 0), 0u) << line << " outside its group " << group;
            shown.push_back(line);
        }
    }
    EXPECT_EQ(shown, dump.names);
    // GTKWave shows 2^-zoom / 200 time units a pixel; the waves get 840 pixels of the window.
    const double shown_units = std::pow(2.0, -zoom) / 200.0 * 840.0;
    EXPECT_GE(shown_units, static_cast<double>(dump.end));
    EXPECT_LE(shown_units, static_cast<double>(dump.end) * 1.001);

    // --gtkw puts it elsewhere (and nothing beside the dump); a dump to /dev/null gets none.
    std::filesystem::remove(path("run.gtkw"));
    r = run_scenario("--for 0.2s --vcd run.vcd --gtkw " + path("view.gtkw"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read(path("view.gtkw")).find("[dumpfile] \"" + path("run.vcd") + "\"\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path("run.gtkw")));
    r = run_scenario("--for 0.2s --vcd /dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists("/dev/null.gtkw"));
    r = run_scenario("--for 0.2s --gtkw " + path("view.gtkw"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--gtkw describes the dump of --vcd"), std::string::npos) << r.err;
    // Refused before the run: nothing ran.
    r = run_scenario("--for 0.2s --vcd run.vcd --gtkw " + path("no/such/dir/view.gtkw"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rover-sim: cannot write " + path("no/such/dir/view.gtkw") +
                         ": No such file or directory (see rover-sim --help)\n");
    EXPECT_EQ(r.out, "");
}

// ---- sigrok-cli -----------------------------------------------------------------------------

bool sigrok_installed() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

#define SKIP_WITHOUT_SIGROK()                                                                                     \
    if (!sigrok_installed()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/common.sh installs it: "      \
                                             "apt-get install sigrok-cli)"

class SigrokCli : public RoverSimVcd {
protected:
    // sigrok-cli's standard output for `args`, run on the dump.
    std::string sigrok(const std::string& vcd, const std::string& args) {
        std::string cmd = "sigrok-cli -i " + vcd + " " + args + " 2>" + path("sigrok.err");
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        int status = ::pclose(p);
        EXPECT_EQ(status, 0) << cmd << ": " << read(path("sigrok.err"));
        return out;
    }
};

// At 1 us sigrok-cli samples the dump at 1 MHz: 17 samples a console bit, 10 an I2C bus
// clock period, and a few seconds of run decode in well under a second.
TEST_F(SigrokCli, ItsUartDecoderReadsTheConsoleAndTheRadioCommandsFromTheDump) {
    SKIP_WITHOUT_SIGROK();
    Outcome r = run_scenario("--vcd-timescale 1us --vcd " + path("run.vcd") + " --console " + path("console.bin") +
                             " --radio-tx " + path("radio.bin"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string console = read(path("console.bin"));
    ASSERT_NE(console.find("Current distance from target is 80 cm"), std::string::npos);
    const std::string uart = "-P uart:rx=%s:baudrate=" + std::to_string(kUart12Baud) + " -B uart=rx";
    auto decoder = [&](const char* line) {
        std::string args = uart;
        args.replace(args.find("%s"), 2, line);
        return args;
    };
    EXPECT_EQ(sigrok(path("run.vcd"), decoder("U1TX")), console);
    EXPECT_EQ(sigrok(path("run.vcd"), decoder("U2TX")), read(path("radio.bin")));
}

// Every transaction on the bus, as sigrok-cli's I2C decoder annotates it, is the one the I2C
// model ran in the same scenario on the world API: the range finder's measurement requests,
// status polls and the distance read.
TEST_F(SigrokCli, ItsI2cDecoderReadsTheRangeFindersTransactionsFromTheDump) {
    SKIP_WITHOUT_SIGROK();
    Outcome r = run_scenario("--vcd-timescale 1us --vcd " + path("run.vcd"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string annotations = sigrok(path("run.vcd"), "-P i2c:scl=SCL4:sda=SDA4 -A i2c=addr-data");

    sim::Rover rover(sim::host_engine);
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(kScenario, error);
    ASSERT_TRUE(scenario) << error.message;
    sim::run_scenario(rover, *scenario, 10 * sim::kSecond);
    using K = sim::I2cMaster::TraceEntry::Kind;
    auto hex = [](std::uint8_t b) {
        char s[3];
        std::snprintf(s, sizeof s, "%02X", b);
        return std::string(s);
    };
    std::string expected;
    bool address_next = false;
    for (const auto& e : rover.chip.i2c4.trace()) {
        auto note = [&](const std::string& text) { expected += "i2c-1: " + text + "\n"; };
        switch (e.kind) {
        case K::Start: note("Start"); break;
        case K::RepeatedStart: note("Start repeat"); break;
        case K::Stop: note("Stop"); break;
        case K::Write:
            if (address_next) {
                // The read/write bit, then the 7-bit address.
                note(e.byte & 1 ? "Read" : "Write");
                note(std::string(e.byte & 1 ? "Address read: " : "Address write: ") + hex(e.byte >> 1));
            } else {
                note("Data write: " + hex(e.byte));
            }
            note(e.ack ? "ACK" : "NACK");
            break;
        case K::Read: note("Data read: " + hex(e.byte)); break;
        case K::AckSent: note(e.ack ? "ACK" : "NACK"); break;
        }
        address_next = e.kind == K::Start || e.kind == K::RepeatedStart;
    }
    // The distance, 80 cm, read from the range finder's register 0x8F on: high byte, low byte.
    EXPECT_NE(expected.find("i2c-1: Data write: 8F\ni2c-1: ACK\ni2c-1: Stop\ni2c-1: Start\ni2c-1: Read\n"
                            "i2c-1: Address read: 62\ni2c-1: ACK\ni2c-1: Data read: 00\ni2c-1: ACK\n"
                            "i2c-1: Data read: 50\ni2c-1: NACK\ni2c-1: Stop\n"),
              std::string::npos)
        << expected;
    EXPECT_EQ(annotations, expected);
}

}  // namespace
