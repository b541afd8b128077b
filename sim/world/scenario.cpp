// Parsing of scenario files (scenario_run.cpp runs them). Each action word has one entry in a
// table: its argument check and what it does to the rover.
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "duration.h"
#include "rover.h"
#include "user_input.h"
#include "util/text.h"

namespace sim {
namespace {

// Any run of white space separates words, so indents, tabs and the CR of a CR LF line end vanish
// here. A blank or comment-only line gives an empty list, which parse_scenario skips.
std::vector<std::string> split_words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// The text after the first `skip` words, spaces inside kept.
std::string rest_after(const std::string& s, int skip) {
    // Each skipped word costs two scans: over the space before it, then over the word itself.
    // Words end where split_words ends them, so `skip` counts the same words: "radio line  a  b "
    // with skip 2 gives "a  b". With too few words `i` stops at the end and the result is empty.
    // The casts to unsigned char matter: isspace is undefined for a negative char, as UTF-8 text
    // can hold.
    std::size_t i = 0;
    for (int k = 0; k < skip; ++k) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string r = s.substr(i);
    while (!r.empty() && std::isspace(static_cast<unsigned char>(r.back()))) r.pop_back();
    return r;
}

std::optional<long> parse_int(const std::string& s, long lo, long hi) {
    // strtol on an empty string converts nothing and leaves `end` on the terminator, which would
    // pass the test below as a 0.
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // Trailing text such as the x of "12x" leaves `end` short of the terminator and is refused. A
    // number too big for long comes back as LONG_MAX or LONG_MIN, which the callers' small ranges
    // (65535 at most) turn down, so errno is not consulted.
    if (*end != '\0' || v < lo || v > hi) return std::nullopt;
    return v;
}

// The longest packet the radio module sends or takes ("radio tx" takes 0..255 bytes).
constexpr std::size_t kMaxPacket = 255;

std::optional<std::vector<std::uint8_t>> parse_hex(const std::string& s) {
    // Too long and malformed both come back as nullopt, so a caller that wants to tell them apart
    // compares the length itself, before it looks at the result.
    if (s.size() > 2 * kMaxPacket) return std::nullopt;
    return util::parse_hex(s);
}

// Two digits make a byte, so an odd count is reported as a half: 513 digits read "not 256 and a
// half", against the limit of 255 bytes or 510 digits.
std::string packet_too_long(const std::string& hex) {
    return "a packet is at most " + std::to_string(kMaxPacket) + " bytes (" + std::to_string(2 * kMaxPacket) +
           " hex digits), not " + std::to_string(hex.size() / 2) + (hex.size() % 2 ? " and a half" : "");
}

// The result has two layers: no value means the word was neither, while a value of false means
// "off". Callers must test for presence first and dereference afterwards.
std::optional<bool> parse_on_off(const std::string& s) {
    if (s == "on") return true;
    if (s == "off") return false;
    return std::nullopt;
}

// A latitude ddmm.mmmm (at most 90 degrees) or longitude dddmm.mmmm (at most 180) as the
// receiver prints it, minutes below 60, at most ten decimals.
bool is_coordinate(const std::string& s, int degree_digits) {
    std::size_t dot = s.find('.');
    // The dot's place fixes the width: index 4 for a latitude such as 4807.038, index 5 for a
    // longitude, so leading zeros are required. A missing dot is npos and fails the first test. At
    // least one decimal must follow, and dot + 11 is the size with ten of them.
    if (dot != static_cast<std::size_t>(degree_digits + 2) || dot + 1 >= s.size() || s.size() > dot + 11) return false;
    // With digits everywhere but at the dot, signs and spaces are out, and the stoi calls below
    // have two or three digits to read, so they can neither throw nor overflow.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i != dot && !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    const int degrees = std::stoi(s.substr(0, static_cast<std::size_t>(degree_digits)));
    const int minutes = std::stoi(s.substr(static_cast<std::size_t>(degree_digits), 2));
    // At the limit itself only zeros may follow the degrees: 9000.0000 passes, 9000.0001 is
    // refused for its last digit, and 9100.0000 already fails as over 90.
    const bool at_limit = degrees == (degree_digits == 2 ? 90 : 180);
    if (degrees > (degree_digits == 2 ? 90 : 180) || minutes >= 60) return false;
    // Exactly 90 (180) degrees has no minutes beyond it.
    return !at_limit || s.find_first_not_of("0.", static_cast<std::size_t>(degree_digits)) == std::string::npos;
}

using Device = std::function<void(Rover&)>;
// Returns the device action, or an error message in `why`.
using Parser = std::function<std::optional<Device>(const std::vector<std::string>& w, const std::string& text,
                                                   std::string& why)>;

// An entry is chosen by `first` and `second`; its parser then gets all the action's words, those
// two included, so arguments start at w[2], or at w[1] where `second` is nullptr. Parsing touches
// no rover: the Device it returns runs later, when the words are gone, and so must hold copies of
// what it needs.
struct ActionEntry {
    const char* first;
    const char* second;  // nullptr: any
    Parser parse;        // empty: parsed by parse_scenario itself (end, call)
    const char* usage;
    const char* what;  // one line for rover-sim --actions and the README
};

// Built on the first call and kept for the rest of the program, so pointers and references to
// entries stay valid. parse_scenario takes the first entry that fits, which means an entry with a
// null `second` would hide later ones with the same first word.
const std::vector<ActionEntry>& actions() {
    static const std::vector<ActionEntry> table = {
        {"radio", "boot",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             // The comma expression, used by all the parsers here, stores the message in `why` and
             // then returns nullopt. parse_scenario adds the action's text and usage around it, so
             // `why` holds just the reason.
             if (w.size() != 2) return why = "takes no argument", std::nullopt;
             return Device([](Rover& r) { r.radio.boot(); });
         },
         "radio boot",
         "the radio module resets: settings back to their power-up values, its version line 100 ms later"},
        {"radio", "line",
         [](auto& w, auto& text, auto& why) -> std::optional<Device> {
             if (w.size() < 3) return why = "needs the text of the line", std::nullopt;
             // Taken from the text and not joined from the words, so that spaces inside the line
             // survive. Space at its ends is dropped, and a '#' cannot occur, since parse_scenario
             // cuts the line there.
             std::string line = rest_after(text, 2);
             return Device([line](Rover& r) { r.radio.send_raw_line(line); });
         },
         "radio line TEXT",
         "the radio module sends TEXT and CR LF to the rover, after what it is sending"},
        {"radio", "bytes",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             auto bytes = w.size() == 3 ? parse_hex(w[2]) : std::nullopt;
             // Must come before the test of `bytes`: parse_hex refuses an overlong packet too, and
             // the user would be told that the digits are wrong when it is their number.
             if (w.size() == 3 && w[2].size() > 2 * kMaxPacket) return why = packet_too_long(w[2]), std::nullopt;
             if (!bytes) return why = "needs the bytes as hex digit pairs, e.g. 08 or 0D78", std::nullopt;
             return Device([b = *bytes](Rover& r) { r.radio.send_raw_bytes(b); });
         },
         "radio bytes HEX",
         "the radio module sends these bytes as they are, no line ending: noise on the line"},
        {"radio", "silent",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             auto on = w.size() == 3 ? parse_on_off(w[2]) : std::nullopt;
             // Tests whether a word was recognised, not its value: "off" gets past this line with
             // *on false.
             if (!on) return why = "needs on or off", std::nullopt;
             return Device([v = *on](Rover& r) { r.radio.set_silent(v); });
         },
         "radio silent on|off",
         "on: the radio module hears no command and sends no answer; off: it answers again"},
        {"ground", "send",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             auto bytes = w.size() == 3 ? parse_hex(w[2]) : std::nullopt;
             if (w.size() == 3 && w[2].size() > 2 * kMaxPacket) return why = packet_too_long(w[2]), std::nullopt;
             if (!bytes) return why = "needs one payload of hex digit pairs, e.g. D1", std::nullopt;
             return Device([b = *bytes](Rover& r) { r.ground.send(b); });
         },
         "ground send HEX",
         "the ground station sends one packet of these bytes (D1: the command D1), heard while the module listens"},
        {"gps", "fix",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             // Seven words: the two action words and five arguments. The checks below index w[2]
             // to w[6] and rely on this one.
             if (w.size() != 7) return why = "needs LAT N|S LON E|W ALT", std::nullopt;
             if (!is_coordinate(w[2], 2)) return why = "latitude must read ddmm.mmmm (at most 9000.0000)", std::nullopt;
             if (w[3] != "N" && w[3] != "S") return why = "hemisphere must be N or S", std::nullopt;
             if (!is_coordinate(w[4], 3)) return why = "longitude must read dddmm.mmmm (at most 18000.0000)", std::nullopt;
             if (w[5] != "E" && w[5] != "W") return why = "hemisphere must be E or W", std::nullopt;
             // The receiver's altitude field holds -9999.9 to 99999.9 m.
             if (!parse_decimal(w[6], -9999.9, 99999.9))
                 return why = "altitude must be a number of metres, -9999.9..99999.9", std::nullopt;
             // Position and altitude go to the receiver as the text the user wrote; the checks
             // above decide only whether it is accepted. The hemispheres are known to be one
             // letter by now, so [0] takes the whole word.
             return Device([w](Rover& r) { r.gps.set_fix(w[2], w[3][0], w[4], w[5][0], w[6]); });
         },
         "gps fix LAT N|S LON E|W ALT",
         "the GPS receiver has a fix there (ddmm.mmmm, dddmm.mmmm, metres) from its next burst"},
        {"gps", "nofix",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             // The entry matched on "nofix", so there are at least two words here; a third may
             // only be "time".
             if (w.size() > 3 || (w.size() == 3 && w[2] != "time")) return why = "takes only 'time'", std::nullopt;
             bool with_time = w.size() == 3;
             return Device([with_time](Rover& r) { r.gps.set_no_fix(with_time); });
         },
         "gps nofix [time]",
         "the GPS receiver loses its fix: empty position fields; time fields empty too unless 'time'"},
        {"gps", "off",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             if (w.size() != 2) return why = "takes no argument", std::nullopt;
             return Device([](Rover& r) { r.gps.power_off(); });
         },
         "gps off",
         "the GPS receiver is switched off: nothing more, the sentence on the wire lost"},
        {"gps", "on",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             if (w.size() != 2) return why = "takes no argument", std::nullopt;
             return Device([](Rover& r) { r.gps.power_on(); });
         },
         "gps on",
         "the GPS receiver is switched on: its once-a-second bursts start 1 s later"},
        {"gps", "line",
         [](auto& w, auto& text, auto& why) -> std::optional<Device> {
             if (w.size() < 3) return why = "needs the sentence", std::nullopt;
             std::string line = rest_after(text, 2);
             return Device([line](Rover& r) { r.gps.send_raw_line(line); });
         },
         "gps line TEXT",
         "the GPS receiver sends TEXT and CR LF as it is (no checksum added)"},
        {"gps", "talker",
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             if (w.size() != 3 || (w[2] != "GP" && w[2] != "GN")) return why = "needs GP or GN", std::nullopt;
             return Device([t = w[2]](Rover& r) { r.gps.set_talker(t); });
         },
         "gps talker GP|GN",
         "the GPS sentences' talker from the next burst: GP (GPS only) or GN (several systems)"},
        {"ble", nullptr,
         [](auto& w, auto& text, auto& why) -> std::optional<Device> {
             // Fewer than four words leave `n` empty, and the next line then stops at !n before it
             // reads w[2]. For "ble 2 line HELLO", n is 2, the text after three words is HELLO,
             // and m[1] is ble2.
             auto n = w.size() >= 4 ? parse_int(w[1], 1, 3) : std::nullopt;
             if (!n || w[2] != "line") return why = "needs a module 1..3, 'line' and the text", std::nullopt;
             std::string line = rest_after(text, 3);
             return Device([n = *n, line](Rover& r) {
                 // The module is looked up when the action runs, because the rover is not known
                 // while parsing. `n` is 1 to 3, so the index stays within the array.
                 BleModule* m[] = {&r.ble1, &r.ble2, &r.ble3};
                 m[n - 1]->send_line(line);
             });
         },
         "ble N line TEXT",
         "Bluetooth module N (1 to 3) sends TEXT and CR LF towards the serial multiplexer"},
        {"lidar", nullptr,
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             // The forms are tried in turn. Once the form is clear, a bad value gets its own
             // message: "lidar distance 70000" is told the range, while "lidar distance" without a
             // number falls through to the list of forms at the end.
             if (w.size() == 3 && w[1] == "distance") {
                 auto cm = parse_int(w[2], 0, 65535);
                 if (!cm) return why = "distance must be 0..65535 cm", std::nullopt;
                 return Device([cm = *cm](Rover& r) { r.lidar.set_distance(static_cast<int>(cm)); });
             }
             if (w.size() == 2 && (w[1] == "absent" || w[1] == "present")) {
                 bool present = w[1] == "present";
                 return Device([present](Rover& r) { r.lidar.set_present(present); });
             }
             // The condition asks if the word is on or off at all, so "stuck off" enters the
             // branch as well; its value is read inside.
             if (w.size() == 3 && w[1] == "stuck" && parse_on_off(w[2])) {
                 bool on = *parse_on_off(w[2]);
                 return Device([on](Rover& r) { r.lidar.set_stuck_busy(on); });
             }
             return why = "expects distance CM, absent, present or stuck on|off", std::nullopt;
         },
         "lidar distance CM | lidar absent | lidar present | lidar stuck on|off",
         "the range finder: the distance in cm of its next measurements, off the bus, back, or busy for ever"},
        {"accel", nullptr,
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             // The word count alone marks the X Y Z form, as the other forms have two or three
             // words. All three numbers must be valid, or none is applied.
             if (w.size() == 4) {
                 // Beyond its full scale (2 g) the sensor saturates; more than 100 g is no rover's.
                 auto x = parse_decimal(w[1], -100, 100), y = parse_decimal(w[2], -100, 100), z = parse_decimal(w[3], -100, 100);
                 if (!x || !y || !z) return why = "needs three accelerations in g, each -100..100", std::nullopt;
                 return Device([x = *x, y = *y, z = *z](Rover& r) { r.accelerometer.set_acceleration(x, y, z); });
             }
             if (w.size() == 2 && (w[1] == "absent" || w[1] == "present")) {
                 bool present = w[1] == "present";
                 return Device([present](Rover& r) { r.accelerometer.set_present(present); });
             }
             if (w.size() == 3 && w[1] == "stuck" && parse_on_off(w[2])) {
                 bool on = *parse_on_off(w[2]);
                 return Device([on](Rover& r) { r.accelerometer.set_never_ready(on); });
             }
             return why = "expects X Y Z in g, absent, present or stuck on|off", std::nullopt;
         },
         "accel X Y Z | accel absent | accel present | accel stuck on|off",
         "the accelerometer: the acceleration in g of its next samples, off the bus, back, or never ready"},
        {"altitude", nullptr,
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             auto m = w.size() == 2 ? parse_decimal(w[1], -32768.0, 32767.9375) : std::nullopt;
             if (!m) return why = "needs metres, -32768..32767.9375", std::nullopt;
             return Device([m = *m](Rover& r) { r.altimeter.set_altitude(m); });
         },
         "altitude METRES",
         "the altitude in metres the altimeter's next conversions measure"},
        {"altimeter", nullptr,
         [](auto& w, auto&, auto& why) -> std::optional<Device> {
             if (w.size() == 2 && (w[1] == "absent" || w[1] == "present")) {
                 bool present = w[1] == "present";
                 return Device([present](Rover& r) { r.altimeter.set_present(present); });
             }
             if (w.size() == 4 && w[1] == "refuse") {
                 // Registers are written in decimal: 38 is taken, 0x26 is refused, since base 10
                 // stops at the x.
                 auto reg = parse_int(w[2], 0, 255);
                 // "forever" becomes the altimeter's own constant and skips the 0..1000 check that
                 // a written count must pass. The explicit optional gives both branches of the
                 // conditional the same type.
                 std::optional<long> n = w[3] == "forever" ? std::optional<long>(Altimeter::kForever) : parse_int(w[3], 0, 1000);
                 if (!reg || !n) return why = "refuse needs a register 0..255 and a count or 'forever'", std::nullopt;
                 return Device([reg = *reg, n = *n](Rover& r) {
                     r.altimeter.set_refuse_writes(static_cast<std::uint8_t>(reg), static_cast<int>(n));
                 });
             }
             return why = "expects absent, present or refuse REG N|forever", std::nullopt;
         },
         "altimeter absent | altimeter present | altimeter refuse REG N|forever",
         "the altimeter: off the bus, back, or ignoring the next N writes to register REG (or all)"},
        {"call", nullptr, {}, "call FUNCTION",
         "runs one of the firmware's routines meant to be called (e.g. readAlt) now, as the bus's owner"},
        {"end", nullptr, {}, "end", "stops the run here"},
    };
    return table;
}

// The firmware's routines a scenario may call: each takes no argument, returns (within its
// own time-outs) and is meant to run in main-program context. Left out on purpose: main and
// the main loop's own steps (LoRa, watch_gps_capture, the capture arming), the interrupt
// handlers and their settings, start-up configuration, the I2C bus primitives (a START
// without its STOP leaves the bus held) and the UART reads, and everything with parameters.
const std::vector<std::string>& callable_routines() {
    static const std::vector<std::string> names = {
        // range finder, accelerometer, altimeter; the deploy drive's obstacle check
        "initializeLidar", "readLidar", "driveSetup", "initializeGAM", "readGAM", "initializeAlt", "readAlt",
        // motors
        "motorAForward", "motorABackward", "motorBForward", "motorBBackward", "motorCForward", "motorCBackward",
        "motorDForward", "motorDBackward", "coast", "driveForward", "driveAllForward", "driveBackward", "turnLeft",
        "turnRight",
        // servo frame and timers
        "deployRoutine", "deploySolarPanels", "prepareForFlight", "timer_test", "motorTest",
        // serial multiplexer
        "setGPS", "setBLE1", "setBLE2", "setBLE3", "GPSTest",
    };
    return names;
}

// The match is exact, upper and lower case included. A routine becomes callable from a scenario by
// being in this list, so a name added there must meet the conditions stated above it.
bool callable_routine(const std::string& name) {
    const auto& names = callable_routines();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string callable_list() {
    std::string list;
    for (const auto& n : callable_routines()) list += (list.empty() ? "" : " ") + n;
    return list;
}

// Checked ahead of the list so that the two mistakes get different messages: "call 9x" is not a
// name at all, while "call main" is a name but not one that may be called, and is answered with
// those that may.
bool is_identifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

}  // namespace

std::vector<ScenarioActionHelp> scenario_actions() {
    std::vector<ScenarioActionHelp> help;
    for (const auto& a : actions()) help.push_back({a.usage, a.what ? a.what : ""});
    return help;
}

// parse_scenario leaves the actions in order of time, so the first end found is the earliest.
// Without one the result is empty.
std::optional<Time> Scenario::end() const {
    for (const auto& a : actions) {
        if (a.end) return a.at;
    }
    return std::nullopt;
}

// Relies on the same order. The last action counts even if it comes after an end, so this can be
// later than end().
Time Scenario::last_time() const { return actions.empty() ? 0 : actions.back().at; }

// Reads line by line: cut the comment, split the words, read the time, then fill one action. The
// first bad line ends the parse with its number and message in `error`, and no partial scenario is
// returned. Input without actions is valid and gives an empty scenario.
std::optional<Scenario> parse_scenario(std::istream& in, ScenarioError& error) {
    Scenario scenario;
    std::string raw;
    int number = 0;
    std::size_t total = 0;
    for (;;) {
        // One line, read no further than the limits allow: an input without line ends (a
        // device such as /dev/zero) ends here, not in memory.
        raw.clear();
        // `any` tells a blank line from the end of the input, and `ended` whether a line break was
        // read. A last line without one is therefore still parsed.
        bool ended = false, any = false;
        // sbumpc takes one byte straight from the buffer and gives it as a non-negative int, so a
        // 0xFF byte is not mistaken for EOF. A stream without a buffer counts as empty input.
        for (int c; (c = in.rdbuf() ? in.rdbuf()->sbumpc() : EOF) != EOF;) {
            any = true;
            if (c == '\n') {
                ended = true;
                break;
            }
            raw.push_back(static_cast<char>(c));
            // Stops at the first character over a limit. The surplus character stays in `raw`,
            // which is how the two checks after the loop notice the excess.
            if (raw.size() > kMaxScenarioLine || total + raw.size() > kMaxScenarioBytes) break;
        }
        if (!any) break;
        ++number;
        // Line breaks count towards the whole scenario's size but not towards the line's length.
        total += raw.size() + (ended ? 1 : 0);
        if (raw.size() > kMaxScenarioLine) {
            error = ScenarioError{number, "line longer than " + std::to_string(kMaxScenarioLine) + " characters"};
            return std::nullopt;
        }
        if (total > kMaxScenarioBytes) {
            error = ScenarioError{number, "the scenario is longer than " + std::to_string(kMaxScenarioBytes) + " bytes"};
            return std::nullopt;
        }
        // A '#' starts a comment wherever it stands, even inside the text of "radio line". Without
        // one, find gives npos and substr keeps the whole line.
        std::string line = raw.substr(0, raw.find('#'));
        std::vector<std::string> w = split_words(line);
        if (w.empty()) continue;
        // Returns nullopt, which converts to this function's result, so `return fail(...)` both
        // records the error and leaves.
        auto fail = [&](std::string message) {
            error = ScenarioError{number, std::move(message)};
            return std::nullopt;
        };
        if (w[0] != "at" || w.size() < 3) return fail("expected 'at TIME ACTION'");
        DurationProblem problem{};
        auto at = parse_duration(w[1], &problem);
        // Tested ahead of the missing value so that a readable but too late time is not reported
        // as badly written.
        if (problem == DurationProblem::too_long)
            return fail("time '" + shown(w[1]) + "' is later than the longest run (" + max_duration_text() + ")");
        if (!at) return fail("bad time '" + shown(w[1]) + "' (write e.g. 250ms, 1.5s)");
        // The same action in two forms, both without "at TIME": "at 1.5s radio line a  b" gives
        // the text "radio line a  b" and the words radio, line, a, b. At least three words were
        // required above, so aw[0] exists.
        std::string action_text = rest_after(line, 2);
        std::vector<std::string> aw(w.begin() + 2, w.end());
        // Starts with neither end, call nor device set; the branches below fill exactly one of
        // them.
        ScenarioAction action{*at, number, action_text, {}, {}, false};
        if (aw[0] == "end") {
            if (aw.size() != 1) return fail("'end' takes no argument");
            action.end = true;
        } else if (aw[0] == "call") {
            if (aw.size() != 2 || !is_identifier(aw[1])) return fail("'call' needs one function name");
            if (!callable_routine(aw[1]))
                return fail("'" + shown(aw[1]) + "' is not a routine a scenario may call; these may: " + callable_list());
            action.call = aw[1];
        } else {
            const ActionEntry* entry = nullptr;
            // Separates two errors: an unknown first word, as in "rocket on", and a known one with
            // a wrong second word, as in "gps reset", which is answered with the usage of every
            // gps action.
            bool first_known = false;
            for (const auto& s : actions()) {
                if (aw[0] != s.first || !s.parse) continue;
                first_known = true;
                // A null `second` accepts whatever follows, even nothing, so those parsers check
                // the word count before they index. A named one guarantees its parser two words;
                // "radio" alone matches no entry.
                if (!s.second || (aw.size() >= 2 && aw[1] == s.second)) {
                    entry = &s;
                    break;
                }
            }
            if (!entry) {
                if (!first_known) return fail("unknown action '" + shown(aw[0]) + "'");
                std::string choices;
                for (const auto& s : actions()) {
                    if (aw[0] == s.first) choices += std::string(choices.empty() ? "" : ", ") + s.usage;
                }
                return fail("unknown '" + shown(aw[0]) + "' action; expected " + choices);
            }
            std::string why;
            auto device = entry->parse(aw, action_text, why);
            if (!device) return fail("'" + shown(action_text) + "': " + why + " (" + entry->usage + ")");
            action.device = *device;
        }
        scenario.actions.push_back(std::move(action));
    }
    // Lines may stand in any order in the file. The sort is stable, so actions at the same time
    // keep the order they were written in: 2s A, 1s B, 1s C becomes B, C, A.
    std::stable_sort(scenario.actions.begin(), scenario.actions.end(),
                     [](const ScenarioAction& a, const ScenarioAction& b) { return a.at < b.at; });
    return scenario;
}

std::optional<Scenario> parse_scenario_text(const std::string& text, ScenarioError& error) {
    std::istringstream in(text);
    return parse_scenario(in, error);
}

// Wraps the action as a one-line scenario at time 0, so it obeys the same rules and gets the same
// messages as in a file. The line number is dropped from the error, as it would mean nothing here,
// and the caller gets an action whose time is 0.
std::optional<ScenarioAction> parse_action(const std::string& text, std::string& error) {
    // Either character would change what is parsed: '#' would silently cut off the rest of the
    // action, and a line break would start a second scenario line.
    if (text.find_first_of("#\n") != std::string::npos) return error = "one action, without '#' or a line break", std::nullopt;
    ScenarioError e{};
    auto one = parse_scenario_text("at 0s " + text, e);
    if (!one) return error = e.message, std::nullopt;
    if (one->actions.size() != 1) return error = "expected an action", std::nullopt;
    return std::move(one->actions.front());
}

}  // namespace sim
