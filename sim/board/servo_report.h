// The servo's width changes as a reader of the timeline wants them: a repeating alternation
// between two widths (the flight mode's, where the width flips every frame or two) becomes one
// line where it starts and one where it stops; every other change is a line of its own, as
// the servo reports it when nothing is summarised ("servo 1.497600 ms").
//
// An alternation is a run of at least kChangesToStart changes that go back and forth between
// the same two widths, each within kLongestRun frames of the one before. Its start line is
// stamped with its first change and names the two widths and the frame period; its stop line
// is stamped with its last change (the falling edge of the first pulse of the width the servo
// then kept) and names that width. A change can only be told apart once the frames after it
// are known, so the lines are entered up to kLongestRun frames late, stamped with their own
// times: undecided_since() says how far back they can lie. Fed by the servo at each falling
// edge (in whatever context changes the pin).
#pragma once

#include <optional>
#include <vector>

#include "board/timeline.h"
#include "chip/time.h"

namespace sim {

class ServoReport {
public:
    // Frames of one width that an alternation holds at most before it counts as stopped.
    static constexpr int kLongestRun = 5;
    // Changes back and forth that make an alternation.
    static constexpr std::size_t kChangesToStart = 4;

    explicit ServoReport(Timeline& timeline) : timeline_(timeline) {}

    // One complete pulse: its falling edge `at`, its width, and the frame period (rise to rise
    // of the last two pulses) if there have been two.
    void frame(Time at, Time width, std::optional<Time> period);
    // The run is over: the changes still undecided are entered as they are. An alternation
    // still going on gets no stop line.
    void finish();
    // Every line still to come carries this time or a later one; nullopt: nothing is held.
    std::optional<Time> undecided_since() const;

private:
    struct Change {
        Time at;
        Time width;
    };
    void change(Time at, Time width, std::optional<Time> period);
    void held_too_long();
    void enter_changes(std::size_t count);
    void stop();

    Timeline& timeline_;
    std::optional<Time> width_;  // width of the last pulse
    int run_ = 0;                // pulses of that width since it began, counted to kLongestRun + 1
    std::vector<Change> pending_;  // changes back and forth that may start an alternation
    bool alternating_ = false;
    Time widths_[2] = {0, 0};  // the alternation's two widths
    Time last_change_ = 0;     // the alternation's latest change
};

}  // namespace sim
