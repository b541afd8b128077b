// rover-soak as a user runs it: its summary line and exit status, refused arguments, and a
// memory that stays flat however many hours the soak runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/child_process.h"

#ifndef ROVER_SOAK_PATH
#error "ROVER_SOAK_PATH must name the rover-soak binary"
#endif


namespace {

// Each test starts the built program as a child process through soak(), which gathers exit status,
// both output streams and peak memory into one Outcome, and then judges only that. Passing runs
// are checked by fixed pieces of the printed text and, for a seed range, by comparing it with
// separate single-seed runs. Refusals are table-driven: a parameterised test takes each argument
// list with the text its error must contain. The tests share no state, so each one pays for its
// own child runs.
struct Outcome {
    int status;
    std::string out;
    std::string err;
    long peak_kilobytes;
};

// Runs rover-soak with `args`; its stdout and stderr, exit status and largest resident set.
Outcome soak(const std::vector<std::string>& args) {
    // The program path has to come first, since run_child() uses element 0 both as the file to
    // start and as the child's argv[0].
    std::vector<std::string> all{ROVER_SOAK_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // Temporary files rather than pipes: run_child() waits for the child to end before anything is
    // read, and a child filling a pipe nobody reads would block for ever.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&files, fileno(err), 2);
    const support::ChildExit exit = support::run_child(all, &files);
    posix_spawn_file_actions_destroy(&files);
    // A child ended by a signal still has a peak in ChildExit, but its status is -1; the peak is
    // then dropped to -1 too, so no figure from a broken run gets compared.
    Outcome o{exit.status, "", "", exit.status >= 0 ? exit.peak_kilobytes : -1};
    auto slurp = [](std::FILE* f) {
        std::string s;
        // The child wrote through a duplicate of this descriptor and so moved the shared file
        // offset to the end; without the rewind the read would find nothing.
        std::rewind(f);
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
        return s;
    };
    o.out = slurp(out);
    // In a sanitizer build the stack-switching note would otherwise break the tests that expect an
    // empty or exactly shaped stderr.
    o.err = support::without_sanitizer_notes(slurp(err));
    return o;
}

TEST(RoverSoak, PrintsItsSummaryLineAndExitsZeroOnAPassingSoak) {
    Outcome o = soak({"--hours", "0.05", "--seed", "2", "--firmware", "rover_firmware_two"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // rfind(text, 0) == 0 means "starts with". The prefix stops just before the counts, which this
    // test leaves open.
    EXPECT_EQ(o.out.rfind("rover-soak: 0.050 h, rover_firmware_two-production on host, seed 2: commands ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find(" reports, "), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(" faults, 0 violations\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n  wall time "), std::string::npos) << o.out;
    EXPECT_EQ(o.err, "");
}

// A range of seeds in parallel: each seed's summary line, in seed order, as its own run prints
// it; then the total of the eight.
TEST(RoverSoak, ASeedRangeInParallelPrintsEachSeedsLineAsItsOwnRunAndTheTotal) {
    Outcome range = soak({"--hours", "0.05", "--seeds", "1-8", "--jobs", "4"});
    ASSERT_EQ(range.status, 0) << range.out << range.err;
    EXPECT_EQ(range.err, "");
    std::vector<std::string> lines;
    // Only text ended by a newline becomes a line: "a\nb\n" gives "a" and "b", and an unterminated
    // tail would be left out of the count below.
    for (std::size_t at = 0, end; (end = range.out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(range.out.substr(at, end - at));
    // An ASSERT, because the checks below index lines[0] to lines[9].
    ASSERT_EQ(lines.size(), 10u) << range.out;  // eight seeds, the total, the wall time
    long long sent = 0, reports = 0;
    for (int seed = 1; seed <= 8; ++seed) {
        Outcome one = soak({"--hours", "0.05", "--seed", std::to_string(seed)});
        ASSERT_EQ(one.status, 0) << one.out;
        // Only the first line is compared; the wall time after it differs from run to run.
        EXPECT_EQ(lines[seed - 1], one.out.substr(0, one.out.find('\n'))) << "seed " << seed;
        long long s = 0, r = 0;
        // The %*d fields are read but not stored and do not count in sscanf's result, so 2 means
        // that both the sent and the reports figures were found.
        ASSERT_EQ(std::sscanf(lines[seed - 1].c_str() + lines[seed - 1].find("commands "), "commands %lld sent / %*d delivered / "
                                                                                            "%*d obeyed, %lld reports",
                              &s, &r),
                  2)
            << lines[seed - 1];
        sent += s;
        reports += r;
    }
    // 0.400 h is the sum over the range, 8 runs of 0.05 h, and the sent count must equal the sum
    // gathered from the eight lines.
    EXPECT_EQ(lines[8].rfind("rover-soak: seeds 1-8, 8 runs, 0.400 h: commands " + std::to_string(sent) + " sent / ", 0), 0u)
        << lines[8];
    // The leading ", " keeps a sum of 12 from matching inside 112.
    EXPECT_NE(lines[8].find(", " + std::to_string(reports) + " reports, "), std::string::npos) << lines[8];
    EXPECT_NE(lines[8].find(" 0 violations; every seed passed"), std::string::npos) << lines[8];
    EXPECT_EQ(lines[9].rfind("  wall time ", 0), 0u);
}

// The whole soak's memory: what the devices record (timeline, console and radio bytes, servo
// frames, motions, the ground station's packets) is taken out at every pause.
TEST(RoverSoak, TenTimesTheHoursTakeNoMoreMemory) {
    Outcome one = soak({"--hours", "0.5", "--seed", "4"});
    // Same seed and default build as the short run, so the length is the only argument that
    // differs.
    Outcome ten = soak({"--hours", "5", "--seed", "4"});
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(ten.status, 0) << ten.out;
    ASSERT_GT(one.peak_kilobytes, 0);
    // Allows a fifth on top of the short run, in whole kilobytes: a peak of 20000 KB permits 24000
    // KB. Memory growing with the hours would go well past that. run_child() turns
    // AddressSanitizer's quarantine off, so freed blocks it would hold back do not count here.
    EXPECT_LE(ten.peak_kilobytes, one.peak_kilobytes + one.peak_kilobytes / 5)
        << "0.5 h: " << one.peak_kilobytes << " KB, 5 h: " << ten.peak_kilobytes << " KB";
}

// One refused command line; `message` is a part of the expected error, not the whole line.
struct BadArgs {
    std::vector<std::string> args;
    std::string message;
};

class RoverSoakArguments : public ::testing::TestWithParam<BadArgs> {};

// One line naming the problem and pointing at --help, nothing run.
TEST_P(RoverSoakArguments, AreRefusedWithStatus2) {
    Outcome o = soak(GetParam().args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind("rover-soak: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
    // The distance from the hint's first occurrence to the end of stderr must be the hint's own
    // length, so nothing may follow it.
    EXPECT_EQ(o.err.size() - o.err.find(" (see rover-soak --help)\n"), std::string(" (see rover-soak --help)\n").size())
        << o.err;
    EXPECT_EQ(o.out, "");
}

// Rows about other options pass a valid --hours 1, so that a missing duration is not what gets
// refused. Several values sit just past a limit: 2501 hours against 2500, and
// 18446744073709551616, one above the largest 64-bit seed. Others are forms the C library's number
// parsers accept, such as "nan", "inf", "1e2", " 7" and "-3", and which must be refused here. In
// "--hours --seed 3" the next option must not be taken as the value. The 200-character engine name
// must come back as its first 40 characters and its length.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoverSoakArguments,
    ::testing::Values(BadArgs{{}, "--hours is needed"}, BadArgs{{"--hours", "0"}, "bad number of hours '0'"},
                      BadArgs{{"--hours", "two"}, "bad number of hours 'two'"},
                      BadArgs{{"--hours", "2501"}, "at most 2500"}, BadArgs{{"--hours"}, "--hours needs a value"},
                      BadArgs{{"--hours", "1", "--seed", "-3"}, "bad seed '-3'"},
                      BadArgs{{"--hours", "1", "--engine", "gpu"}, "unknown engine 'gpu'"},
                      BadArgs{{"--hours", "1", "--firmware", "rover_firmware_three"}, "unknown firmware build"},
                      BadArgs{{"--hours", "1", "--trace", "9-3"}, "bad --trace '9-3'"},
                      BadArgs{{"--hours", "1", "--fast", "yes"}, "unknown argument '--fast'"},
                      BadArgs{{"--hours", "1", "--seeds", "8-1"}, "bad --seeds '8-1'"},
                      BadArgs{{"--hours", "1", "--seeds", "1-x"}, "bad --seeds '1-x'"},
                      BadArgs{{"--hours", "1", "--seeds", "1-4", "--jobs", "0"}, "bad --jobs '0'"},
                      BadArgs{{"--hours", "1", "--seeds", "1-4", "--seed", "2"}, "not with --seed or --trace"},
                      // Once "--frob needs a value"; once 18446744073709551615 without a word.
                      BadArgs{{"--hours", "1", "--frob"}, "unknown argument '--frob'"},
                      BadArgs{{"--hours", "1", "--seed", "99999999999999999999999"},
                              "seed '99999999999999999999999' is too large (a whole number, 0 to 18446744073709551615)"},
                      BadArgs{{"--hours", "1", "--seed", "18446744073709551616"}, "is too large"},
                      BadArgs{{"--hours", "1", "--seed", "1e3"}, "bad seed '1e3'"},
                      BadArgs{{"--hours", "1", "--seed", " 7"}, "bad seed ' 7'"},
                      BadArgs{{"--hours", "nan"}, "bad number of hours 'nan'"},
                      BadArgs{{"--hours", "inf"}, "bad number of hours 'inf'"},
                      BadArgs{{"--hours", "1e2"}, "bad number of hours '1e2'"},
                      BadArgs{{"--hours", "--seed", "3"}, "--hours needs a value"},
                      BadArgs{{"--hours", "1", "--trace", "nan-5"}, "bad --trace 'nan-5'"},
                      BadArgs{{"--hours", "1", "--engine", std::string(200, 'e')},
                              "unknown engine '" + std::string(40, 'e') + "... (200 characters)'"}));

}  // namespace
