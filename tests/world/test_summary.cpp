// The end-of-run summary as rover-sim prints it, built from the board's and the chip's records:
// ground commands and their fate on the air, position reports, and the faults of the run
// (an access the chip does not model, two lines of a motor high, a lost radio byte).
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "support/addresses.h"
#include "world/summary.h"

namespace {

using support::kMillisecond;
using support::kSecond;

TEST(RunSummary, CountsCommandsByTheirFateAndTheReportsReceived) {
    // AF before the module listens is lost on the air; D3 and AF afterwards are delivered.
    auto r = support::scripted(
        "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
        "at 10ms ground send AF\n"
        "at 50ms radio boot\n"
        "at 2s ground send D3\n"
        "at 4s ground send AF\n");
    r.run_until(8 * kSecond);
    const sim::RunSummary s = sim::summarize(*r);
    EXPECT_EQ(s.commands_sent, 3);
    EXPECT_EQ(s.commands_delivered, 2);
    EXPECT_EQ(s.commands_lost, 1);
    EXPECT_EQ(s.reports, 1);
    EXPECT_TRUE(s.faults.empty());
    EXPECT_EQ(sim::format_summary(s),
              "summary: 3 ground commands sent (2 delivered to the rover, 1 lost on the air); 1 position reports "
              "received at the ground station\nfaults seen: none\n");
}

// Each kind of fault is one line with its simulated time.
TEST(RunSummary, ListsAnUnmappedAccessAndAMotorWithBothLinesHigh) {
    sim::Rover rover{sim::host_engine};
    rover.run_until(100 * kMillisecond);
    rover.chip.read32(0xBF8FF000);          // nothing of the chip lives there
    rover.chip.write32(support::reg::kLate + support::reg::kSet, 0xC0);  // RE6, RE7: motor A both ways
    rover.run_until(200 * kMillisecond);
    const sim::RunSummary s = sim::summarize(rover);
    ASSERT_EQ(s.faults.size(), 2u) << sim::format_summary(s);
    EXPECT_EQ(s.faults[0], "   0.100000000 s motor A both lines high") << s.faults[0];
    EXPECT_EQ(s.faults[1], "   0.100000000 s read of an unmapped address at 0x1F8FF000") << s.faults[1];
    const std::string text = sim::format_summary(s);
    EXPECT_NE(text.find("faults seen: 2\n  " + s.faults[0] + "\n  " + s.faults[1] + "\n"), std::string::npos) << text;
    ASSERT_EQ(rover.chip.faults.all().size(), 1u);
    EXPECT_FALSE(rover.chip.faults.all()[0].write);
}

}  // namespace
