// Handing a rover's timeline to its reader in the whole run's order, as the run goes.
#include "timeline_stream.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "rover.h"

namespace sim {

namespace {
constexpr Time kEnd = std::numeric_limits<Time>::max();
}  // namespace

TimelineStream::TimelineStream(Rover& rover, Sink sink, Filter keep)
    : rover_(rover), sink_(std::move(sink)), keep_(std::move(keep)) {}

TimelineStream::~TimelineStream() {
    if (held_) std::fclose(held_);
}

void TimelineStream::take() { pass(rover_.timeline_settled_until(), rover_.open_console_line().value_or(kEnd)); }

void TimelineStream::finish() {
    rover_.servo.finish_report();
    pass(kEnd, kEnd);
}

// The entries at `settled` or before, in order, taken out of the timeline; the others go back
// in the order they were entered, ahead of the entries to come.
std::vector<TimelineEntry> TimelineStream::take_settled(Time settled) {
    std::vector<TimelineEntry> taken, kept;
    for (const auto& e : rover_.timeline.entries()) {
        if (e.time > settled) {
            kept.push_back(e);
        } else if (!keep_ || keep_(e)) {
            taken.push_back(e);
        }
    }
    std::stable_sort(taken.begin(), taken.end(),
                     [](const TimelineEntry& a, const TimelineEntry& b) { return a.time < b.time; });
    rover_.timeline.clear();
    for (auto& e : kept) rover_.timeline.add(e.time, std::move(e.source), std::move(e.text), std::move(e.facts));
    return taken;
}

// The waiting entries and the settled ones merge in time order (the waiting first at equal
// times: they were entered earlier). Only an open console line's entry can come later with
// an earlier time, and it will carry `floor` or later: what lies at `floor` or before goes to
// the sink, the rest waits, behind whatever waits already. The settled entries that are not
// taken in this merge lie after every waiting one, but for the console line just closed,
// which lies at or before `floor`.
void TimelineStream::pass(Time settled, Time floor) {
    std::vector<TimelineEntry> settled_entries = take_settled(settled);
    std::size_t next = 0;
    for (;;) {
        const TimelineEntry* waiting = front();
        bool from_settled = next < settled_entries.size() && (!waiting || settled_entries[next].time < waiting->time);
        const TimelineEntry* e = from_settled ? &settled_entries[next] : waiting;
        if (!e || e->time > floor) break;
        sink_(*e);
        if (from_settled) {
            ++next;
        } else {
            pop_front();
        }
    }
    for (; next < settled_entries.size(); ++next) hold(settled_entries[next]);
}

namespace {
void put(std::FILE* f, const void* bytes, std::size_t size) {
    if (std::fwrite(bytes, 1, size, f) != size) throw std::runtime_error("cannot write the timeline's waiting entries");
}
void put_text(std::FILE* f, const std::string& s) {
    auto size = static_cast<std::uint32_t>(s.size());
    put(f, &size, sizeof size);
    put(f, s.data(), s.size());
}
void get(std::FILE* f, void* bytes, std::size_t size) {
    if (std::fread(bytes, 1, size, f) != size) throw std::runtime_error("cannot read the timeline's waiting entries");
}
std::string get_text(std::FILE* f) {
    std::uint32_t size = 0;
    get(f, &size, sizeof size);
    std::string s(size, '\0');
    get(f, s.data(), size);
    return s;
}
void put_facts(std::FILE* f, const TimelineFacts& facts) {
    put(f, &facts.what, sizeof facts.what);
    if (facts.what == TimelineFacts::What::none) return;
    put(f, &facts.motion, sizeof facts.motion);
    put(f, &facts.motor, sizeof facts.motor);
    put(f, &facts.width, sizeof facts.width);
    put(f, &facts.other_width, sizeof facts.other_width);
    put(f, &facts.period, sizeof facts.period);
    put_text(f, std::string(facts.bytes.begin(), facts.bytes.end()));
    put_text(f, facts.host);
    put_text(f, facts.line);
    put(f, &facts.injected, sizeof facts.injected);
    put_text(f, facts.code);
    put_text(f, facts.channel);
}
TimelineFacts get_facts(std::FILE* f) {
    TimelineFacts facts;
    get(f, &facts.what, sizeof facts.what);
    if (facts.what == TimelineFacts::What::none) return facts;
    get(f, &facts.motion, sizeof facts.motion);
    get(f, &facts.motor, sizeof facts.motor);
    get(f, &facts.width, sizeof facts.width);
    get(f, &facts.other_width, sizeof facts.other_width);
    get(f, &facts.period, sizeof facts.period);
    const std::string bytes = get_text(f);
    facts.bytes.assign(bytes.begin(), bytes.end());
    facts.host = get_text(f);
    facts.line = get_text(f);
    get(f, &facts.injected, sizeof facts.injected);
    facts.code = get_text(f);
    facts.channel = get_text(f);
    return facts;
}
}  // namespace

void TimelineStream::hold(const TimelineEntry& e) {
    if (!held_) {
        held_ = std::tmpfile();
        if (!held_) throw std::runtime_error("cannot create a temporary file for the timeline's waiting entries");
    }
    std::fseek(held_, write_at_, SEEK_SET);
    put(held_, &e.time, sizeof e.time);
    put_text(held_, e.source);
    put_text(held_, e.text);
    put_facts(held_, e.facts);
    write_at_ = std::ftell(held_);
    ++held_count_;
}

const TimelineEntry* TimelineStream::front() {
    if (front_) return &*front_;
    if (held_count_ == 0) return nullptr;
    std::fseek(held_, read_at_, SEEK_SET);
    TimelineEntry e{};
    get(held_, &e.time, sizeof e.time);
    e.source = get_text(held_);
    e.text = get_text(held_);
    e.facts = get_facts(held_);
    read_at_ = std::ftell(held_);
    front_ = std::move(e);
    return &*front_;
}

void TimelineStream::pop_front() {
    front_.reset();
    if (--held_count_ == 0) read_at_ = write_at_ = 0;  // empty: the file is written from its start again
}

}  // namespace sim
