// LoRa radio module model: command lines from UART2, answers on its serial line, receive
// windows and transmissions in simulated time. Runs in scheduler callbacks and in the
// world's forwarding of the chip's UART2 bytes.
#include "radio_module.h"
#include "util/text.h"

#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace sim {
namespace {

// Plays the radio module's side of the serial link and of the air. Host bytes gather into a line,
// the line is parsed into an action, and the action runs if the module's state allows it.
// Receiving and transmitting then continue as scheduler events, while the air reports packets that
// begin, end or are cut short. These paths share the state, the lock flag and the event ids, and
// the ways out of an operation pass through one cancel routine that resets them together. Answers
// to the host go through a single function that silence can mute, while injected output bypasses
// it.
constexpr std::uint32_t kMaxWindowSymbols = 65535;
constexpr int kMinPower = 2, kMaxPower = 20;  // dBm, 915 MHz variant

// Splits at single spaces, so a doubled space yields an empty word: "radio  rx 0" has four words
// and matches no command.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (true) {
        std::size_t space = line.find(' ', pos);
        // With no space left the length is huge and substr clamps it to the end of the line.
        words.push_back(line.substr(pos, space - pos));
        if (space == std::string_view::npos) break;
        pos = space + 1;
    }
    return words;
}

// Decimal digits only (an optional '-' where allowed), the whole word.
std::optional<std::int64_t> parse_decimal(std::string_view word, bool allow_negative) {
    // Eleven characters hold a sign and ten digits, enough for 4294967295 and far from overflowing
    // the 64-bit value.
    if (word.empty() || word.size() > 11) return std::nullopt;
    std::size_t first = (allow_negative && word[0] == '-') ? 1 : 0;
    if (first == word.size()) return std::nullopt;
    for (std::size_t i = first; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    auto result = std::from_chars(word.data(), word.data() + word.size(), value);
    if (result.ec != std::errc{} || result.ptr != word.data() + word.size()) return std::nullopt;
    return value;
}

// The comparison is made in 64 bits, so 4294967296 is refused rather than wrapping to 0.
std::optional<std::uint32_t> parse_unsigned(std::string_view word, std::uint32_t max) {
    auto v = parse_decimal(word, false);
    if (!v || *v > max) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

// The line as the timeline shows it: control bytes as \xNN.
std::string printable(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // A plain char may be signed; without the cast, bytes from 0x80 up could become negative
        // and index outside the digit table.
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kDigits[b >> 4];
            out += kDigits[b & 0xF];
        }
    }
    return out;
}

// One "radio set" parameter into `radio`, `power` (dBm) or `watchdog` (ms); false when the
// parameter or its value is not accepted.
bool parse_setting(std::string_view what, std::string_view value, LoraSettings& radio, int& power,
                   std::uint32_t& watchdog) {
    // Each branch assigns its output after its checks have passed, so a refused value leaves the
    // caller's variables as they were.
    if (what == "pwr") {
        auto v = parse_decimal(value, true);
        if (!v || *v < kMinPower || *v > kMaxPower) return false;
        power = static_cast<int>(*v);
        return true;
    }
    if (what == "wdt") {
        // The full 32-bit range is accepted; 0 switches the watchdog off, since both operations
        // arm it only for a value above 0.
        auto v = parse_unsigned(value, 0xFFFFFFFFu);
        if (!v) return false;
        watchdog = *v;
        return true;
    }
    if (what == "sf") {
        // The value repeats the name, as in "sf7" to "sf12"; a bare "7" is refused.
        if (value.size() < 3 || value.substr(0, 2) != "sf") return false;
        auto v = parse_unsigned(value.substr(2), 12);
        if (!v || *v < 7) return false;
        radio.spreading_factor = static_cast<int>(*v);
        return true;
    }
    if (what == "bw") {
        auto v = parse_unsigned(value, 500);
        if (!v || (*v != 125 && *v != 250 && *v != 500)) return false;
        // The host speaks kHz and the settings hold Hz: "125" is stored as 125000.
        radio.bandwidth_hz = static_cast<std::int64_t>(*v) * 1000;
        return true;
    }
    if (what == "cr") {
        if (value.size() != 3 || value.substr(0, 2) != "4/" || value[2] < '5' || value[2] > '8') return false;
        // Stores the part above 4, so "4/5" becomes 1 and "4/8" becomes 4; radio_get adds the 4
        // back.
        radio.coding_rate = value[2] - '4';
        return true;
    }
    if (what == "prlen") {
        auto v = parse_unsigned(value, 65535);
        if (!v) return false;
        radio.preamble_symbols = static_cast<int>(*v);
        return true;
    }
    if (what == "crc") {
        if (value != "on" && value != "off") return false;
        radio.crc = value == "on";
        return true;
    }
    return false;
}

// A timeline entry's facts: a line between the module and its host, or an event of the module.
TimelineFacts line_facts(const std::string& host, TimelineFacts::What what, std::string line, bool injected) {
    TimelineFacts f;
    f.what = what;
    f.host = host;
    f.line = std::move(line);
    f.injected = injected;
    return f;
}

TimelineFacts event_facts(std::string event) {
    TimelineFacts f;
    f.what = TimelineFacts::What::radio_event;
    f.line = std::move(event);
    return f;
}

}  // namespace

// The break detector's callback holds this object's address, so the module has to stay where it
// was built.
RadioModule::RadioModule(Scheduler& sched, Timeline& timeline, std::string source, std::string host)
    : sched_(sched),
      timeline_(timeline),
      source_(std::move(source)),
      host_(std::move(host)),
      out_(sched, kBaud),
      rx_break_(sched, kBaud, [this](Time fell) { on_break(fell); }) {}

RadioModule::~RadioModule() {
    if (air_) air_->leave(*this);
}

std::string RadioModule::hex(const std::vector<std::uint8_t>& bytes) { return util::to_hex(bytes); }

// cancel_operation comes first because it needs the old state and event ids to abort a packet on
// the air. Cancelling a pending boot event makes a second reset restart the boot time, with one
// version line at the end. Silence is left as it was, so a silent module boots without sending
// that line.
void RadioModule::boot() {
    cancel_operation();
    if (boot_event_) sched_.cancel(boot_event_);
    out_.clear();
    line_.clear();
    line_too_long_ = false;
    settings_ = LoraSettings{};
    power_ = kDefaultPower;
    watchdog_ms_ = kDefaultWatchdogMs;
    rx_rate_ = RxRate::right;
    state_ = State::booting;
    rx_break_.listen(false);
    timeline_.add(now(), source_, "radio: reset", event_facts("reset"));
    boot_event_ = sched_.after(kBootTime, [this] {
        // Cleared as the event runs, so that a later boot does not cancel an id that has already
        // fired.
        boot_event_ = 0;
        state_ = State::idle;
        rx_break_.listen(true);
        answer(kVersionLine);
    });
}

void RadioModule::on_break(Time fell) {
    rx_rate_ = RxRate::measuring;
    const std::string event = BreakDetector::describe(fell) + ": measuring the baud rate from the next character";
    timeline_.add(now(), source_, "radio: " + event, event_facts(event));
}

// Consumes one byte and leaves the measuring state either way. 0x55 has alternating bits, so with
// its start and stop bits the line changes level at every bit.
void RadioModule::measure_rate(std::uint8_t byte) {
    char text[160];
    if (byte == 0x55) {
        rx_rate_ = RxRate::right;
        std::snprintf(text, sizeof text, "radio: baud rate measured from 0x55: the right rate");
    } else {
        rx_rate_ = RxRate::wrong;
        std::snprintf(text, sizeof text,
                      "radio: baud rate measured from 0x%02X, not 0x55: a wrong rate, nothing understood until a reset "
                      "or a break and 0x55",
                      static_cast<unsigned>(byte));
    }
    timeline_.add(now(), source_, text, event_facts(text + 7));  // after "radio: "
}

void RadioModule::set_silent(bool silent) {
    // Setting the same value again must not throw away a half-received command or add a timeline
    // entry.
    if (silent == silent_) return;
    silent_ = silent;
    // Drops a partial command, so characters heard before the silence are not joined to those that
    // arrive after it.
    line_.clear();
    line_too_long_ = false;
    const char* event = silent ? "silent" : "answering again";
    timeline_.add(now(), source_, std::string("radio: ") + event, event_facts(event));
}

void RadioModule::send_raw_line(std::string text) {
    timeline_.add(now(), source_, "radio -> " + host_ + " (injected): " + printable(text),
                  line_facts(host_, TimelineFacts::What::radio_from_module, printable(text), true));
    // Goes to queue_line directly, because answer() would drop the text while the module is
    // silent.
    queue_line(text);
}

void RadioModule::send_raw_bytes(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) return;
    timeline_.add(now(), source_, "radio -> " + host_ + " (injected bytes): " + hex(bytes),
                  line_facts(host_, TimelineFacts::What::radio_from_module, hex(bytes), true));
    out_.send(std::string(bytes.begin(), bytes.end()));
}

void RadioModule::from_host(std::uint8_t byte) {
    // Bytes dropped here do not reach the rate check, so a pending measurement keeps waiting for
    // the first byte heard afterwards.
    if (silent_ || state_ == State::booting) return;
    if (rx_rate_ == RxRate::measuring) {
        measure_rate(byte);
        return;
    }
    if (rx_rate_ == RxRate::wrong) {
        ++not_understood_;
        return;
    }
    if (byte == '\r') return;  // the line feed ends a command; a carriage return alone does not
    if (byte != '\n') {
        // A line of exactly 600 characters is still executed. One more sets the flag, and the
        // excess is discarded up to the line feed.
        if (line_.size() < kMaxCommandLength) {
            line_ += static_cast<char>(byte);
        } else {
            line_too_long_ = true;
        }
        return;
    }
    // Moved into a local before executing, because "sys reset" runs boot(), which clears line_
    // while the words still point into the text.
    std::string line = std::move(line_);
    line_.clear();
    bool too_long = line_too_long_;
    line_too_long_ = false;
    const std::string shown = printable(line) + (too_long ? "..." : "");
    timeline_.add(now(), source_, host_ + " -> radio: " + shown, line_facts(host_, TimelineFacts::What::radio_to_module, shown, false));
    // A cut line is not executed, since its remaining start could look like a valid but different
    // command.
    if (too_long) {
        answer("invalid_param");
        return;
    }
    execute(line);
}

// Works in two steps: the line is first turned into an action, then the state decides whether it
// runs. A malformed command is therefore answered "invalid_param" even during a transmission,
// where a valid one gets "busy". The words are views into `line`, so what an action needs later is
// captured by value.
void RadioModule::execute(const std::string& line) {
    const std::vector<std::string_view> w = split_words(line);
    const bool is_rxstop = w.size() == 2 && w[0] == "radio" && w[1] == "rxstop";

    // A valid command becomes an action; anything else is answered "invalid_param".
    std::function<void()> action;
    if (w.size() == 2 && w[0] == "mac" && w[1] == "pause") {
        action = [this] { answer(kMacPauseAnswer); };
    } else if (w.size() == 3 && w[0] == "sys" && w[1] == "get" && w[2] == "ver") {
        action = [this] { answer(kVersionLine); };
    } else if (w.size() == 2 && w[0] == "sys" && w[1] == "reset") {
        action = [this] { boot(); };
    } else if (is_rxstop) {
        action = [this] {
            // When idle there is nothing to stop, and the answer is "ok" all the same.
            if (state_ == State::receiving) cancel_operation();
            answer("ok");
        };
    } else if (w.size() == 3 && w[0] == "radio" && w[1] == "get") {
        std::string value = radio_get(w[2]);
        // An empty value means an unknown name; no action is set, and the line is answered
        // "invalid_param".
        if (!value.empty()) action = [this, value] { answer(value); };
    } else if (w.size() == 4 && w[0] == "radio" && w[1] == "set") {
        // Checked now on copies, applied only if the radio is free.
        LoraSettings radio = settings_;
        int power = power_;
        std::uint32_t watchdog = watchdog_ms_;
        if (parse_setting(w[2], w[3], radio, power, watchdog)) {
            action = [this, radio, power, watchdog] {
                settings_ = radio;
                power_ = power;
                watchdog_ms_ = watchdog;
                answer("ok");
            };
        }
    } else if (w.size() == 3 && w[0] == "radio" && w[1] == "rx") {
        // 0 symbols means no window: the module listens until a packet, the watchdog, "rxstop" or
        // a reset ends it.
        if (auto symbols = parse_unsigned(w[2], kMaxWindowSymbols)) {
            action = [this, s = *symbols] { start_receive(s); };
        }
    } else if (w.size() == 3 && w[0] == "radio" && w[1] == "tx") {
        auto payload = util::parse_hex(w[2]);
        // 255 bytes are 510 hex digits; a longer payload is refused here, before the radio is
        // touched.
        if (payload && payload->size() <= kMaxPayload) {
            // `mutable` lets the lambda move its payload out, which is fine because the action
            // runs at most once.
            action = [this, p = std::move(*payload)]() mutable { start_transmit(std::move(p)); };
        }
    }

    if (!action) {
        answer("invalid_param");
    } else if (state_ != State::idle && !(is_rxstop && state_ == State::receiving)) {
        answer("busy");
    } else {
        action();
    }
}

// Gives values in the form parse_setting accepts, such as "4/5" for a stored 1. "mod" can be read
// but not set. An empty result means the name is unknown.
std::string RadioModule::radio_get(std::string_view what) const {
    if (what == "sf") return "sf" + std::to_string(settings_.spreading_factor);
    if (what == "bw") return std::to_string(settings_.bandwidth_hz / 1000);
    if (what == "cr") return "4/" + std::to_string(settings_.coding_rate + 4);
    if (what == "pwr") return std::to_string(power_);
    if (what == "wdt") return std::to_string(watchdog_ms_);
    if (what == "prlen") return std::to_string(settings_.preamble_symbols);
    if (what == "crc") return settings_.crc ? "on" : "off";
    if (what == "mod") return "lora";
    return {};
}

void RadioModule::answer(std::string_view text) {
    // Returns before the timeline entry too, so the record shows only answers that were really
    // sent.
    if (silent_) return;
    timeline_.add(now(), source_, "radio -> " + host_ + ": " + printable(text),
                  line_facts(host_, TimelineFacts::What::radio_from_module, printable(text), false));
    queue_line(text);
}

void RadioModule::queue_line(std::string_view text) {
    std::string bytes(text);
    bytes += "\r\n";
    out_.send(std::move(bytes));
}

// Common way out of receiving and transmitting, harmless when idle. A nonzero tx_event_ means the
// packet is still on the air, so its receivers are told it was lost. At a normal end the event has
// already zeroed its id, which skips the abort and keeps the receiver list for the final delivery.
void RadioModule::cancel_operation() {
    // A transmission cut short: whoever locked on to it loses it.
    if (tx_event_ && air_) air_->abort(std::exchange(tx_receivers_, {}));
    for (Scheduler::Id* id : {&window_event_, &watchdog_event_, &tx_event_}) {
        if (*id) sched_.cancel(*id);
        *id = 0;
    }
    locked_ = false;
    window_over_ = false;
    // The booting state is left alone, as its end belongs to the boot event.
    if (state_ == State::receiving || state_ == State::transmitting) state_ = State::idle;
}

// Window and watchdog both count from this call. The symbol time cannot change during the window,
// because "radio set" is refused as busy until the operation ends.
void RadioModule::start_receive(std::uint32_t window_symbols) {
    state_ = State::receiving;
    locked_ = false;
    answer("ok");
    if (window_symbols > 0) {
        window_event_ = sched_.after(window_symbols * lora_symbol_time(settings_), [this] {
            // Zeroed first, so that cancel_operation does not cancel the event now running.
            window_event_ = 0;
            // With a packet coming in, the receiver stays on for it (end_reception ends it).
            if (!locked_) {
                end_operation("radio_err");
            } else {
                // From here the end of the packet, its loss or the watchdog finishes the
                // reception.
                window_over_ = true;
            }
        });
    }
    if (watchdog_ms_ > 0) {
        // Runs whether or not a packet is locked on, so a packet longer than the remaining time is
        // lost with "radio_err".
        watchdog_event_ = sched_.after(watchdog_ms_ * kMillisecond, [this] { watchdog_expired(); });
    }
}

// Cancels before answering, so the module is already idle when the answer is queued. A silent
// module still ends the operation and merely says nothing.
void RadioModule::end_operation(std::string_view answer_text) {
    cancel_operation();
    answer(answer_text);
}

void RadioModule::start_transmit(std::vector<std::uint8_t> payload) {
    state_ = State::transmitting;
    answer("ok");
    // Computed before the payload is moved into tx_packet_, which would leave its size unreliable.
    const Time air = lora_time_on_air(payload.size(), settings_);
    tx_packet_ = AirPacket{now(), now() + air, std::move(payload)};
    // Keeps the receivers reported when the packet begins; the same list is later handed to either
    // end() or abort().
    if (air_) tx_receivers_ = air_->begin(this, settings_);
    tx_event_ = sched_.at(tx_packet_.end, [this] {
        // Marks the packet as complete, so the cancel_operation call below does not abort it. The
        // state is idle and "radio_tx_ok" queued before the air delivers, and the air gets a copy
        // of the packet.
        tx_event_ = 0;
        cancel_operation();
        answer("radio_tx_ok");
        if (air_) air_->end(this, std::exchange(tx_receivers_, {}), AirPacket(tx_packet_));
    });
    const Time watchdog = watchdog_ms_ * kMillisecond;
    // Armed only when it would fire before the end: 1000 ms cuts a 1200 ms packet, but one of
    // exactly 1000 ms finishes normally.
    if (watchdog_ms_ > 0 && watchdog < air) {
        watchdog_event_ = sched_.after(watchdog, [this] { watchdog_expired(); });
    }
}

// Here tx_event_ is still set, so end_operation aborts the packet and its receivers lose it. The
// payload is recorded first, as the host sees just "radio_err", the same answer as for a reception
// that timed out.
void RadioModule::watchdog_expired() {
    watchdog_event_ = 0;
    if (state_ == State::transmitting) {
        const std::string event = "watchdog cut the transmission of " + hex(tx_packet_.payload);
        timeline_.add(now(), source_, "radio: " + event, event_facts(event));
    }
    end_operation("radio_err");
}

// Coding rate, preamble and CRC settings are not compared. Silence is not checked either: a silent
// module still locks on. While locked, a second packet is turned away and the first keeps the
// receiver.
bool RadioModule::begin_reception(const LoraSettings& sender) {
    if (state_ != State::receiving || locked_) return false;
    if (sender.spreading_factor != settings_.spreading_factor || sender.bandwidth_hz != settings_.bandwidth_hz) {
        return false;
    }
    locked_ = true;
    return true;
}

void RadioModule::lose_reception() {
    if (state_ != State::receiving || !locked_) return;
    locked_ = false;
    // With the window still open, or none set, the module goes on listening and can lock on to
    // another packet.
    if (window_over_) end_operation("radio_err");
}

// One "radio rx" yields at most one packet: delivery returns the module to idle, and the host must
// ask again. Bytes 01 and AB are sent as "radio_rx  01AB", with two spaces. Without a lock it
// returns false and changes nothing.
bool RadioModule::end_reception(const std::vector<std::uint8_t>& payload) {
    if (state_ != State::receiving || !locked_) return false;
    // A silent module takes the packet and leaves reception, but hands nothing to its host.
    const bool handed = !silent_;
    end_operation("radio_rx  " + hex(payload));
    return handed;
}

}  // namespace sim
