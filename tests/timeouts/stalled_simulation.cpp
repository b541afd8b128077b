// A simulation that stalls as a timer model that never reaches its period match does: an
// event that schedules itself again at the same simulated time, for ever, so the run never
// gets to the time it was asked for. It stalls only when ROVER_TIMEOUT_PROBE=stall (the test
// TimeOuts.AStalledSimulationFailsByItsTimeOutWithItsName sets it); in the suite's own run it
// is skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/fixtures.h"

namespace {

using support::kMillisecond;
using support::kSecond;

// The model's event: due again at once.
struct Stall {
    sim::Scheduler* sched;
    void operator()() const { sched->after(0, Stall{sched}); }
};

TEST(TimeOutProbe, AStalledSimulationRunsForEver) {
    const char* mode = std::getenv("ROVER_TIMEOUT_PROBE");
    if (mode == nullptr || std::string(mode) != "stall") {
        GTEST_SKIP() << "stalls only when TimeOuts.AStalledSimulationFailsByItsTimeOutWithItsName asks it to";
    }
    // The last resort should ctest not stop it: SIGALRM ends the process, which ctest then
    // reports as a crash, not as a time-out.
    ::alarm(15);
    auto r = support::scripted("at 0s radio boot\n");
    r->chip.sched.after(500 * kMillisecond, Stall{&r->chip.sched});
    r.run_until(2 * kSecond);
    ADD_FAILURE() << "the stalled run ended at " << sim::format_time(r->now()) << " s";
}

}  // namespace
