// A range of soaks in parallel processes, their summary lines in seed order and their total.
#include "seed_range.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace soak {

namespace {

// What a child reports after its output, on a line of its own that the parent takes off:
// the counts the total adds up.
constexpr const char* kCounts = "\ncounts ";

// The seven numbers travel as text in this order: run_child prints them, report scans them back,
// and the three places must stay in step. Simulated time is in picoseconds, hence the division by
// 1e12 and 3600 for the hours in the total.
struct Counts {
    long long simulated_ps = 0, sent = 0, delivered = 0, obeyed = 0, reports = 0, faults = 0, violations = 0;
};

// One seed from start to printing. `fd` is 0 or more only while the child's pipe is open, which is
// how the main loop picks the runs to poll; `out` grows until the pipe ends, and `done` lets the
// run be printed.
struct SeedRun {
    std::uint64_t seed = 0;
    pid_t pid = -1;
    int fd = -1;
    std::string out;
    bool done = false;
    int status = -1;  // exit status, or -signal
};

// A pipe may take only part of the text, so each round goes on from what was accepted; a call
// interrupted by a signal is repeated.
bool write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The child: one soak, its result as format_result writes it, then the counts.
[[noreturn]] void run_child(Config config, std::uint64_t seed, int fd) {
    config.seed = seed;
    int status = 0;
    std::string out;
    try {
        const Result r = run_soak(config);
        const auto& c = r.checked;
        // Seven numbers of at most 20 characters, six spaces, the newline and the closing zero
        // make 148 bytes at most.
        char counts[256];
        std::snprintf(counts, sizeof counts, "%lld %lld %lld %lld %lld %lld %lld\n", static_cast<long long>(r.simulated),
                      static_cast<long long>(r.commands_sent), static_cast<long long>(c.delivered),
                      static_cast<long long>(c.obeyed), static_cast<long long>(c.reports),
                      static_cast<long long>(r.faults_injected), static_cast<long long>(c.violation_count));
        // The marker goes in without its leading newline: the one that ends format_result's text
        // serves instead, and the parent's search needs it there.
        out = format_result(config, r) + (kCounts + 1) + counts;
        status = r.passed() ? 0 : 1;
    } catch (const std::exception& e) {
        out = std::string("rover-soak: seed ") + std::to_string(seed) + ": " + e.what() + "\n";
        // Keeps a soak that threw, or whose output could not be written, apart from 1, a soak with
        // violations.
        status = 3;
    }
    // _exit runs no exit handlers and flushes no stdio buffers, which here are copies of the
    // parent's.
    _exit(write_all(fd, out) ? status : 3);
}

bool start(const Config& config, SeedRun& run) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return false;
    // Empties the parent's buffers before they are copied, so the child cannot print the same text
    // again.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        run_child(config, run.seed, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    // The parent has closed its write end by now, and before any later fork, so no sibling
    // inherits it. The pipe therefore ends when this child does.
    run.pid = pid;
    run.fd = pipe_fds[0];
    return true;
}

// Reads what `run` has written; at its end, waits for it.
void take_output(SeedRun& run) {
    char buffer[4096];
    // One read per call: poll has reported this pipe ready, while a second read could block and
    // hold up the other children.
    const ssize_t n = ::read(run.fd, buffer, sizeof buffer);
    if (n > 0) {
        run.out.append(buffer, static_cast<std::size_t>(n));
        return;
    }
    if (n < 0 && errno == EINTR) return;
    ::close(run.fd);
    run.fd = -1;
    int status = 0;
    // The pipe has ended, so the child is at its exit and this wait is short. It also reaps the
    // process.
    while (::waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit codes are 0 or more, so a negative value can stand for a signal: a child killed by
    // signal 9 gives -9.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
    run.done = true;
}

// The seed's lines as a run with --seed prints its summary: the first line and any violation;
// its counts added to `total`. False when the seed did not pass.
bool report(const SeedRun& run, Counts& total) {
    // The last match is taken, because the counts follow everything else the child writes.
    const auto at = run.out.rfind(kCounts);
    Counts c;
    const bool counted =
        at != std::string::npos && std::sscanf(run.out.c_str() + at + 1, "counts %lld %lld %lld %lld %lld %lld %lld",
                                               &c.simulated_ps, &c.sent, &c.delivered, &c.obeyed, &c.reports, &c.faults,
                                               &c.violations) == 7;
    // Keeps the newline that ends the result and drops the counts line after it.
    std::istringstream lines(counted ? run.out.substr(0, at + 1) : run.out);
    bool first = true;
    for (std::string line; std::getline(lines, line); first = false) {
        // Without counts the text is an error message or a cut-off result, so all of it is shown.
        if (first || line.rfind("  violation: ", 0) == 0 || line.rfind("  ... and ", 0) == 0 || !counted) {
            std::printf("%s\n", line.c_str());
        }
    }
    if (!counted) {
        if (run.status < 0) {
            std::printf("rover-soak: seed %" PRIu64 ": ended by signal %d\n", run.seed, -run.status);
        } else if (run.out.empty()) {
            std::printf("rover-soak: seed %" PRIu64 ": ended without a result (exit status %d)\n", run.seed, run.status);
        }
        return false;
    }
    total.simulated_ps += c.simulated_ps;
    total.sent += c.sent;
    total.delivered += c.delivered;
    total.obeyed += c.obeyed;
    total.reports += c.reports;
    total.faults += c.faults;
    total.violations += c.violations;
    // A seed with violations has still added its counts to the total; only its status makes it
    // fail.
    return run.status == 0;
}

}  // namespace

// Keeps up to `jobs` children running and prints their results in seed order, whatever order they
// end in: if seed 3 ends before seed 1, its text waits in its SeedRun. Needs first <= last and
// jobs >= 1, which main's option parsing ensures.
int run_seed_range(Config config, std::uint64_t first, std::uint64_t last, int jobs) {
    std::vector<SeedRun> runs;
    // Ends on equality after the push: with `last` at UINT64_MAX a test of s <= last would hold
    // forever, as ++s wraps to 0.
    for (std::uint64_t s = first;; ++s) {
        runs.push_back({});
        runs.back().seed = s;
        if (s == last) break;
    }
    Counts total;
    std::vector<std::uint64_t> failed;
    std::size_t next_start = 0, next_print = 0;
    int running = 0;
    while (next_print < runs.size()) {
        while (running < jobs && next_start < runs.size()) {
            if (!start(config, runs[next_start])) {
                std::fprintf(stderr, "rover-soak: cannot start the soak of seed %" PRIu64 "\n", runs[next_start].seed);
                // Marked done though it never ran, or the printing below would wait for it without
                // end.
                runs[next_start].done = true;
            } else {
                ++running;
            }
            ++next_start;
        }
        std::vector<pollfd> fds;
        // Pointers into `runs` stay valid because the vector no longer grows once the loop above
        // has filled it.
        std::vector<SeedRun*> polled;
        for (auto& r : runs) {
            if (r.fd >= 0) {
                fds.push_back({r.fd, POLLIN, 0});
                polled.push_back(&r);
            }
        }
        // With no pipe open, poll would wait forever, so it is skipped and the printing goes on.
        // An interrupted poll just leads to another round.
        if (!fds.empty() && ::poll(fds.data(), fds.size(), -1) > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                // Any event counts, not only POLLIN: a closed pipe may show as POLLHUP alone, and
                // take_output has to see that end.
                if (fds[i].revents == 0) continue;
                take_output(*polled[i]);
                if (polled[i]->done) --running;
            }
        }
        // Stops at the first seed still running, which is what keeps the output in order.
        for (; next_print < runs.size() && runs[next_print].done; ++next_print) {
            if (!report(runs[next_print], total)) failed.push_back(runs[next_print].seed);
            std::fflush(stdout);
        }
    }
    std::printf("rover-soak: seeds %" PRIu64 "-%" PRIu64 ", %zu runs, %.3f h: commands %lld sent / %lld delivered / %lld "
                "obeyed, %lld reports, %lld faults, %lld violations; ",
                first, last, runs.size(), static_cast<double>(total.simulated_ps) / 1e12 / 3600.0, total.sent,
                total.delivered, total.obeyed, total.reports, total.faults, total.violations);
    if (failed.empty()) {
        std::printf("every seed passed\n");
    } else {
        std::printf("%zu failed:", failed.size());
        for (auto s : failed) std::printf(" %" PRIu64, s);
        std::printf("\n");
    }
    return failed.empty() ? 0 : 1;
}

}  // namespace soak
