// Inputs rover-sim refuses before anything runs: scenario calls of firmware code that is not a
// routine meant to be called, durations beyond the longest run the simulated clock holds, and a
// directory named as the scenario. Each gives one line on stderr, nothing on stdout, status 2.
#include <algorithm>
#include <string>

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

}  // namespace
