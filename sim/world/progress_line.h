// The progress line of a long run, on a terminal: simulated time reached, speed (simulated
// seconds per wall second) and what remains, redrawn in place on standard error at most a few
// times a second. Silent when standard error is not a terminal (a pipe, a file, CI), so logs
// hold only what the run printed.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "chip/time.h"

namespace sim {

class ProgressLine {
public:
    // `until`: where the run stops, if known. `out` is shown on only if it is a terminal
    // (`force` shows it anyway).
    explicit ProgressLine(std::optional<Time> until, std::FILE* out = stderr, bool force = false);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool shown() const { return shown_; }
    // The run has reached `now`; redraws when the last drawing is old enough.
    void update(Time now);
    // Wipes the line (before other output goes to the same terminal, and at the end).
    void clear();

    // The text of the line at `now`, `wall_seconds` into the run.
    static std::string text(Time now, double wall_seconds, Time start, std::optional<Time> until);

private:
    std::optional<Time> until_;
    std::FILE* out_;
    bool shown_;
    bool drawn_ = false;
    std::optional<Time> start_;
    std::chrono::steady_clock::time_point wall_start_, last_draw_;
};

}  // namespace sim
