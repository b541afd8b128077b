// Inputs rover-sim refuses before anything runs: scenario calls of firmware code that is not a
// routine meant to be called, durations beyond the longest run the simulated clock holds, a
// directory, a device or a FIFO named as the scenario, lines and files beyond their limits,
// numbers that are not finite or out of range, packets beyond 255 bytes, output files that
// cannot be written, and options it does not know. Each gives one line on stderr (words it
// quotes cut short), nothing on stdout, status 2.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/rover_sim_run.h"

namespace {

using support::Outcome;

class BadInput : public support::RoverSimRun {
protected:
    // The refusal as a user meets it: status 2, one line of error, nothing ran.
    static void expect_refused(const Outcome& r, const std::string& message) {
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "") << "nothing ran";
    }
};

class RefusedCalls : public BadInput, public ::testing::WithParamInterface<const char*> {};

// Exported symbols that are no routine to call: the entry point (never returns), a global, an
// interrupt handler, the main loop's link step, start-up configuration, a bus primitive, a
// function with parameters, and a name the firmware does not have.
TEST_P(RefusedCalls, AreALineNumberedScenarioError) {
    std::string scenario = write("call.txt", std::string("at 0s radio boot\n\nat 1s call ") + GetParam() + "\n");
    Outcome r = run("--scenario " + scenario);
    expect_refused(r, scenario + ":3: '" + GetParam() + "' is not a routine a scenario may call; these may: ");
    EXPECT_NE(r.err.find(" readAlt "), std::string::npos) << "the list of those that may: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedCalls,
                         ::testing::Values("main", "received_string", "LoRa_UART_Interrupt_Event", "LoRa",
                                           "configure_timers", "startI2C", "function_that_does_something_with_data",
                                           "putI2C", "no_such_routine"));

TEST_F(BadInput, AnAllowedRoutineStillRunsAtItsTime) {
    std::string scenario = write("call.txt", "at 0s lidar distance 321\nat 1.5s call readLidar\nat 2s end\n");
    Outcome r = run("--scenario " + scenario);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("   1.500000000 s  scenario call readLidar\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("console  Current distance from target is 321 cm "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("no firmware function"), std::string::npos) << r.out;
}

struct TooLong {
    const char* args;
    const char* message;
};

class TooLongDurations : public BadInput, public ::testing::WithParamInterface<TooLong> {};

TEST_P(TooLongDurations, AreRefusedNotWrappedAround) {
    expect_refused(run(GetParam().args), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TooLongDurations,
    ::testing::Values(
        // Once taken as a wrapped-around count that the demonstration's 60 s end then capped.
        TooLong{"--for 1000000000s", "rover-sim: duration '1000000000s' is longer than the longest run (9000000 s)"},
        TooLong{"--for 9000000.000000000001s", "duration '9000000.000000000001s' is longer than the longest run"},
        TooLong{"--for 9000000001ms", "is longer than the longest run (9000000 s)"},
        TooLong{"--for 99999999999999999999999999ps", "is longer than the longest run (9000000 s)"}));

TEST_F(BadInput, AScenarioTimeBeyondTheLongestRunIsALineNumberedError) {
    // Once wrapped to a negative time: the run ended at 0 s.
    std::string scenario = write("late.txt", "at 0s radio boot\nat 9999999s end\n");
    expect_refused(run("--scenario " + scenario),
                   scenario + ":2: time '9999999s' is later than the longest run (9000000 s)");
}

TEST_F(BadInput, TheLongestRunIsAcceptedAndForCutsALaterEnd) {
    std::string scenario = write("longest.txt", "at 0s radio boot\nat 9000000s end\n");
    Outcome r = run("--scenario " + scenario + " --for 2.5s");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("rover-sim: rover_firmware-production, " + scenario + ",    2.500000000 s of simulated time\n", 0), 0u)
        << r.out.substr(0, 200);
    Outcome longest = run("--scenario " + write("short.txt", "at 1s end\n") + " --for 9000000s");
    ASSERT_EQ(longest.status, 0) << longest.err;
    EXPECT_NE(longest.out.find(",    1.000000000 s of simulated time\n"), std::string::npos) << "the end comes first";
}

TEST_F(BadInput, ADirectoryAsTheScenarioIsRefused) {
    // Once read as an empty scenario: the default 5 s ran.
    expect_refused(run("--scenario " + dir.string()), "rover-sim: scenario " + dir.string() + " is a directory, not a file");
}

struct BadLine {
    std::string line;
    std::string message;  // after "FILE:2: "
};

class BadLines : public BadInput, public ::testing::WithParamInterface<BadLine> {};

TEST_P(BadLines, AreRefusedWithTheirLineAndTheReason) {
    const std::string scenario = write("bad.txt", "at 0s radio boot\n" + GetParam().line + "\n");
    expect_refused(run("--scenario " + scenario), scenario + ":2: " + GetParam().message + "\n");
}

const std::string kAt1 = "at 1s ";
const std::string kFix = "at 1s gps fix 5129.3051 N 00007.6543 W ";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadLines,
    ::testing::Values(
        // A packet beyond what the module sends or takes is named as such.
        BadLine{kAt1 + "ground send " + std::string(512, 'A'),
                "'ground send " + std::string(28, 'A') + "... (524 characters)': a packet is at most 255 bytes (510 hex "
                "digits), not 256 (ground send HEX)"},
        BadLine{kAt1 + "radio bytes " + std::string(601, '0'),
                "'radio bytes " + std::string(28, '0') + "... (613 characters)': a packet is at most 255 bytes (510 hex "
                "digits), not 300 and a half (radio bytes HEX)"},
        // Numbers: finite, decimal, in range (once nan went out in the GPS sentences as "nan").
        BadLine{kFix + "nan", "'gps fix 5129.3051 N 00007.6543 W nan': altitude must be a number of metres, "
                              "-9999.9..99999.9 (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kFix + "inf", "'gps fix 5129.3051 N 00007.6543 W inf': altitude must be a number of metres, "
                              "-9999.9..99999.9 (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kFix + "1e3", "'gps fix 5129.3051 N 00007.6543 W 1e3': altitude must be a number of metres, "
                              "-9999.9..99999.9 (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kFix + "100000", "'gps fix 5129.3051 N 00007.6543 W 100000': altitude must be a number of metres, "
                                 "-9999.9..99999.9 (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kAt1 + "gps fix 9100.0000 N 00007.6543 W 1", "'gps fix 9100.0000 N 00007.6543 W 1': latitude must read "
                                                          "ddmm.mmmm (at most 9000.0000) (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kAt1 + "gps fix 5160.0000 N 00007.6543 W 1", "'gps fix 5160.0000 N 00007.6543 W 1': latitude must read "
                                                          "ddmm.mmmm (at most 9000.0000) (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kAt1 + "gps fix 5129.3051 N 18000.0001 W 1", "'gps fix 5129.3051 N 18000.0001 W 1': longitude must read "
                                                          "dddmm.mmmm (at most 18000.0000) (gps fix LAT N|S LON E|W ALT)"},
        BadLine{kAt1 + "accel nan 0 0", "'accel nan 0 0': needs three accelerations in g, each -100..100 (accel X Y Z | "
                                        "accel absent | accel present | accel stuck on|off)"},
        BadLine{kAt1 + "accel 0 -inf 0", "'accel 0 -inf 0': needs three accelerations in g, each -100..100 (accel X Y Z | "
                                         "accel absent | accel present | accel stuck on|off)"},
        BadLine{kAt1 + "accel 0 0 101", "'accel 0 0 101': needs three accelerations in g, each -100..100 (accel X Y Z | "
                                        "accel absent | accel present | accel stuck on|off)"},
        BadLine{kAt1 + "altitude nan", "'altitude nan': needs metres, -32768..32767.9375 (altitude METRES)"},
        BadLine{kAt1 + "altitude 0x10", "'altitude 0x10': needs metres, -32768..32767.9375 (altitude METRES)"},
        BadLine{kAt1 + "lidar distance 99999999999999999999999", "'lidar distance 99999999999999999999999': distance must "
                                                                "be 0..65535 cm (lidar distance CM | lidar absent | lidar "
                                                                "present | lidar stuck on|off)"},
        BadLine{"at nan radio boot", "bad time 'nan' (write e.g. 250ms, 1.5s)"},
        BadLine{"at infs radio boot", "bad time 'infs' (write e.g. 250ms, 1.5s)"},
        // A word is quoted at most 40 characters long, unprintable bytes escaped.
        BadLine{kAt1 + std::string(1000, 'x'), "unknown action '" + std::string(40, 'x') + "... (1000 characters)'"},
        BadLine{kAt1 + "fly\x1b[2J", "unknown action 'fly\\x1B[2J'"},
        // A line is at most 4096 characters.
        BadLine{kAt1 + "radio line " + std::string(5000, 'y'), "line longer than 4096 characters"}));

TEST_F(BadInput, AFileBeyondTheScenarioLimitIsRefusedWhereItPassesIt) {
    // 16 MiB of comments and one more line.
    const std::string line(1023, '#');
    {
        std::ofstream out(path("big.txt"));
        for (int i = 0; i < 16 * 1024; ++i) out << line << '\n';
        out << "at 1s radio boot\n";
    }
    expect_refused(run("--scenario " + path("big.txt")),
                   path("big.txt") + ":16385: the scenario is longer than 16777216 bytes\n");
}

TEST_F(BadInput, ADeviceOrAFifoAsTheScenarioIsRefusedAtOnce) {
    // /dev/zero never ends a line (once read into memory without bound); a FIFO without a
    // writer would hold the open for ever.
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {std::string("/dev/zero"), fifo}) {
        support::Process sim({ROVER_SIM_PATH, "--scenario", file});
        EXPECT_EQ(sim.wait(30), 2) << file;
        EXPECT_EQ(sim.err.text(), "rover-sim: scenario " + file +
                                      " is not a regular file (a FIFO, a socket or a device) (see rover-sim --help)\n");
        EXPECT_EQ(sim.out.text(), "");
    }
}

// Every output file is opened before the run: a 3000 s run that cannot write its file is
// refused at once, its timeline never printed.
TEST_F(BadInput, AnOutputFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = path("no/such/dir/out.txt");
    struct Case {
        std::string option, file, reason;
    };
    const std::vector<Case> cases = {
        {"--console", missing, "No such file or directory"},
        {"--console", "/dev/full", "not a regular file, /dev/null or a FIFO"},
        {"--console", fifo, "a FIFO with no reader"},
        {"--radio-tx", missing, "No such file or directory"},
        {"--ground", dir.string(), "it is a directory"},
        {"--vcd", dir.string(), "it is a directory"},
        {"--vcd " + path("run.vcd") + " --gtkw", missing, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option + " " + c.file);
        std::vector<std::string> argv = {ROVER_SIM_PATH, "--for", "3000s"};
        std::istringstream words(c.option);
        for (std::string w; words >> w;) argv.push_back(w);
        argv.push_back(c.file);
        support::Process sim(argv);
        EXPECT_EQ(sim.wait(30), 2);
        EXPECT_EQ(sim.err.text(), "rover-sim: cannot write " + c.file + ": " + c.reason + " (see rover-sim --help)\n");
        EXPECT_EQ(sim.out.text(), "");
    }
    // /dev/null and a FIFO with a reader take the bytes a file takes.
    Outcome file = run("--for 100ms --console " + path("console.txt"));
    ASSERT_EQ(file.status, 0) << file.err;
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    Outcome piped = run("--for 100ms --console " + fifo + " --radio-tx /dev/null");
    EXPECT_EQ(piped.status, 0) << piped.err;
    std::string through;
    char buffer[4096];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;) through.append(buffer, static_cast<std::size_t>(n));
    ::close(reader);
    EXPECT_EQ(through, read(path("console.txt")));
    EXPECT_NE(through.size(), 0u);
}

struct BadOption {
    std::string args;
    std::string line;  // the whole of stderr
};

class BadOptions : public BadInput, public ::testing::WithParamInterface<BadOption> {};

// One line naming the problem and pointing at --help (not the usage text).
TEST_P(BadOptions, AreOneLinePointingAtHelp) {
    Outcome r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, GetParam().line);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    ::testing::Values(
        BadOption{"--frob", "rover-sim: unknown argument '--frob' (see rover-sim --help)\n"},
        BadOption{"--" + std::string(100, 'z'),
                  "rover-sim: unknown argument '--" + std::string(38, 'z') + "... (102 characters)' (see rover-sim --help)\n"},
        BadOption{"--for", "rover-sim: --for needs a value (a duration such as 5s) (see rover-sim --help)\n"},
        BadOption{"--for --all", "rover-sim: --for needs a value (a duration such as 5s) (see rover-sim --help)\n"},
        BadOption{"--for nan", "rover-sim: bad duration 'nan' (write e.g. 5s, 250ms, 1.5s, 100us) (see rover-sim --help)\n"},
        BadOption{"--for infs", "rover-sim: bad duration 'infs' (write e.g. 5s, 250ms, 1.5s, 100us) (see rover-sim --help)\n"},
        BadOption{"--interactive --speed nan", "rover-sim: bad speed 'nan' (a number from 0 to 1e+06) (see rover-sim --help)\n"},
        BadOption{"--interactive --speed inf", "rover-sim: bad speed 'inf' (a number from 0 to 1e+06) (see rover-sim --help)\n"},
        BadOption{"--vcd-timescale 1fs --vcd x.vcd", "rover-sim: unknown timescale '1fs' (1ps, 1ns or 1us) (see rover-sim --help)\n"},
        BadOption{"--link release",
                  "rover-sim: unknown firmware build 'rover_firmware' / 'release' (--firmware rover_firmware, "
                  "rover_firmware_two; --link production, debug) (see rover-sim --help)\n"}));

}  // namespace
