// rover-ground's protocol: the module's command sequences and answers, position reports.
#include "ground_link.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "board/lora_airtime.h"
#include "chip/time.h"
#include "world/user_input.h"
#include "util/text.h"

namespace ground {
namespace {

// Runs the module one command at a time. module_bytes() joins bytes into lines and module_line()
// sorts them: a packet goes to received(), a line out of turn is counted as noise, and the rest
// reaches answered(), which picks the next step. Bring-up ends in listening; a typed command then
// goes through stop_rx, tx and tx_done and back to listening. waiting_, command_ and deadline_
// describe the answer awaited, and tick() acts once deadline_ has passed, so the caller must keep
// calling it with the same clock.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// An empty string is refused, since the loop alone would accept it.
bool is_decimal(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// "ddmm.mmmm" (degree_digits 2) or "dddmm.mmmm" (3) at `pos`: the digits up to the
// hemisphere letter. Returns the degrees and the minutes text, advancing `pos`.
bool read_coordinate(const std::string& s, std::size_t& pos, int degree_digits, int& degrees, std::string& minutes) {
    std::size_t start = pos, i = pos;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    // The digit count must be exact, leading zeros included: four before the point for a latitude
    // ("5129"), five for a longitude ("00007").
    if (i - start != static_cast<std::size_t>(degree_digits + 2) || i >= s.size() || s[i] != '.') return false;
    ++i;
    std::size_t fraction = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i == fraction) return false;
    degrees = std::atoi(s.substr(start, static_cast<std::size_t>(degree_digits)).c_str());
    // The minutes start right after the degrees and keep their fraction: "5129.3051" gives 51 and
    // "29.3051".
    minutes = s.substr(start + static_cast<std::size_t>(degree_digits), i - start - static_cast<std::size_t>(degree_digits));
    // pos and the two results change only once the whole coordinate has been accepted.
    pos = i;
    return true;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> parse_hex(const std::string& text) { return sim::util::parse_hex(text); }

bool is_version_line(const std::string& line) {
    const std::size_t space = line.find(' ');
    if (line.empty() || line[0] != 'R' || space == std::string::npos) return false;
    // The model name must be printable ASCII. Where char is signed, bytes from 0x80 up are
    // negative and fail the first test; where it is unsigned, they fail the second.
    for (std::size_t i = 0; i < space; ++i) {
        if (line[i] <= ' ' || line[i] >= 0x7F) return false;
    }
    std::size_t i = space + 1;
    for (int part = 0; part < 3; ++part) {
        const std::size_t start = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        // Each number has one to five digits.
        if (i == start || i - start > 5) return false;
        if (part < 2) {
            if (i >= line.size() || line[i] != '.') return false;
            ++i;
        }
    }
    return i == line.size() || line[i] == ' ';
}

// Reads latitude, hemisphere, longitude, hemisphere in that order with one shared pos; whatever
// follows the last letter must be an altitude, or the payload is no report at all.
std::optional<Position> decode_position(const std::vector<std::uint8_t>& payload) {
    std::string s(payload.begin(), payload.end());
    std::size_t pos = 0;
    int lat_deg = 0, lon_deg = 0;
    std::string lat_min, lon_min;
    if (!read_coordinate(s, pos, 2, lat_deg, lat_min) || pos >= s.size() || (s[pos] != 'N' && s[pos] != 'S')) {
        return std::nullopt;
    }
    const char ns = s[pos++];
    if (!read_coordinate(s, pos, 3, lon_deg, lon_min) || pos >= s.size() || (s[pos] != 'E' && s[pos] != 'W')) {
        return std::nullopt;
    }
    const char ew = s[pos++];
    // read_coordinate() has let through just digits, a point and digits, so atof has no malformed
    // text to turn into 0.
    const double lat_minutes = std::atof(lat_min.c_str()), lon_minutes = std::atof(lon_min.c_str());
    // On the Earth: at most 90 degrees of latitude and 180 of longitude, minutes included.
    if (lat_minutes >= 60 || lon_minutes >= 60 || lat_deg * 60 + lat_minutes > 90 * 60 ||
        lon_deg * 60 + lon_minutes > 180 * 60) {
        return std::nullopt;
    }
    Position p;
    // 5129.3051N gives 51 + 29.3051 / 60 = 51.488418; south, like west below, turns the sign.
    p.latitude = (lat_deg + lat_minutes / 60) * (ns == 'S' ? -1 : 1);
    p.longitude = (lon_deg + lon_minutes / 60) * (ew == 'W' ? -1 : 1);
    std::string rest = s.substr(pos);
    if (!rest.empty()) {
        char* end = nullptr;
        double alt = std::strtod(rest.c_str(), &end);
        // The number must take up the rest of the text, so "41.7m" is refused; strtod also reads
        // "inf" and "nan", which isfinite() turns away.
        if (*end != '\0' || !std::isfinite(alt)) return std::nullopt;
        p.altitude = alt;
    }
    char text[160];
    // The minutes are printed as received, with as many digits as were sent; snprintf cuts the
    // text at the buffer's size.
    std::snprintf(text, sizeof text, "%d\u00B0%s' %c, %d\u00B0%s' %c (%.6f, %.6f)", lat_deg, lat_min.c_str(), ns, lon_deg,
                  lon_min.c_str(), ew, p.latitude, p.longitude);
    p.text = text;
    if (p.altitude) p.text += ", altitude " + rest + " m";
    return p;
}

GroundLink::GroundLink(Io io) : io_(std::move(io)) {}

// Takes over the wait for an answer: the previous waiting_ and deadline_ are overwritten. command_
// is kept so that a wrong answer or a time-out can name it.
void GroundLink::send(Step step, const std::string& command, double now, double timeout) {
    waiting_ = step;
    command_ = command;
    deadline_ = now + timeout;
    io_.send(command);
}

// Nothing is awaited or retried after this, and the far deadline keeps tick() idle. typed()
// refuses commands from here on; those still in queue_ stay there unsent.
void GroundLink::fail(const std::string& why) {
    state_ = State::failed;
    waiting_.reset();
    retry_rx_ = false;
    deadline_ = 1e300;
    io_.error(why);
}

void GroundLink::start(double now) {
    state_ = State::starting;
    send(Step::version, "sys get ver", now);
}

// Leaves state_ alone: it becomes listening when answered() sees the "ok". Clearing retry_rx_
// makes the new deadline an answer's time-out again instead of a retry's time.
void GroundLink::listen(double now) {
    retry_rx_ = false;
    send(Step::rx, "radio rx 0", now);
}

void GroundLink::next_command(double now) {
    // An answer still awaited holds the queue back, even when the state is already listening,
    // because the module takes one command at a time.
    if (state_ != State::listening || waiting_ || queue_.empty()) return;
    sending_ = queue_.front();
    // From here the command is in sending_ and no longer counted by queued(), so a caller waiting
    // for the last one to go out must look at state() too.
    queue_.pop_front();
    state_ = State::sending;
    send(Step::stop_rx, "radio rxstop", now);
}

bool GroundLink::typed(const std::string& line, double now) {
    // Upper case before parsing, so "d1" goes out as "radio tx D1" and is shown that way in the
    // messages.
    std::string hex = upper(sim::util::trimmed(line));
    auto bytes = parse_hex(hex);
    if (!bytes || bytes->size() > 255) {
        io_.error("'" + sim::shown(sim::util::trimmed(line)) + "' is no command: type its hex digit pairs, e.g. D1 or AF (at most 255 bytes)");
        return false;
    }
    if (state_ == State::failed) {
        io_.error(hex + " not sent: the module is not working");
        return false;
    }
    // A command typed during bring-up or another transmission waits here; the "ok" to "radio rx 0"
    // starts the next one.
    queue_.push_back(hex);
    next_command(now);
    return true;
}

// With the third line at 1 s, a fourth at 5 s is just counted; a fifth at 11 s is 10 s after the
// last report and prints "2 more unexpected lines (5 in all)".
void GroundLink::unexpected(const std::string& what, double now) {
    ++noise_total_;
    noise_last_ = what;
    if (noise_total_ <= kNoiseShown) {
        io_.error(what);
        noise_reported_at_ = now;
        return;
    }
    ++noise_unreported_;
    if (now - noise_reported_at_ >= kNoiseSummaryEvery) {
        report_noise();
        noise_reported_at_ = now;
    }
}

// Does not touch noise_reported_at_; callers that go on running set it themselves. The count
// returns to zero, so a second call prints nothing.
void GroundLink::report_noise() {
    if (noise_unreported_ == 0) return;
    io_.error(std::to_string(noise_unreported_) + " more unexpected line" + (noise_unreported_ == 1 ? "" : "s") +
              " from the module (" + std::to_string(noise_total_) + " in all; the last: " + noise_last_ + ")");
    noise_unreported_ = 0;
}

void GroundLink::finish() { report_noise(); }

// Lines completed by the same chunk share one time. An overlong line joins the noise count and
// answers nothing, so the step under way keeps its deadline.
void GroundLink::module_bytes(const char* bytes, std::size_t n, double now) {
    from_module_.feed(bytes, n,
                      {[this, now](const std::string& line) { module_line(line, now); },
                       [this, now](std::size_t length) {
                           unexpected("a line of " + std::to_string(length) + " bytes from the module (at most " +
                                          std::to_string(kMaxModuleLine) + "), dropped",
                                      now);
                       }});
}

void GroundLink::received(const std::string& hex, double now) {
    auto bytes = parse_hex(hex);
    if (!bytes) {
        unexpected("the module reported a packet that is not hex: '" + sim::shown(hex) + "'", now);
        return;
    }
    std::string text;
    // Bytes outside printable ASCII show as dots: 4131 reads "A1", D1 reads ".".
    for (std::uint8_t b : *bytes) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    std::string out = "received " + hex + " (\"" + text + "\")";
    if (auto p = decode_position(*bytes)) out += "\nposition report: " + p->text;
    io_.print(out);
}

void GroundLink::module_line(const std::string& raw, double now) {
    const std::string line = sim::util::trimmed(raw);
    // Blank lines neither count as noise nor use up the awaited answer.
    if (line.empty()) return;
    // A packet ends a reception whatever was asked last ("radio_rx", two spaces, the hex).
    if (line.rfind("radio_rx", 0) == 0) {
        // 8 is the length of "radio_rx". A packet that comes in while an answer is awaited leaves
        // waiting_ as it is, so the next line can still be that answer.
        received(sim::util::trimmed(line.substr(8)), now);
        // Reception is over: listen again unless a command is already stopping it.
        if (state_ == State::listening && !waiting_) listen(now);
        return;
    }
    // During the version step, noise leaves the wait and its deadline untouched. The three words
    // let through are answers and make answered() fail; in later steps any line other than a
    // packet counts as the answer.
    if (!waiting_ || (*waiting_ == Step::version && !is_version_line(line) && line != "invalid_param" && line != "busy" &&
                      line != "ok")) {
        // Out of turn, or noise before the version (the module's answer may still come).
        unexpected("unexpected line from the module: '" + sim::shown(line) + "'", now);
        return;
    }
    answered(line, now);
}

void GroundLink::answered(const std::string& line, double now) {
    // Copied first, because waiting_ is cleared below and send() replaces command_. Clearing
    // before the switch lets next_command() run from the rx case.
    const Step step = *waiting_;
    const std::string command = command_;
    waiting_.reset();
    deadline_ = 1e300;
    // Hides the member of the same name: a wrong answer here ends in the failed state instead of
    // the noise count.
    auto unexpected = [&] { fail("the module answered '" + sim::shown(line) + "' to '" + command + "'"); };
    switch (step) {
    case Step::version:
        if (line == "invalid_param" || line == "busy" || line == "ok") return unexpected();
        io_.print("module: " + line);
        return send(Step::mac_pause, "mac pause", now);
    case Step::mac_pause:
        if (!is_decimal(line)) return unexpected();
        if (line == "0") return fail("the module cannot pause its network stack (mac pause answered 0)");
        return send(Step::start_rxstop, "radio rxstop", now);
    case Step::start_rxstop:
        if (line == "busy") return fail("the module is busy (transmitting?) and does not stop for 'radio rxstop'");
        if (line != "ok") return unexpected();
        return send(Step::set_wdt, "radio set wdt 0", now);
    case Step::set_wdt:
        if (line != "ok") return unexpected();
        return listen(now);
    case Step::rx:
        if (line == "ok") {
            // The state is still starting just for the first "ok", so this is printed once per
            // start().
            if (state_ == State::starting) io_.print("listening (radio rx 0); type a command such as D1, or quit");
            state_ = State::listening;
            busy_reported_ = false;
            // One queued command goes out per return to reception.
            return next_command(now);
        }
        if (line == "busy") {
            // Something else holds the radio for now: try again shortly.
            if (!busy_reported_) io_.error("the module is busy; 'radio rx 0' will be tried again");
            busy_reported_ = true;
            retry_rx_ = true;
            // waiting_ is empty now, so the deadline is the time of the next try: busy at 10.0 s
            // means "radio rx 0" again from 10.5 s. The number of tries has no limit, and
            // busy_reported_ keeps the message to one until an "ok".
            deadline_ = now + kRetryAfter;
            return;
        }
        return unexpected();
    case Step::stop_rx:
        // The command is dropped, not put back in the queue; the message tells the operator to
        // type it again if it is still wanted.
        if (line != "ok") {
            io_.error("the module answered '" + line + "' to 'radio rxstop': " + sending_ + " not sent");
            state_ = State::listening;
            return listen(now);
        }
        return send(Step::tx, "radio tx " + sending_, now);
    case Step::tx:
        if (line == "ok") {
            const auto bytes = parse_hex(sending_);
            const double air = sim::to_seconds(sim::lora_time_on_air(bytes ? bytes->size() : 0, sim::LoraSettings{}));
            // A transmission has two answers, "ok" and then its end. No command is sent between
            // them, so the wait is set by hand; with 0.1 s on air and "ok" at 20.0 s, it lasts
            // until 22.1 s.
            waiting_ = Step::tx_done;
            deadline_ = now + air + kAirMargin;
            return;
        }
        if (line == "invalid_param") {
            io_.error("the module refused 'radio tx " + sending_ + "' (invalid_param): " + sending_ + " not sent");
        } else if (line == "busy") {
            io_.error("the module is busy: " + sending_ + " not sent");
        } else {
            return unexpected();
        }
        return listen(now);
    case Step::tx_done:
        if (line == "radio_tx_ok") {
            io_.print("sent " + sending_);
        } else if (line == "radio_err") {
            io_.error("the transmission of " + sending_ + " failed (radio_err)");
        } else {
            return unexpected();
        }
        return listen(now);
    }
}

void GroundLink::tick(double now) {
    // Reports a remainder that no further noise would bring out through unexpected().
    if (noise_unreported_ > 0 && now - noise_reported_at_ >= kNoiseSummaryEvery) {
        report_noise();
        noise_reported_at_ = now;
    }
    if (now < deadline_) return;
    // Comes before the waiting_ test because no answer is awaited between a "busy" and the retry.
    if (retry_rx_) return listen(now);
    if (!waiting_) return;
    char within[64];
    std::snprintf(within, sizeof within, " (nothing within %g s)", kAnswerTimeout);
    // This wait includes the time on air, so the message leaves out the fixed answer time-out.
    if (*waiting_ == Step::tx_done) {
        fail("the module did not end the transmission of " + sending_ + " (no radio_tx_ok)");
    } else {
        fail("the module does not answer '" + command_ + "'" + within);
    }
}

}  // namespace ground
