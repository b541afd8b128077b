// The progress line: one line of standard error, redrawn with a carriage return.
#include "progress_line.h"

#include <unistd.h>

#include "duration.h"

namespace sim {
namespace {
// Redraws a status line in place while a simulation runs and erases it on request. The first
// update() only records the simulated and wall-clock start; later ones, spaced by this interval,
// have text() work out speed and remaining time from that start. Without a terminal or force,
// update() does nothing.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

// Whole seconds are cut, not rounded, from a minute up: 3725.9 gives "1h02m05s".
std::string seconds(double s) {
    char buffer[32];
    if (s >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%dh%02dm%02ds", static_cast<int>(s / 3600), static_cast<int>(s / 60) % 60,
                      static_cast<int>(s) % 60);
    } else if (s >= 60) {
        std::snprintf(buffer, sizeof buffer, "%dm%02ds", static_cast<int>(s / 60), static_cast<int>(s) % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.1fs", s);
    }
    return buffer;
}
}  // namespace

ProgressLine::ProgressLine(std::optional<Time> until, std::FILE* out, bool force)
    : until_(until), out_(out), shown_(force || ::isatty(::fileno(out))) {}

std::string ProgressLine::text(Time now, double wall_seconds, Time start, std::optional<Time> until) {
    const double simulated = to_seconds(now - start);
    // The average since the start, not the current pace: 30 s simulated in 10 s of wall time is
    // 3.00x, so 60 s left take about 20.0s. Zero also suppresses the estimate below, which divides
    // by it.
    const double speed = wall_seconds > 0 ? simulated / wall_seconds : 0;
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.2fx", speed);
    std::string line = "simulated " + seconds(to_seconds(now)) + ", speed " + buffer;
    if (until) {
        const double left = to_seconds(std::max<Time>(0, *until - now));
        line += ", remaining " + seconds(left) + " simulated";
        if (speed > 0) line += " (about " + seconds(left / speed) + " wall)";
    }
    return line;
}

void ProgressLine::update(Time now) {
    if (!shown_) return;
    auto wall = std::chrono::steady_clock::now();
    if (!start_) {
        start_ = now;
        wall_start_ = wall;
        last_draw_ = wall;
        return;
    }
    if (wall - last_draw_ < kRedrawEvery) return;
    last_draw_ = wall;
    std::string line = text(now, std::chrono::duration<double>(wall - wall_start_).count(), *start_, until_);
    // Erasing to the line's end keeps a shorter text from leaving remains of a longer one.
    std::fprintf(out_, "\r\033[K%s", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void ProgressLine::clear() {
    if (!drawn_) return;
    std::fputs("\r\033[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace sim
