// rover-sim's live runs and rover-ground as a person runs them: typed lines through a pipe and
// through a pseudo-terminal, rover-ground on the pseudo-terminal of --ground-pty, a terminal
// program's view of --console-pty. What is asserted is what the programs print, the motors'
// motions and the simulated times in the timeline; wall-clock limits only end a hung test.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/process.h"

#ifndef ROVER_SIM_PATH
#error "ROVER_SIM_PATH must name the rover-sim binary"
#endif
#ifndef ROVER_GROUND_PATH
#error "ROVER_GROUND_PATH must name the rover-ground binary"
#endif

namespace {

using support::Process;
constexpr std::size_t npos = std::string::npos;

constexpr std::int64_t kPs = 1;
constexpr std::int64_t kMs = 1'000'000'000 * kPs;
constexpr std::int64_t kAirOneByte = 827'392'000'000 * kPs;  // SF12, 125 kHz, one byte

const char* const kListening = "console  \t...LoRa module waiting to receive...";

struct IgnoreSigpipe {
    IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
} ignore_sigpipe;

// The simulated time (in ps) of the first timeline line holding `text`, from `from` on; -1
// when there is none. Timeline lines start "   1.990000000 s  source   text".
std::int64_t time_of(const std::string& out, const std::string& text, std::size_t from = 0) {
    std::size_t at = out.find(text, from);
    if (at == npos) return -1;
    // The line starts after the last line feed, or after the progress line wiped before it.
    std::size_t feed = out.rfind('\n', at), wipe = out.rfind("\033[K", at);
    std::size_t begin = feed == npos ? 0 : feed + 1;
    if (wipe != npos && (feed == npos || wipe > feed)) begin = wipe + 3;
    std::string line = out.substr(begin, at - begin);
    std::size_t dot = line.find('.');
    if (dot == npos) return -1;
    std::int64_t seconds = std::atoll(line.substr(0, dot).c_str());
    std::int64_t nanos = std::atoll(line.substr(dot + 1, 9).c_str());
    return seconds * 1'000'000'000'000 + nanos * 1000;
}

std::vector<std::string> sim_args(std::vector<std::string> extra) {
    extra.insert(extra.begin(), ROVER_SIM_PATH);
    return extra;
}

// The pseudo-terminal path printed after `label`.
std::string path_after(support::Stream& out, const std::string& label) {
    std::size_t at = out.wait_for(label);
    if (at == npos) return {};
    std::size_t start = at + label.size();
    if (out.wait_for("\n", start) == npos) return {};
    return out.text().substr(start, out.text().find('\n', start) - start);
}

TEST(LiveRoverSim, TypedLinesThroughAPipeDriveTheRover) {
    Process sim(sim_args({"--interactive", "--speed", "4"}));
    ASSERT_TRUE(sim.started());
    ASSERT_NE(sim.out.wait_for(kListening), npos) << sim.out.text();
    sim.write("lidar distance 60\nD2\nbogus\n");
    ASSERT_NE(sim.out.wait_for("console  Current distance from target is 60 cm"), npos) << sim.out.text();
    ASSERT_NE(sim.out.wait_for("motors   left"), npos);
    sim.write("quit\n");
    EXPECT_EQ(sim.wait(), 0);
    const std::string& out = sim.out.text();
    const std::int64_t sent = time_of(out, "ground   ground -> air: D2");
    ASSERT_GT(sent, 0) << out;
    EXPECT_EQ(sent % (10 * kMs), 0) << "applied at the end of a 10 ms slice";
    EXPECT_EQ(time_of(out, "radio    radio -> rover: radio_rx  D2"), sent + kAirOneByte);
    EXPECT_GT(time_of(out, "motors   left"), sent + kAirOneByte);
    EXPECT_NE(out.find("s of simulated time (quit)\nsummary: 1 ground commands sent (1 delivered to the rover, 0 lost"),
              npos)
        << out;
    EXPECT_NE(sim.err.text().find("rover-sim: 'bogus' not applied: unknown action 'bogus'"), npos) << sim.err.text();
    EXPECT_EQ(sim.err.text().find("simulated"), npos) << "no progress line into a pipe";
}

// A typed line is held no longer than a scenario line may be: 1 MB without a line end is
// refused by its length, and the lines after it are applied.
TEST(LiveRoverSim, AnOverlongTypedLineIsRefusedByItsLengthAndTheNextApplied) {
    Process sim(sim_args({"--interactive", "--speed", "8"}));
    ASSERT_NE(sim.out.wait_for(kListening), npos);
    sim.write(std::string(1 << 20, 'x') + "\nD1\n" + std::string(300, 'y') + "\nquit\n");
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_NE(sim.out.text().find("ground   ground -> air: D1"), npos) << sim.out.text();
    EXPECT_EQ(support::without_sanitizer_notes(sim.err.text()),
              "rover-sim: not applied: a line of 1048576 characters: at most 4096\n"
              "rover-sim: '" + std::string(40, 'y') + "... (300 characters)' not applied: unknown action '" +
                  std::string(40, 'y') + "... (300 characters)'\n");
}

TEST(LiveRoverSim, TheEndOfInputEndsTheRun) {
    Process sim(sim_args({"--interactive", "--speed", "8"}));
    ASSERT_NE(sim.out.wait_for(kListening), npos);
    sim.write("D1");  // the last line, without its line feed
    sim.close_input();
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_NE(sim.out.text().find("ground   ground -> air: D1"), npos);
    EXPECT_NE(sim.out.text().find("s of simulated time (end of input)"), npos) << sim.out.text();
}

TEST(LiveRoverSim, TypedLinesOnATerminalDriveTheRoverAndTheProgressLineShows) {
    Process sim(sim_args({"--interactive", "--speed", "4", "--for", "60s"}), true);
    ASSERT_TRUE(sim.started());
    ASSERT_NE(sim.out.wait_for(kListening), npos) << sim.out.text();
    sim.write("D1\r");  // Enter on a terminal
    std::size_t forward = sim.out.wait_for("motors   forward");
    ASSERT_NE(forward, npos) << sim.out.text();
    ASSERT_NE(sim.out.wait_for("motors   off", forward), npos);
    // Standard error is the terminal: the progress line is drawn (and wiped) in place.
    ASSERT_NE(sim.out.wait_for("\r\033[Ksimulated "), npos);
    ASSERT_NE(sim.out.wait_for("remaining "), npos);
    sim.write("quit\r");
    ASSERT_NE(sim.out.wait_for("s of simulated time (quit)"), npos) << sim.out.text();
    EXPECT_EQ(sim.wait(), 0);
    const std::string& out = sim.out.text();
    const std::int64_t sent = time_of(out, "ground   ground -> air: D1");
    ASSERT_GT(sent, 0);
    EXPECT_EQ(time_of(out, "radio    radio -> rover: radio_rx  D1"), sent + kAirOneByte);
    EXPECT_GT(time_of(out, "motors   forward"), sent + kAirOneByte);
}

TEST(LiveRoverSim, ABatchRunOnATerminalShowsTheProgressLine) {
    char name[] = "/tmp/rover-live-scenario-XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    // An hour of flight mode: position reports and servo moves all along, a few wall seconds.
    const std::string scenario =
        "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 1s ground send AF\n";
    ASSERT_EQ(::write(fd, scenario.data(), scenario.size()), static_cast<ssize_t>(scenario.size()));
    ::close(fd);
    Process sim(sim_args({"--scenario", name, "--for", "3600s"}), true);
    ASSERT_NE(sim.out.wait_for("faults seen: none"), npos) << sim.out.text();
    EXPECT_EQ(sim.wait(), 0);
    EXPECT_NE(sim.out.text().find("\r\033[Ksimulated "), npos) << "the run takes longer than one redraw period";
    EXPECT_NE(sim.out.text().find("simulated (about "), npos) << "with the remaining time estimated";
    ::unlink(name);
}

TEST(LiveRoverSim, RoverGroundCommandsTheRoverThroughTheGroundPty) {
    Process sim(sim_args({"--interactive", "--ground-pty", "--speed", "4"}));
    ASSERT_TRUE(sim.started());
    const std::string device = path_after(sim.out, "rover-sim: ground station radio module on ");
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << sim.out.text();
    sim.write("gps fix 5129.3051 N 00007.6543 W 41.7\n");
    ASSERT_NE(sim.out.wait_for(kListening), npos);

    Process ground({ROVER_GROUND_PATH, "--device", device});
    ASSERT_TRUE(ground.started());
    ASSERT_NE(ground.out.wait_for("module: RoverLink 1.0.5 Nov 06 2018 10:45:27\nlistening (radio rx 0)"), npos)
        << ground.out.text() << ground.err.text();
    ground.write("D1\n");
    ASSERT_NE(ground.out.wait_for("sent D1"), npos) << ground.err.text();
    ASSERT_NE(sim.out.wait_for("motors   forward"), npos) << sim.out.text();
    ground.write("AF\n");
    ASSERT_NE(ground.out.wait_for("received 353132392E333035314E30303030372E3635343357 (\"5129.3051N00007.6543W\")\n"
                                  "position report: 51\u00B029.3051' N, 0\u00B007.6543' W (51.488418, -0.127572)"),
              npos)
        << ground.out.text() << ground.err.text();
    ground.write("quit\n");
    EXPECT_EQ(ground.wait(), 0);
    EXPECT_EQ(ground.err.text(), "");
    sim.write("quit\n");
    EXPECT_EQ(sim.wait(), 0);

    const std::string& out = sim.out.text();
    EXPECT_NE(out.find("\nground station radio module: 2 packets sent: D1 AF\n"), npos) << out;
    // The ground module's transmission is the rover's reception, one time on air apart.
    const std::int64_t tx = time_of(out, "ground   station -> radio: radio tx D1");
    ASSERT_GT(tx, 0) << out;
    EXPECT_EQ(time_of(out, "radio    radio -> rover: radio_rx  D1"), tx + kAirOneByte);
    EXPECT_GT(time_of(out, "motors   forward"), tx + kAirOneByte);
    // The rover's position report reaches the ground module as its transmission ends.
    const std::int64_t report = time_of(out, "ground   radio -> station: radio_rx  353132392E333035314E");
    ASSERT_GT(report, 0);
    const std::size_t report_tx = out.find("radio    rover -> radio: radio tx 3531");
    ASSERT_NE(report_tx, npos);
    EXPECT_EQ(time_of(out, "radio    radio -> rover: radio_tx_ok", report_tx), report);
}

TEST(LiveRoverSim, TheConsolePtyCarriesTheRoversConsole) {
    Process sim(sim_args({"--console-pty", "--speed", "4", "--for", "2s"}));
    const std::string device = path_after(sim.out, "rover-sim: rover console on ");
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << sim.out.text();
    int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    support::Stream console(fd);
    EXPECT_NE(console.wait_for("Configure UART Complete \n\rSetup Devices Complete\n\r"), npos) << console.text();
    EXPECT_NE(console.wait_for("\t...LoRa module waiting to receive..."), npos) << console.text();
    EXPECT_EQ(sim.wait(), 0);
    ::close(fd);
    EXPECT_NE(sim.out.text().find("   2.000000000 s of simulated time (time reached)"), npos) << sim.out.text();
}

// --wait-for-peer: the run stands at time 0 until a program opens the terminal, however late;
// the program, which discards what waited there as terminal programs do when they set up,
// still sees the boot from its first line.
TEST(LiveRoverSim, WaitForPeerHoldsTheRunUntilAProgramOpensTheConsolePty) {
    Process sim(sim_args({"--console-pty", "--wait-for-peer", "--speed", "4", "--for", "2s"}));
    const std::string device = path_after(sim.out, "rover-sim: rover console on ");
    ASSERT_EQ(device.rfind("/dev/", 0), 0u) << sim.out.text();
    const std::size_t waiting = sim.out.wait_for("rover-sim: waiting for a program to open " + device + "\n");
    ASSERT_NE(waiting, npos) << sim.out.text();
    // Opened late: a second and a half of wall time, at 4x the whole run's 2 s and more.
    for (int i = 0; i < 15; ++i) sim.out.read_some(0.1);
    EXPECT_EQ(sim.out.text().find(" s  ", waiting), npos) << "the run went on unwatched: " << sim.out.text();
    int fd = ::open(device.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ::tcflush(fd, TCIFLUSH);
    support::Stream console(fd);
    EXPECT_NE(console.wait_for("Configure UART Complete \n\rSetup Devices Complete\n\r"), npos) << console.text();
    EXPECT_EQ(console.text().find("Configure UART Complete"), 0u) << "the boot from its first line: " << console.text();
    EXPECT_EQ(sim.wait(), 0);
    ::close(fd);
    EXPECT_NE(sim.out.text().find("   2.000000000 s of simulated time (time reached)"), npos) << sim.out.text();
}

TEST(LiveRoverSim, BadLiveOptionsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"--interactive", "--speed", "0"}, "rover-sim: bad speed '0'"},
        {{"--interactive", "--speed", "fast"}, "rover-sim: bad speed 'fast'"},
        {{"--interactive", "--speed"}, "rover-sim: --speed needs a value"},
        {{"--speed", "2"}, "rover-sim: --speed paces a live run"},
        {{"--interactive", "--wait-for-peer"}, "rover-sim: --wait-for-peer waits for a program on --ground-pty or"},
    };
    for (const Case& c : cases) {
        Process sim(sim_args(c.args));
        sim.close_input();
        EXPECT_EQ(sim.wait(), 2) << c.error;
        EXPECT_EQ(sim.err.text().rfind(c.error, 0), 0u) << sim.err.text();
    }
}

TEST(RoverGround, ClearErrorsForAPortThatIsMissingOrSilent) {
    // A pseudo-terminal nobody answers on: a module that does not answer.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string silent = ::ptsname(master);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--device", "/nonexistent/ttyUSB0"}, 1,
         "rover-ground: cannot open /nonexistent/ttyUSB0: No such file or directory\n"},
        {{"--device", "/dev/null"}, 1, "rover-ground: /dev/null is not a serial port (not a terminal device)\n"},
        {{"--device", silent}, 1, "rover-ground: the module does not answer 'sys get ver' (nothing within 2 s)\n"},
        {{}, 2, "rover-ground: --device PATH is needed (see rover-ground --help)\n"},
        {{"--baud", "9600"}, 2, "rover-ground: unknown argument '--baud' (see rover-ground --help)\n"},
        {{"--device", "--baud"}, 2, "rover-ground: --device needs a value (the radio module's serial port) (see rover-ground --help)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{ROVER_GROUND_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Process ground(argv);
        EXPECT_EQ(ground.wait(), c.status) << c.error;
        EXPECT_EQ(ground.err.text().substr(0, c.error.size()), c.error);
    }
    // What the silent module was sent: its first command, at 57600 8N1 raw.
    char buffer[64] = {};
    ssize_t n = ::read(master, buffer, sizeof buffer - 1);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "sys get ver\r\n");
    ::close(master);
}

}  // namespace
