// rover-sim as a user runs it: arguments, scenario files, the timeline on stdout, the trace
// files and the exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/rover_sim_run.h"


namespace {

using support::Outcome;

// Adds nothing to the base, but gives these tests their own suite name and the two parameterised
// fixtures below a common parent.
class RoverSim : public support::RoverSimRun {};

TEST_F(RoverSim, EveryBuildWritesItsStartUpLinesToTheConsoleFile) {
    // Compared byte for byte, so the mix of "\n\r" and "\r\n" is part of what is expected.
    const std::string start =
        "Configure UART Complete \n\rSetup Devices Complete\n\rConfigure I2C Complete\n\r"
        "\n\rvoid configure_interrupts()\r\nconfigure_timer_2()\r\nconfigure_timer_4()\r\nconfigure_timer_3()"
        "\r\nconfigure_timer_5()";
    for (const char* variant : {"rover_firmware", "rover_firmware_two"}) {
        for (const char* link : {"production", "debug"}) {
            // Each of the four combinations gets its own file, such as rover_firmware-debug.txt,
            // so no check can read what an earlier run left behind.
            std::string console = path(std::string(variant) + "-" + link + ".txt");
            Outcome r = run(std::string("--firmware ") + variant + " --link " + link + " --for 2s --console " + console);
            ASSERT_EQ(r.status, 0) << r.err;
            // Only the beginning is compared; what follows is free. If the file is too short,
            // substr returns what there is and the comparison fails without throwing.
            EXPECT_EQ(read(console).substr(0, start.size()), start) << variant << " " << link;
            EXPECT_NE(r.out.find("console  Configure UART Complete"), std::string::npos);
        }
    }
}

TEST_F(RoverSim, AScenarioFileDrivesTheRoverAndItsTracesAreWritten) {
    // The full-line comment and the one trailing the D1 action are there on purpose: the run
    // succeeds only if the parser accepts both.
    std::string scenario = write("d1.txt",
                                 "# a ground command\n"
                                 "at 0s radio boot\n"
                                 "at 1s ground send D1   # drive forward\n"
                                 "at 4s end\n");
    Outcome r = run("--firmware rover_firmware_two --scenario " + scenario + " --radio-tx " + path("radio.bin") +
                " --ground " + path("ground.txt") + " --vcd " + path("pins.vcd"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("radio    radio -> rover: radio_rx  D1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("console  [LoRa -> PIC32]:\tradio_rx  D1"), std::string::npos);
    EXPECT_NE(r.out.find("motors   forward"), std::string::npos);
    EXPECT_NE(r.out.find("motors   off"), std::string::npos);
    EXPECT_NE(r.out.find("ground   ground -> air: D1"), std::string::npos);
    EXPECT_NE(r.out.find("faults seen: none"), std::string::npos);
    // The whole stream is compared, so one command too many, too few or out of order fails. "radio
    // rx 0" is expected twice.
    EXPECT_EQ(read(path("radio.bin")), "mac pause\r\nradio set pwr 20\r\nradio set wdt 0\r\nradio rx 0\r\nradio rx 0\r\n");
    // The ground file holds what the ground station receives. The D1 it sends appears on the
    // timeline but not here.
    EXPECT_EQ(read(path("ground.txt")), "") << "the rover transmitted nothing";
    std::string vcd = read(path("pins.vcd"));
    EXPECT_NE(vcd.find("$timescale 1ps $end"), std::string::npos);
    for (const char* pin : {"RE6", "RE7", "RB4", "RF0", "RE4", "RE3", "RE5", "RB3", "RE0", "RE1", "RF1", "RB6", "RB7",
                            "RB9", "RD0", "RD1"}) {
        // In a VCD file a variable's declaration closes with its name and " $end". Anchoring the
        // pin between "_" and " $end" keeps a longer name from passing for it.
        EXPECT_NE(vcd.find(std::string("_") + pin + " $end"), std::string::npos) << pin;
    }
}

TEST_F(RoverSim, TheBuiltInDemonstrationShowsTheWholeStory) {
    // With no --scenario, the program plays its built-in demonstration.
    Outcome r = run("--ground " + path("ground.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    // Each text is looked for on its own in the whole output, so their order is not checked here.
    // "35313239" is the hex form of "5129", the start of the transmitted position.
    for (const char* story : {"radio -> rover: RoverLink", "LoRa configuration complete", "radio_rx  D1", "motors   forward",
                              "radio_rx  D2", "Current distance from target is 80 cm", "motors   left", "radio_rx  D3",
                              "radio_rx  AF", "radio tx 35313239", "ground <- air", "(\"5129.3051N00007.6543W\")",
                              "radio_rx  A5", "faults seen: none"}) {
        EXPECT_NE(r.out.find(story), std::string::npos) << story;
    }
    // The newline requires the packet to end its line; the reception time in front is left open.
    EXPECT_NE(read(path("ground.txt")).find("353132392E333035314E30303030372E3635343357\n"), std::string::npos);
}

// The largest resident set of one rover-sim run, in kilobytes (its output thrown away).
long peak_kilobytes(const std::vector<std::string>& args) {
    // The program's path goes first because it serves as the child's argv[0].
    std::vector<std::string> all{ROVER_SIM_PATH};
    all.insert(all.end(), args.begin(), args.end());
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Redirects descriptor 1 only, so error messages still show. The mode is 0 because an existing
    // file is opened and none is created.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    // The measure is of rover-sim's own memory: the child runs without the sanitizer's quarantine.
    const support::ChildExit exit = support::run_child(all, &files);
    posix_spawn_file_actions_destroy(&files);
    return exit.status == 0 ? exit.peak_kilobytes : -1;
}

// Ten idle hours with every trace on: what used to pile up (GPS lines, servo frames, pin
// changes, the timeline behind a console line left open) is written out or dropped as the run
// goes.
TEST_F(RoverSim, TenIdleHoursTakeNoMoreMemoryThanOne) {
    // The scenario has no end action, so --for alone sets the length and both runs share the same
    // file.
    std::string scenario = write("idle.txt", "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\n");
    // Sending the traces to /dev/null keeps the work of producing them in the measurement without
    // filling the disk.
    auto peak = [&](const char* hours) {
        return peak_kilobytes({"--scenario", scenario, "--for", hours, "--all", "--vcd", "/dev/null", "--console",
                               "/dev/null", "--radio-tx", "/dev/null"});
    };
    // The one-hour run is the yardstick: fixed costs such as code and start-up buffers are in both
    // figures, so only growth over time sets them apart.
    long one = peak("3600s");
    long ten = peak("36000s");
    ASSERT_GT(one, 0);
    ASSERT_GT(ten, 0);
    // Allows a fifth more, in whole kilobytes: 10000 KB for one hour permits 12000 KB for ten.
    // Steady growth of more than about 2.3% of the starting size per hour breaks the limit.
    EXPECT_LE(ten, one + one / 5) << "one hour: " << one << " KB, ten hours: " << ten << " KB";
}

// A command line as it is handed to run(), and a piece of text that stderr must contain.
struct BadArgs {
    const char* args;
    const char* message;
};

class RoverSimArguments : public RoverSim, public ::testing::WithParamInterface<BadArgs> {};

// The empty stdout shows that the arguments are refused before any timeline is printed.
TEST_P(RoverSimArguments, AreRejectedWithAClearMessageAndStatus2) {
    Outcome r = run(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// A bare number is no duration: "5" lacks its unit. A bad --link value gives the same message as a
// bad --firmware value.
INSTANTIATE_TEST_SUITE_P(Cases, RoverSimArguments,
                         ::testing::Values(BadArgs{"--for 5", "bad duration '5'"}, BadArgs{"--for -1s", "bad duration"},
                                           BadArgs{"--for", "--for needs a value"},
                                           BadArgs{"--firmware rover_firmware_three", "unknown firmware build"},
                                           BadArgs{"--link release", "unknown firmware build"},
                                           BadArgs{"--fast", "unknown argument '--fast'"},
                                           BadArgs{"--scenario /nonexistent/file", "cannot read scenario"}));

// One faulty scenario line and a piece of the message it must produce.
struct BadLine {
    const char* line;
    const char* message;
};

class ScenarioLines : public RoverSim, public ::testing::WithParamInterface<BadLine> {};

TEST_P(ScenarioLines, AMalformedLineIsRejectedBeforeTheRunWithItsLineNumber) {
    std::string scenario = write("bad.txt", std::string("at 0s radio boot\n# fine so far\n") + GetParam().line + "\n");
    Outcome r = run("--scenario " + scenario);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(scenario + ":3: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "nothing ran";
}

// Several cases sit right beside a valid form: "D" is half a pair, "0D 0A" splits the bytes into
// two words, and 512.3051 has three digits before the point where ddmm needs four.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioLines,
    ::testing::Values(BadLine{"radio boot", "expected 'at TIME ACTION'"}, BadLine{"at 2 radio boot", "bad time '2'"},
                      BadLine{"at 1s fly away", "unknown action 'fly'"}, BadLine{"at 1s radio dance", "unknown 'radio' action"},
                      BadLine{"at 1s ground send D", "hex digit pairs"}, BadLine{"at 1s ground send XY", "hex digit pairs"},
                      BadLine{"at 1s radio silent maybe", "on or off"}, BadLine{"at 1s radio bytes 0", "hex digit pairs"},
                      BadLine{"at 1s radio bytes", "hex digit pairs"}, BadLine{"at 1s radio bytes 0D 0A", "hex digit pairs"}, BadLine{"at 1s lidar distance -5", "0..65535"},
                      BadLine{"at 1s gps fix 512.3051 N 00007.6543 W 41.7", "ddmm.mmmm"},
                      BadLine{"at 1s gps fix 5129.3051 X 00007.6543 W 41.7", "N or S"},
                      BadLine{"at 1s end now", "takes no argument"}, BadLine{"at 1s call 9lives", "function name"}));

}  // namespace
