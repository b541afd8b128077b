// A scenario's firmware call on the emulator ends with the run: a routine still busy when
// --for's time comes is cut short there, and the run reports exactly that time.
#include <string>

#include "emu_guard.h"
#include "support/rover_sim_run.h"

namespace {

using support::Outcome;

class RoverSimEmuCall : public support::RoverSimRun {};

TEST_F(RoverSimEmuCall, ACallStillRunningWhenTheRunEndsIsCutShortThere) {
    REQUIRE_EMULATED_IMAGES();
    // A busy range finder keeps readLidar polling for its 25 ms time-out, past the run's end.
    std::string scenario = write("call.txt", "at 0s lidar stuck on\nat 1s call readLidar\n");
    Outcome r = run("--engine emu --scenario " + scenario + " --for 1.01s");
    ASSERT_EQ(r.status, 0) << r.err;
    // The run ends at --for's time (the emulator stops at the instruction that reaches it),
    // not at the routine's 25 ms time-out.
    EXPECT_NE(r.out.find(",    1.0100000"), std::string::npos) << r.out.substr(0, r.out.find('\n'));
    EXPECT_NE(r.out.find(" s of simulated time, emulated image\n"), std::string::npos);
    EXPECT_NE(r.out.find("   1.0100000"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" s  scenario call readLidar cut short by the end of the run\n"), std::string::npos) << r.out;
    // Given the time, the same call returns (its time-out is 25 ms) and the run goes on.
    Outcome whole = run("--engine emu --scenario " + scenario + " --for 1.1s");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(whole.out.find("scenario call readLidar\n"), std::string::npos) << whole.out;
    EXPECT_EQ(whole.out.find("cut short"), std::string::npos) << whole.out;
}

}  // namespace
