// Value-change dump of pin levels.
#include "vcd.h"

#include "chip/scheduler.h"

namespace sim {
namespace {
// Short identifier codes of VCD: printable characters from '!'.
std::string code_of(int i) {
    // Base 94 with the lowest digit first: 0 gives "!", 93 gives "~", and 94 gives "!" followed by
    // a double quote. The loop body runs at least once so that 0 still gets a character.
    std::string code;
    do {
        code.push_back(static_cast<char>('!' + i % 94));
        i /= 94;
    } while (i > 0);
    return code;
}
}  // namespace

// A pin's position in this list is its index in the recorder, and so decides its identifier code
// in the dump.
std::vector<PinName> VcdRecorder::rover_pins() {
    return {{Port::E, 6}, {Port::E, 7}, {Port::B, 4}, {Port::F, 0}, {Port::E, 4}, {Port::E, 3},
            {Port::E, 5}, {Port::B, 3}, {Port::E, 0}, {Port::E, 1}, {Port::F, 1}, {Port::B, 6},
            {Port::B, 7}, {Port::B, 9}, {Port::D, 0}, {Port::D, 1}};
}

// Samples the starting levels before subscribing, so later changes build on them. The callback
// holds this, so the recorder must stay at the same address for as long as ports can call it.
VcdRecorder::VcdRecorder(Ports& ports, const Scheduler& sched, std::vector<PinName> pins)
    : sched_(sched), pins_(std::move(pins)) {
    for (const auto& p : pins_) {
        bool level = ports.pin(p.port, p.bit);
        initial_.push_back(level);
        level_.push_back(level);
    }
    ports.observe([this](Port port, std::uint32_t before, std::uint32_t after) {
        std::uint32_t changed = before ^ after;
        if (!changed) return;
        // One port update may flip several pins; each recorded pin gets its own Change, all with
        // the same time.
        for (std::size_t i = 0; i < pins_.size(); ++i) {
            if (pins_[i].port != port || !((changed >> pins_[i].bit) & 1u)) continue;
            bool level = (after >> pins_[i].bit) & 1u;
            level_[i] = level;
            changes_.push_back(Change{sched_.now(), static_cast<int>(i), level});
        }
    });
}

void VcdRecorder::write_header(std::ostream& out) const {
    out << "$date simulated $end\n$version rover-sim $end\n$timescale 1ps $end\n";
    out << "$scope module rover $end\n";
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        out << "$var wire 1 " << code_of(static_cast<int>(i)) << ' ' << pins_[i].name() << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // Uses the levels sampled at construction, not the current ones, so the header is right even
    // when written after changes have been recorded.
    for (std::size_t i = 0; i < pins_.size(); ++i) out << (initial_[i] ? '1' : '0') << code_of(static_cast<int>(i)) << '\n';
    out << "$end\n";
}

namespace {
// The changes after a last time stamp `current`, each new time stamped once.
template <typename Changes>
Time write_changes_after(std::ostream& out, const Changes& changes, Time current) {
    for (const auto& c : changes) {
        // The caller's stamp counts as already written. Starting from 0, changes at time 0 get no
        // stamp and fall under the header's "#0".
        if (c.time != current) {
            out << '#' << c.time << '\n';
            current = c.time;
        }
        out << (c.level ? '1' : '0') << code_of(c.pin) << '\n';
    }
    return current;
}
}  // namespace

// Writes in batches to keep memory bounded: the recorded changes are dropped once written, and
// written_until_ keeps a time shared by two batches from being stamped twice. The header must come
// first.
void VcdRecorder::write_changes(std::ostream& out) {
    written_until_ = write_changes_after(out, changes_, written_until_);
    changes_.clear();
}

void VcdRecorder::write_end(std::ostream& out, Time end) const {
    // Extends the dump to the end of the run, after the last batch; an end equal to the last stamp
    // adds nothing.
    if (end > written_until_) out << '#' << end << '\n';
}

// Writes the whole dump in one go and keeps the changes. It is an alternative to write_changes,
// after which the changes already written would be absent here.
void VcdRecorder::write(std::ostream& out, Time end) const {
    write_header(out);
    Time current = write_changes_after(out, changes_, 0);
    if (end > current) out << '#' << end << '\n';
}

}  // namespace sim
