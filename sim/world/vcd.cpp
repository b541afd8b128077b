// Value-change dump of the rover's pins, serial lines and I2C bus.
#include "vcd.h"

#include <algorithm>
#include <stdexcept>

#include "board/serial_line.h"
#include "board/serial_mux.h"
#include "chip/uart.h"
#include "world/rover.h"

namespace sim {
namespace {
// Short identifier codes of VCD: printable characters from '!'.
std::string code_of(int i) {
    // Writes i in base 94, least significant digit first, so distinct signal indices give distinct
    // codes: 0 gives "!", 93 gives "~", and 94 gives "!" followed by a double quote. The do-while
    // matters for 0, which would otherwise give an empty code.
    std::string code;
    do {
        code.push_back(static_cast<char>('!' + i % 94));
        i /= 94;
    } while (i > 0);
    return code;
}
}  // namespace

// Compares against the strings vcd_timescale_name prints, so parsing and printing can't drift
// apart. The match is exact; anything else, such as "1 ns" or "1NS", gives nullopt. A new
// enumerator has to be added to this list too.
std::optional<VcdTimescale> vcd_timescale_named(const std::string& name) {
    for (auto ts : {VcdTimescale::Picosecond, VcdTimescale::Nanosecond, VcdTimescale::Microsecond}) {
        if (name == vcd_timescale_name(ts)) return ts;
    }
    return std::nullopt;
}

const char* vcd_timescale_name(VcdTimescale ts) {
    switch (ts) {
    case VcdTimescale::Picosecond: return "1ps";
    case VcdTimescale::Nanosecond: return "1ns";
    case VcdTimescale::Microsecond: return "1us";
    }
    // Reached only for a value outside the enumerators. It agrees with the fallback in
    // vcd_timescale_unit, so the printed timescale and the divisor still match.
    return "1ps";
}

Time vcd_timescale_unit(VcdTimescale ts) {
    switch (ts) {
    case VcdTimescale::Picosecond: return kPicosecond;
    case VcdTimescale::Nanosecond: return kNanosecond;
    case VcdTimescale::Microsecond: return kMicrosecond;
    }
    return kPicosecond;
}

std::vector<PinName> VcdRecorder::rover_pins() {
    return {{Port::E, 6, "motor_A_forward", "motors"},    {Port::E, 7, "motor_A_backward", "motors"},
            {Port::B, 4, "motor_B_forward", "motors"},    {Port::F, 0, "motor_B_backward", "motors"},
            {Port::E, 4, "motor_C_forward", "motors"},    {Port::E, 3, "motor_C_backward", "motors"},
            {Port::E, 5, "motor_D_forward", "motors"},    {Port::B, 3, "motor_D_backward", "motors"},
            {Port::E, 0, "c1_output", "outputs"},         {Port::E, 1, "c2_output", "outputs"},
            {Port::F, 1, "status", "outputs"},            {Port::B, 6, "mux_select_low", "multiplexer"},
            {Port::B, 7, "mux_select_high", "multiplexer"}, {Port::B, 9, "gps_power", "multiplexer"},
            {Port::D, 0, "mux_enable_n", "multiplexer"},  {Port::D, 1, "servo_pulse", "servo"}};
}

VcdRecorder::VcdRecorder(Ports& ports, const Scheduler& sched, std::vector<PinName> pins, VcdTimescale timescale)
    : ports_(ports), sched_(sched), timescale_(timescale), unit_(vcd_timescale_unit(timescale)), pins_(std::move(pins)) {
    // Pins are added before any other signal, so signal i is pins_[i]. pins_changed uses the pin's
    // index as its signal number and depends on this.
    for (const auto& p : pins_) add_signal(p.scope, p.name(), static_cast<char>(ports.level(p.port, p.bit)));
    ports.observe_levels([this](Port port, std::uint32_t changed) { pins_changed(port, changed); });
}

// `changed` has one bit per pin of the port. With Port::E and 0x40, only bit 6 is set, so of the
// rover's pins just motor_A_forward is looked up. The new level is read back from Ports, since the
// mask says only that something changed.
void VcdRecorder::pins_changed(Port port, std::uint32_t changed) {
    for (std::size_t i = 0; i < pins_.size(); ++i) {
        if (pins_[i].port != port || !((changed >> pins_[i].bit) & 1u)) continue;
        change(sched_.now(), static_cast<int>(i), static_cast<char>(ports_.level(port, pins_[i].bit)));
    }
    // A transmit pin: its UART takes it (idle high, frames to come) or leaves it to the port.
    for (const TxPin& t : tx_pins_) {
        if (t.pin.port != port || !((changed >> t.pin.bit) & 1u)) continue;
        // cut and not change, because a frame's bits are recorded ahead of time when it starts. If
        // the pin changes hands in mid-frame, the bits still ahead have to go.
        cut(t.signal, sched_.now(), static_cast<char>(ports_.level(port, t.pin.bit)));
    }
}

VcdRecorder::VcdRecorder(Rover& rover, VcdTimescale timescale)
    : VcdRecorder(rover.chip.ports, rover.chip.sched, rover_pins(), timescale) {
    // The delegated constructor has already added the pins. U1TX is given no pin, so it idles high
    // whatever the port does, while U2TX and U6TX follow theirs when the transmitter is off.
    watch_uart_tx(rover.chip.uart1, "console", "U1TX");
    watch_uart_tx(rover.chip.uart2, "radio", "U2TX", kU2TxPin);
    watch_line(rover.radio.line(), "radio", "U2RX");
    watch_mux_output(rover.mux, {&rover.ble1.line(), &rover.ble2.line(), &rover.ble3.line(), &rover.gps.line()},
                     "multiplexer", "U6RX");
    watch_uart_tx(rover.chip.uart6, "multiplexer", "U6TX", kU6TxPin);
    watch_i2c(rover.chip.i2c4, "i2c", "SCL4", "SDA4");
}

VcdRecorder::~VcdRecorder() {
    // The callbacks hold `this`, so each must be removed before the recorder goes. It also means
    // the watched objects have to outlive the recorder, which keeps plain pointers to them.
    for (Uart* u : uarts_) u->tx_watcher = {};
    for (SerialLine* l : lines_) l->set_watcher({});
    if (mux_) mux_->on_routing = nullptr;
    if (i2c_) i2c_->on_event = nullptr;
}

int VcdRecorder::add_signal(const std::string& scope, const std::string& name, char level) {
    // The header lists every signal ahead of the first change, so a later one would have no
    // definition in the dump.
    if (header_written_) throw std::logic_error("VCD signal " + name + " added after the header was written");
    signals_.push_back(Signal{scope, name});
    initial_.push_back(level);
    tail_.push_back(level);
    written_.push_back(level);
    // The index returned here addresses signals_, initial_, tail_ and written_ alike and is the
    // number code_of encodes, so the four vectors must grow together and never be reordered.
    return static_cast<int>(signals_.size()) - 1;
}

void VcdRecorder::change(Time t, int signal, char level) {
    // Repeated levels are dropped against the last recorded level, not the level at time t. Calls
    // for one signal must therefore come in time order, or follow a cut; different signals may
    // interleave freely, as write_until sorts them.
    if (tail_[signal] == level) return;
    tail_[signal] = level;
    changes_.push_back(Change{t, signal, level});
}

// Records all ten bits at once: start, eight data bits, stop. If `from` falls inside bit 3, bits 0
// to 2 are skipped, bit 3 is recorded at `from`, and bits 4 to 9 at their own starts.
void VcdRecorder::draw_frame(int signal, const SerialFrame& frame, Time from) {
    for (int k = 0; k < 10; ++k) {
        Time ends = k == 9 ? frame.end : frame.bit_start(k + 1);
        // A bit ending exactly at `from` is skipped too, since the next one begins there.
        if (ends <= from) continue;
        change(std::max(frame.bit_start(k), from), signal, frame.bit_level(k));
    }
}

void VcdRecorder::cut(int signal, Time t, char level) {
    changes_.erase(std::remove_if(changes_.begin(), changes_.end(),
                                  [&](const Change& c) { return c.signal == signal && c.time >= t; }),
                   changes_.end());
    // Recomputes the level the line had just before t: the last change still held for this signal
    // or, if none is left, the level already written out. Without this, a dropped stop bit would
    // leave tail_ at '1', and a cut to '1' during a low bit would be discarded as no change,
    // leaving the line low.
    tail_[signal] = written_[signal];
    for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
        if (it->signal == signal) {
            tail_[signal] = it->level;
            break;
        }
    }
    change(t, signal, level);
}

void VcdRecorder::watch_uart_tx(Uart& uart, const std::string& scope, const std::string& name,
                                std::optional<PinId> pin) {
    // Evaluated anew at each cut, not once at registration, because the transmitter may have been
    // switched on or off since. Without a pin the answer is '1'.
    auto idle = [this, &uart, pin] {
        return pin && !uart.drives_tx_pin() ? static_cast<char>(ports_.level(pin->port, pin->bit)) : '1';
    };
    int s = add_signal(scope, name, idle());
    uart.tx_watcher = SerialWatcher{[this, s](const SerialFrame& f) { draw_frame(s, f, f.start); },
                                    [this, s, idle](Time t) { cut(s, t, idle()); }};
    // Lets pins_changed update this signal when the port reports the pin, which no serial frame
    // would do.
    if (pin) tx_pins_.push_back(TxPin{*pin, s});
    uarts_.push_back(&uart);
}

void VcdRecorder::watch_line(SerialLine& line, const std::string& scope, const std::string& name) {
    int s = add_signal(scope, name, '1');
    line.set_watcher(SerialWatcher{[this, s](const SerialFrame& f) { draw_frame(s, f, f.start); },
                                   [this, s](Time t) { cut(s, t, '1'); }});
    lines_.push_back(&line);
}

void VcdRecorder::watch_mux_output(SerialMux& mux, const std::array<SerialLine*, 4>& lines, const std::string& scope,
                                   const std::string& name) {
    mux_output_.signal = add_signal(scope, name, '1');
    // Takes over the routing already in force, so frames show even if the multiplexer is never
    // switched again.
    if (auto d = mux.connected()) mux_output_.connected = static_cast<int>(*d);
    for (int d = 0; d < 4; ++d) {
        // All four lines are watched, connected or not, and each callback carries its device index
        // d by value.
        lines[d]->set_watcher(SerialWatcher{[this, d](const SerialFrame& f) { mux_frame(d, f); },
                                            [this, d](Time t) { mux_cut(d, t); }});
        lines_.push_back(lines[d]);
    }
    mux.on_routing = [this](std::optional<SerialMux::Device> d) {
        mux_routed(d ? std::optional<int>(static_cast<int>(*d)) : std::nullopt);
    };
    mux_ = &mux;
}

void VcdRecorder::mux_frame(int device, const SerialFrame& frame) {
    // Kept even for a device that isn't connected, so that mux_routed can draw the rest of the
    // frame if the multiplexer switches to it midway.
    mux_output_.frames[device] = frame;
    if (mux_output_.connected == device) draw_frame(mux_output_.signal, frame, frame.start);
}

void VcdRecorder::mux_cut(int device, Time t) {
    // Forgetting the frame keeps a later switch to this device from drawing bits that were never
    // sent.
    mux_output_.frames[device].reset();
    if (mux_output_.connected == device) cut(mux_output_.signal, t, '1');
}

void VcdRecorder::mux_routed(std::optional<int> device) {
    // The pin follows the newly connected line from now on: what is left of its frame on the
    // wire, or idle.
    const Time now = sched_.now();
    mux_output_.connected = device;
    // Drops what was drawn ahead for the previous device. If the new line is low at this moment,
    // draw_frame then adds a '0' at the same time; write_until keeps the last level per time
    // stamp, so the '1' recorded here leaves no glitch in the dump.
    cut(mux_output_.signal, now, '1');
    if (!device) return;
    const auto& frame = mux_output_.frames[*device];
    if (frame && frame->start <= now && now < frame->end) draw_frame(mux_output_.signal, *frame, now);
}

void VcdRecorder::watch_i2c(I2cMaster& i2c, const std::string& scope, const std::string& scl,
                            const std::string& sda) {
    int c = add_signal(scope, scl, '1');
    int d = add_signal(scope, sda, '1');
    i2c.on_event = [this, c, d](const I2cMaster::TraceEntry& e, Time began) { i2c_event(c, d, e, began); };
    i2c_ = &i2c;
}

void VcdRecorder::i2c_event(int scl, int sda, const I2cMaster::TraceEntry& event, Time began) {
    using Kind = I2cMaster::TraceEntry::Kind;
    const int cells = event.kind == Kind::Write ? I2cMaster::kWritePeriods
                      : event.kind == Kind::Read ? I2cMaster::kReadPeriods
                                                 : 1;
    // The event's duration is shared equally among its bit cells. Drawing a write fills cells 0 to
    // 8 and a read cells 0 to 7, so the period constants have to agree with those loops.
    const Time period = (event.time - began) / cells;
    // One bit cell from `at`: SDA set while SCL is low, then the clock pulse.
    auto bit = [&](Time at, bool level) {
        // Dropped by change when the previous cell already left SCL low. SDA may move only after
        // this, since an SDA edge under a high clock means start or stop.
        change(at, scl, false);
        change(at + period / 4, sda, level);
        change(at + period / 2, scl, true);
        change(at + period, scl, false);
    };
    switch (event.kind) {
    case Kind::Start:
    case Kind::RepeatedStart:
        // SDA falls while SCL is high; from a held clock (a repeated start) both are released
        // first.
        if (tail_[scl] != '1') {
            change(began + period / 4, sda, true);
            change(began + period / 2, scl, true);
        } else {
            change(began, sda, true);
        }
        change(began + period * 3 / 4, sda, false);
        change(began + period, scl, false);
        break;
    case Kind::Stop:
        // SDA rises while SCL is high.
        change(began, scl, false);
        // SDA is pulled low under the low clock so that there is an edge to show at 3T/4. Both
        // lines end high, which sends the next start down the idle branch.
        change(began + period / 4, sda, false);
        change(began + period / 2, scl, true);
        change(began + period * 3 / 4, sda, true);
        break;
    case Kind::Write:
        // Eight data bits, most significant first, then the device's acknowledge (low).
        for (int k = 0; k < 8; ++k) bit(began + k * period, (event.byte >> (7 - k)) & 1u);
        bit(began + 8 * period, !event.ack);
        break;
    case Kind::Read:
        for (int k = 0; k < 8; ++k) bit(began + k * period, (event.byte >> (7 - k)) & 1u);
        break;
    // The ninth clock of a read arrives as an event of its own with one cell; a refused
    // acknowledge leaves SDA high.
    case Kind::AckSent: bit(began, !event.ack); break;
    }
}

void VcdRecorder::write_header(std::ostream& out) {
    header_written_ = true;
    out << "$date simulated $end\n$version rover-sim $end\n$timescale " << vcd_timescale_name(timescale_) << " $end\n";
    out << "$scope module rover $end\n";
    // Each scope once, in the order its first signal was added.
    std::vector<std::string> scopes;
    for (const auto& s : signals_) {
        if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
    }
    for (const auto& scope : scopes) {
        out << "$scope module " << scope << " $end\n";
        // Goes through all signals for each scope, because a scope's signals needn't be adjacent:
        // U6RX joins "multiplexer" long after its pins. The code still comes from the overall
        // index i.
        for (std::size_t i = 0; i < signals_.size(); ++i) {
            if (signals_[i].scope != scope) continue;
            out << "$var wire 1 " << code_of(static_cast<int>(i)) << ' ' << signals_[i].name << " $end\n";
        }
        out << "$upscope $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    // These are the levels at registration, not the current ones. written_ began with the same
    // values, so the first changes written are compared with what is printed here.
    for (std::size_t i = 0; i < signals_.size(); ++i) out << initial_[i] << code_of(static_cast<int>(i)) << '\n';
    out << "$end\n";
}

void VcdRecorder::write_until(std::ostream& out, Time last_time, Time stamp_limit) {
    // Frame bits are recorded ahead of time and I2C bits after the fact, so the list isn't in time
    // order. The sort must be stable: of several changes at the same time, the one recorded last
    // has to win.
    std::stable_sort(changes_.begin(), changes_.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
    // Both conditions hold up to some time and fail from then on, as stamp never decreases with
    // time, so a binary search on the sorted list is valid.
    auto last = std::partition_point(changes_.begin(), changes_.end(), [&](const Change& c) {
        return c.time <= last_time && stamp(c.time) < stamp_limit;
    });
    // Each time stamp once, with each signal's last level in it, where that differs from the
    // level written before (at a coarse timescale a pulse shorter than a unit vanishes).
    std::vector<int> touched;
    std::vector<char> last_level(signals_.size(), 0);  // 0: no change in this time stamp
    for (auto group = changes_.begin(); group != last;) {
        const Time at = stamp(group->time);
        auto end = group;
        for (; end != last && stamp(end->time) == at; ++end) {
            if (!last_level[end->signal]) touched.push_back(end->signal);
            last_level[end->signal] = end->level;
        }
        // True when an earlier call, or the header's #0, already wrote this time stamp; its
        // changes then follow without a second '#' line.
        bool stamped = at == written_stamp_;
        for (int s : touched) {
            const char level = last_level[s];
            last_level[s] = 0;
            // At 1 ns, a rise at 1600 ps and a fall at 2300 ps both round to stamp 2. The last
            // level is '0', the same as written before, so neither a change nor a time stamp is
            // printed.
            if (level == written_[s]) continue;
            if (!stamped) {
                out << '#' << at << '\n';
                written_stamp_ = at;
                stamped = true;
            }
            written_[s] = level;
            out << level << code_of(s) << '\n';
        }
        touched.clear();
        group = end;
    }
    // From here on written_ is the only record of these levels, and cut falls back on it.
    changes_.erase(changes_.begin(), last);
}

void VcdRecorder::write_changes(std::ostream& out) {
    // Nothing before the start of an I2C event still running can come any more; before that
    // start (or now), a time stamp is complete once the next one has begun.
    Time horizon = sched_.now();
    if (i2c_) horizon = std::min(horizon, i2c_->event_began());
    // The stamp holding the horizon is left out, as more changes may still round into it. At 1 ns
    // with the horizon at 5400 ps, a change at 4499 ps (stamp 4) is written, while one at 4600 ps
    // (stamp 5) waits.
    write_until(out, horizon, stamp(horizon));
}

void VcdRecorder::write_end(std::ostream& out, Time end) {
    // With kNever as the limit, the last time stamp is written as well: the run is over and
    // nothing can join it.
    write_until(out, end, kNever);
    changes_.clear();  // frame bits after the end of the run
    // A closing time stamp makes the dump last until `end` even if the lines were quiet before it.
    // It is skipped when that stamp has already been written.
    if (stamp(end) > written_stamp_) {
        out << '#' << stamp(end) << '\n';
        written_stamp_ = stamp(end);
    }
}

void VcdRecorder::write(std::ostream& out, Time end) {
    write_header(out);
    write_end(out, end);
}

}  // namespace sim
