// Hands a rover's timeline to a reader as a long run goes, in the order of the whole run's
// timeline sorted by time (equal times in the order they were entered), so the reader prints
// it at once and nothing piles up. Called at the run's pauses and once after it.
// Only a console line can be entered long after its time (it is stamped with its last byte
// and entered when its end comes): while one is open, the entries after its last byte wait
// in a temporary file, in order, until its place among them is known.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "board/timeline.h"

namespace sim {

class Rover;

class TimelineStream {
public:
    using Sink = std::function<void(const TimelineEntry&)>;
    using Filter = std::function<bool(const TimelineEntry&)>;

    // `keep` (may be empty: all) chooses the entries the reader wants; the others are dropped.
    TimelineStream(Rover& rover, Sink sink, Filter keep = {});
    ~TimelineStream();
    TimelineStream(const TimelineStream&) = delete;
    TimelineStream& operator=(const TimelineStream&) = delete;

    // At a pause of the run: every entry whose place is settled goes to the sink.
    void take();
    // After the run (Rover::run_until has closed any open console line): everything left,
    // the servo summary's undecided changes included.
    void finish();

private:
    void pass(Time settled, Time floor);
    std::vector<TimelineEntry> take_settled(Time settled);
    // The waiting entries: a queue in a temporary file.
    void hold(const TimelineEntry& e);
    const TimelineEntry* front();
    void pop_front();

    Rover& rover_;
    Sink sink_;
    Filter keep_;
    std::FILE* held_ = nullptr;
    long read_at_ = 0, write_at_ = 0;
    std::uint64_t held_count_ = 0;
    std::optional<TimelineEntry> front_;
};

}  // namespace sim
