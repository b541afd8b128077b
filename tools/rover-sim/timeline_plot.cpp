// Drawing a run's timeline events as SVG, lane by lane, summarised per pixel column.
#include "timeline_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "util/timeline_line.h"
#include "world/duration.h"

namespace rover_sim {

namespace {

using json = nlohmann::ordered_json;
using plot::Lane;

// Gathers timeline events through add() and turns them into one SVG picture in svg(). For the
// motors, the multiplexer and a servo alternation, add() remembers the current state and when it
// began, and stores a span when that state ends; widths and marks are stored as they come. Events
// must therefore arrive in time order. svg() closes what is still running in local copies, so the
// plot itself stays unchanged. Canvas maps time to x, and things that fall into one pixel column
// are merged, which keeps the file small for a long run.
constexpr int kMotorForward = 1, kMotorBackward = 2, kMotorUnknown = 3;
constexpr std::size_t kTitleLines = 6;  // a summarised mark's hover text lists this many
constexpr double kCharWidth = 6.0;      // of the 10-unit label font, for the room a label takes

// Given out in the order in which channels first appear; with six colours, a seventh channel
// shares the first one's.
const char* const kMuxColours[] = {"#1565c0", "#6a1b9a", "#00838f", "#ef6c00", "#5d4037", "#ad1457"};

// Text for SVG: markup characters as entities; control characters and bytes outside ASCII
// (which would make the document invalid) as '?'.
std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '"') out += "&quot;";
        else if (b == '\t' || (b >= 0x20 && b < 0x7F)) out += c;
        else out += '?';
    }
    return out;
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

using sim::util::seconds_text;  // "0.004131250 s", as the text timeline writes the time

// The axis's time labels: seconds below two minutes, minutes:seconds below two hours, else
// hours:minutes.
std::string axis_label(double seconds, double end_seconds) {
    char text[32];
    // Rounded, not cut off, because repeated adding of the tick step can leave a time just below
    // the whole second: 89.9999999 must read 1:30.
    const long long whole = std::llround(seconds);
    // The form depends on the length of the run, not on the label's own time, so the labels of one
    // axis look alike. At 120 s tick_step already gives 10 s, and at 7200 s it gives 600 s, so the
    // coarser forms drop nothing: 90 s in a run of 300 s is "1:30", and 5400 s in one of three
    // hours is "1:30 h".
    if (end_seconds < 120) {
        std::snprintf(text, sizeof text, "%s s", number(seconds).c_str());
    } else if (end_seconds < 7200) {
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld h", whole / 3600, whole / 60 % 60);
    }
    return text;
}

// A step between axis ticks giving at most about 12 ticks over `end_seconds`.
double tick_step(double end_seconds) {
    // Must stay in ascending order, as the first step that fits is taken.
    static const double kSteps[] = {0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60,
                                    120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    // For 60 s, a step of 2 would give 30 intervals; 5 gives exactly 12 and is chosen. A run of
    // length 0 takes the first step, so the result is above zero and the tick loop in svg() ends.
    for (double s : kSteps)
        if (end_seconds / s <= 12) return s;
    // Reached by runs of more than twelve days, which get a whole number of days: 30 days give
    // ceil(2.5), a step of 3 days.
    return 86400 * std::ceil(end_seconds / 86400 / 12);
}

// The picture's text so far, with the mapping from simulated time to x. Time 0 lies at kLeft and
// the end at kRight. The end must be above zero because x() divides by it.
class Canvas {
public:
    Canvas(sim::Time end) : end_(end) {}
    double x(sim::Time t) const {
        // Clamped, so a time after the end is drawn at the right edge and not outside the lanes.
        const double f = std::clamp(static_cast<double>(t) / static_cast<double>(end_), 0.0, 1.0);
        return plot::kLeft + f * (plot::kRight - plot::kLeft);
    }
    // The whole pixel a time falls in. Widths and marks with an equal column are drawn together.
    int column(sim::Time t) const { return static_cast<int>(std::floor(x(t))); }
    std::string out;

private:
    sim::Time end_;
};

// Spans of one lane as rectangles: a span narrower than a pixel is drawn a pixel wide, and
// spans of one value that meet within half a pixel are one rectangle.
void draw_spans(Canvas& c, const std::vector<std::pair<sim::Time, sim::Time>>& spans, double top, double height,
                const char* colour, const std::string& what) {
    // A negative `from` means that no rectangle is open yet, which makes the first flush() in the
    // loop do nothing.
    double from = -1, to = -1;
    int merged = 0;
    auto flush = [&] {
        if (from < 0) return;
        c.out += "<rect x=\"" + number(from) + "\" y=\"" + number(top) + "\" width=\"" + number(std::max(to - from, 1.0)) +
                 "\" height=\"" + number(height) + "\" fill=\"" + colour + "\"><title>" + escaped(what) +
                 (merged > 1 ? " (" + std::to_string(merged) + " spans)" : "") + "</title></rect>\n";
    };
    for (const auto& [t0, t1] : spans) {
        // Widened before the merge test, so a very short span is both visible and able to join its
        // neighbour.
        const double x0 = c.x(t0), x1 = std::max(c.x(t1), x0 + 1.0);
        // Relies on spans sorted by their start. For example, 100 to 100.2 is widened to 101; a
        // next span from 101.3 to 105 starts within 101.5, so one rectangle from 100 to 105 is
        // drawn, titled "(2 spans)".
        if (from >= 0 && x0 <= to + 0.5) {
            to = std::max(to, x1);
            ++merged;
            continue;
        }
        flush();
        from = x0;
        to = x1;
        merged = 1;
    }
    // The last rectangle is still open when the loop ends.
    flush();
}

}  // namespace

// Moves the four motors to new states; 0 is off and is not drawn. A motor whose state stays the
// same keeps its running span, so a repeated motion does not split it. If motor A runs forward
// from 2 s and a left turn comes at 5 s, the span from 2 s to 5 s is stored as forward and a
// backward one begins at 5 s.
void TimelinePlot::change_motors(sim::Time at, const std::array<int, 4>& states) {
    for (int m = 0; m < 4; ++m) {
        if (states[m] == motor_state_[m]) continue;
        if (motor_state_[m] != 0) motors_[m].push_back({motor_since_[m], at, motor_state_[m]});
        motor_state_[m] = states[m];
        motor_since_[m] = at;
    }
}

void TimelinePlot::change_mux(sim::Time at, const std::string& channel) {
    auto it = std::find(mux_channels_.begin(), mux_channels_.end(), channel);
    // For a new channel, find() returns the end, whose distance is the old size: just the index
    // that push_back fills on the next line. It is computed first because push_back may invalidate
    // the iterator. Channels are not removed here, so the indexes in stored spans keep their
    // meaning.
    const int index = static_cast<int>(it - mux_channels_.begin());
    if (it == mux_channels_.end()) mux_channels_.push_back(channel);
    if (index == mux_channel_) return;
    // A negative index means nothing has been routed yet, so there is no span to close.
    if (mux_channel_ >= 0) mux_.push_back({mux_since_, at, mux_channel_});
    mux_channel_ = index;
    mux_since_ = at;
}

// Takes an object made by timeline_event and files it by its kind. An event of another kind, or
// one without the fields its branch asks for, adds nothing; a motor fault, for instance, carries
// no motion and passes through.
void TimelinePlot::add(const json& e) {
    // The integer time is read rather than time_s, so no precision is lost on the way.
    const sim::Time at = e.value("time_ps", sim::Time{0});
    const std::string kind = e.value("kind", "");
    const std::string text = e.value("text", "");
    const std::string stamped = seconds_text(at) + "  " + text;
    if (kind == "motors" && e.contains("motion")) {
        std::array<int, 4> states{};
        if (e.contains("motors")) {
            int m = 0;
            for (const char* name : {"A", "B", "C", "D"}) {
                const std::string s = e["motors"].value(name, "off");
                states[m++] = s == "forward" ? kMotorForward : s == "backward" ? kMotorBackward : 0;
            }
        } else {
            // timeline_event leaves out "motors" for a motion with no fixed pattern. The
            // directions are then unknown, and the four lanes show the mixed colour.
            states.fill(kMotorUnknown);
        }
        change_motors(at, states);
    } else if (kind == "servo") {
        if (e.contains("widths_ms")) {
            // An alternation comes as one event with two widths. It stays open, with its start and
            // text remembered, until an event with a single width arrives.
            alternating_since_ = at;
            alternating_low_ = e["widths_ms"][0].get<double>();
            alternating_high_ = e["widths_ms"][1].get<double>();
            alternating_title_ = text;
        } else if (e.contains("width_ms")) {
            // A single width comes with an ordinary change and also with the stop of an
            // alternation; either one ends the open band here. A negative start means that no
            // alternation is open.
            if (alternating_since_ >= 0) {
                alternations_.push_back({alternating_since_, at, alternating_low_, alternating_high_, alternating_title_});
                alternating_since_ = -1;
            }
            // Stored after a stop too, so the step line continues at the width the servo settled
            // on.
            widths_.push_back({at, e["width_ms"].get<double>()});
        }
    } else if (kind == "mux" && e.contains("channel")) {
        change_mux(at, e["channel"].get<std::string>());
    } else if (kind == "radio" && e.contains("direction")) {
        // Radio events without a direction, such as a reset of the module, do not reach this
        // branch and are not drawn.
        const bool to_module = e["direction"] == "to_module";
        marks(to_module ? Lane::RadioToModule : Lane::RadioFromModule).push_back({at, "", stamped});
    } else if (kind == "ground" && e.contains("direction")) {
        const bool up = e["direction"] == "up";
        // The label starts as the packet's hex bytes. A decoded position replaces them; failing
        // that, a packet from the rover shows its payload as text, while a packet to the rover
        // keeps the hex.
        std::string label = e.value("bytes", "");
        if (e.contains("position")) {
            char text_position[64];
            std::snprintf(text_position, sizeof text_position, "%.5f, %.5f", e["position"]["latitude"].get<double>(),
                          e["position"]["longitude"].get<double>());
            label = text_position;
        } else if (!up && e.contains("payload")) {
            label = e["payload"].get<std::string>();
        }
        marks(up ? Lane::GroundUp : Lane::GroundDown).push_back({at, label, stamped});
    } else if (kind == "console") {
        // The label is left empty because svg() writes labels in the two ground lanes alone; the
        // stamped text goes into the hover title.
        marks(Lane::Console).push_back({at, "", stamped});
    }
}

std::string TimelinePlot::svg(sim::Time end, const std::string& title) const {
    // A run that ended at time 0 would make Canvas divide by zero, so its end is taken as 1.
    Canvas c(std::max<sim::Time>(end, 1));
    const double end_s = sim::to_seconds(end);
    c.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    c.out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(plot::kWidth) + "\" height=\"" +
             std::to_string(plot::kHeight) + "\" viewBox=\"0 0 " + std::to_string(plot::kWidth) + " " +
             std::to_string(plot::kHeight) + "\" font-family=\"sans-serif\" font-size=\"10\">\n";
    c.out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    // Escaped because the title holds the scenario's file name, which may contain markup
    // characters.
    c.out += "<text x=\"10\" y=\"20\" font-size=\"14\">" + escaped(title) + "</text>\n";
    // Legend of the motor lanes.
    int lx = plot::kLeft;
    for (auto [colour, name] : {std::pair{plot::kForward, "forward"}, std::pair{plot::kBackward, "backward"},
                                std::pair{plot::kMixed, "mixed motion"}}) {
        c.out += "<rect x=\"" + std::to_string(lx) + "\" y=\"30\" width=\"10\" height=\"10\" fill=\"" + colour + "\"/>";
        c.out += "<text x=\"" + std::to_string(lx + 14) + "\" y=\"39\">" + name + "</text>\n";
        lx += 110;
    }

    // Lanes' backgrounds and names; the time grid.
    static const char* const kNames[] = {"motor A", "motor B", "motor C", "motor D", "servo width", "multiplexer",
                                         "rover → radio", "radio → rover", "ground → air", "air → ground", "console"};
    // The index serves both the Lane value and kNames, so a new lane needs its name at the same
    // place in that list.
    for (int i = 0; i < static_cast<int>(Lane::Count); ++i) {
        const auto lane = static_cast<Lane>(i);
        c.out += "<rect x=\"" + std::to_string(plot::kLeft) + "\" y=\"" + std::to_string(plot::lane_top(lane)) +
                 "\" width=\"" + std::to_string(plot::kRight - plot::kLeft) + "\" height=\"" +
                 std::to_string(plot::lane_height(lane)) + "\" fill=\"#f5f5f5\"/>\n";
        // The names are written without escaped(), which would turn their arrows into '?'; the
        // document is declared as UTF-8. The added 4 brings the text's baseline below the lane's
        // middle, so that the letters look centred.
        c.out += "<text x=\"10\" y=\"" + number(plot::lane_top(lane) + plot::lane_height(lane) / 2.0 + 4) + "\">" +
                 kNames[i] + "</text>\n";
    }
    const double step = tick_step(end_s);
    const int axis_y = plot::lane_top(Lane::Count);
    // Adding a fraction repeatedly drifts: 0.1 added three times is slightly more than 0.3. The
    // small allowance keeps the tick at the very end.
    for (double t = 0; t <= end_s + 1e-9; t += step) {
        const double x = c.x(static_cast<sim::Time>(std::llround(t * sim::kSecond)));
        c.out += "<line x1=\"" + number(x) + "\" y1=\"" + std::to_string(plot::kTop) + "\" x2=\"" + number(x) + "\" y2=\"" +
                 std::to_string(axis_y) + "\" stroke=\"#dddddd\" stroke-width=\"0.5\"/>";
        c.out += "<text x=\"" + number(x) + "\" y=\"" + std::to_string(axis_y + 14) + "\" text-anchor=\"middle\">" +
                 axis_label(t, end_s) + "</text>\n";
    }

    // Motors: each motor's spans by direction, the one still running closed at the end.
    for (int m = 0; m < 4; ++m) {
        const auto lane = static_cast<Lane>(static_cast<int>(Lane::MotorA) + m);
        // A copy, since this method is const; the running span is added to it and not to the
        // member.
        std::vector<Span> spans = motors_[m];
        if (motor_state_[m] != 0) spans.push_back({motor_since_[m], end, motor_state_[m]});
        // A pass for each state, so draw_spans merges spans of one colour and never joins forward
        // with backward.
        for (auto [value, colour, name] : {std::tuple{kMotorForward, plot::kForward, "forward"},
                                           std::tuple{kMotorBackward, plot::kBackward, "backward"},
                                           std::tuple{kMotorUnknown, plot::kMixed, "mixed motion"}}) {
            std::vector<std::pair<sim::Time, sim::Time>> chosen;
            for (const Span& s : spans)
                if (s.value == value) chosen.emplace_back(s.from, s.to);
            draw_spans(c, chosen, plot::lane_top(lane) + 2, plot::lane_height(lane) - 4, colour,
                       std::string("motor ") + "ABCD"[m] + " " + name);
        }
    }

    // Servo: the width as a step line, per pixel column its lowest and highest; an alternation
    // as the band between its two widths. The lane spans the widths seen, at least
    // kServoMinRangeMs, with a margin.
    std::vector<Alternation> alternations = alternations_;
    if (alternating_since_ >= 0) alternations.push_back({alternating_since_, end, alternating_low_, alternating_high_, alternating_title_});
    // Starts inverted, so the first width replaces both limits. If they are still inverted
    // afterwards, no width was seen, and the next check sets a plain value for the scale.
    double servo_low = 1e9, servo_high = -1e9;
    for (const auto& w : widths_) servo_low = std::min(servo_low, w.ms), servo_high = std::max(servo_high, w.ms);
    for (const auto& a : alternations) servo_low = std::min(servo_low, a.low), servo_high = std::max(servo_high, a.high);
    if (servo_low > servo_high) servo_low = servo_high = 1.5;
    // Half of what is lacking to the minimum range goes on either side, plus a tenth of the range
    // seen. Widths from 1.0 to 2.0 ms, if that exceeds the minimum, give a lane from 0.9 to 2.1
    // ms. A single width has no range of its own, so the minimum keeps servo_y from dividing by
    // zero.
    const double servo_pad = std::max(plot::kServoMinRangeMs - (servo_high - servo_low), 0.0) / 2 + 0.1 * (servo_high - servo_low);
    servo_low -= servo_pad;
    servo_high += servo_pad;
    const double servo_top = plot::lane_top(Lane::Servo) + 2, servo_height = plot::lane_height(Lane::Servo) - 4;
    auto servo_y = [&](double ms) {
        // SVG's y grows downwards, hence 1 - f below: the widest pulse is at the top of the lane.
        const double f = std::clamp((ms - servo_low) / (servo_high - servo_low), 0.0, 1.0);
        return servo_top + servo_height * (1 - f);
    };
    for (const auto& a : alternations) {
        const double x0 = c.x(a.from), x1 = std::max(c.x(a.to), x0 + 1);
        c.out += "<rect x=\"" + number(x0) + "\" y=\"" + number(servo_y(a.high)) + "\" width=\"" + number(x1 - x0) +
                 "\" height=\"" + number(std::max(servo_y(a.low) - servo_y(a.high), 1.0)) +
                 "\" fill=\"#f9a825\"><title>" + escaped(seconds_text(a.from) + "  " + a.title) + "</title></rect>\n";
    }
    if (!widths_.empty()) {
        std::string path = "M" + number(c.x(widths_[0].at)) + " " + number(servo_y(widths_[0].ms));
        // No step in the loop header: the inner loop moves `i` past the widths of one column, and
        // takes at least the one that gave the column.
        for (std::size_t i = 1; i < widths_.size();) {
            const int col = c.column(widths_[i].at);
            double low = widths_[i].ms, high = widths_[i].ms, last = widths_[i].ms;
            for (; i < widths_.size() && c.column(widths_[i].at) == col; ++i) {
                low = std::min(low, widths_[i].ms);
                high = std::max(high, widths_[i].ms);
                last = widths_[i].ms;
            }
            // Runs level to the column's last width, then down, up and back to that width. With
            // widths 1.2, 1.8 and 1.4 in one column, the line covers 1.2 to 1.8 and leaves at 1.4,
            // so no peak is lost and the next level part starts right.
            path += " H" + number(c.x(widths_[i - 1].at)) + " V" + number(servo_y(low)) + " V" + number(servo_y(high)) +
                    " V" + number(servo_y(last));
        }
        // The last width holds until the end of the run.
        path += " H" + number(c.x(end));
        c.out += "<path d=\"" + path + "\" fill=\"none\" stroke=\"#e65100\" stroke-width=\"1.5\"/>\n";
    }
    if (!widths_.empty() || !alternations.empty()) {
        char range[64];
        // The two figures are the padded limits of the lane, not the widths themselves.
        std::snprintf(range, sizeof range, "%.3f ms", servo_high);
        c.out += "<text x=\"" + std::to_string(plot::kLeft - 4) + "\" y=\"" + number(servo_top + 7) +
                 "\" text-anchor=\"end\" font-size=\"8\">" + range + "</text>";
        std::snprintf(range, sizeof range, "%.3f ms", servo_low);
        c.out += "<text x=\"" + std::to_string(plot::kLeft - 4) + "\" y=\"" + number(servo_top + servo_height) +
                 "\" text-anchor=\"end\" font-size=\"8\">" + range + "</text>\n";
    }

    // Multiplexer: a colour per channel, its name inside where it fits.
    {
        std::vector<Span> spans = mux_;
        if (mux_channel_ >= 0) spans.push_back({mux_since_, end, mux_channel_});
        const double top = plot::lane_top(Lane::Mux), height = plot::lane_height(Lane::Mux);
        for (std::size_t ch = 0; ch < mux_channels_.size(); ++ch) {
            std::vector<std::pair<sim::Time, sim::Time>> chosen;
            for (const Span& s : spans)
                if (s.value == static_cast<int>(ch)) chosen.emplace_back(s.from, s.to);
            // Drawn one channel at a time, so that merging cannot join spans of different
            // channels.
            draw_spans(c, chosen, top + 2, height - 4, kMuxColours[ch % std::size(kMuxColours)],
                       "multiplexer: " + mux_channels_[ch]);
        }
        double free_from = 0;
        for (const Span& s : spans) {
            const double x0 = c.x(s.from), x1 = c.x(s.to);
            const std::string& name = mux_channels_[s.value];
            // A name is written where its span is wide enough and the previous name has ended.
            // "ble2" has four characters and needs more than 28 units; the next name may start 30
            // units after the beginning of this span.
            if (x0 >= free_from && x1 - x0 > kCharWidth * static_cast<double>(name.size()) + 4) {
                c.out += "<text x=\"" + number(x0 + 2) + "\" y=\"" + number(top + height - 5) + "\" fill=\"#ffffff\">" +
                         escaped(name) + "</text>\n";
                free_from = x0 + kCharWidth * static_cast<double>(name.size()) + 6;
            }
        }
    }

    // Marks: one per pixel column, its hover text the first lines of that column and their
    // count; labels where they do not run into the previous one.
    static const char* const kMarkColours[] = {"#1565c0", "#2e7d32", "#6a1b9a", "#ad1457", "#424242"};
    const Lane mark_lanes[] = {Lane::RadioToModule, Lane::RadioFromModule, Lane::GroundUp, Lane::GroundDown, Lane::Console};
    // `k` picks the lane and its colour, so mark_lanes and kMarkColours must keep the same order
    // and length.
    for (int k = 0; k < 5; ++k) {
        const Lane lane = mark_lanes[k];
        const std::vector<Mark>& list = marks_[static_cast<int>(lane)];
        const double top = plot::lane_top(lane), height = plot::lane_height(lane);
        const bool labelled = lane == Lane::GroundUp || lane == Lane::GroundDown;
        // In the ground lanes the mark takes the upper half and leaves the lower half for its
        // label.
        const double mark_height = labelled ? height / 2 : height;
        double free_from = 0;
        // As with the servo widths, a pass handles one column: `j` runs to the first mark of
        // another column, and `i` continues from there.
        for (std::size_t i = 0; i < list.size();) {
            const int col = c.column(list[i].at);
            std::size_t j = i;
            std::string hover;
            for (; j < list.size() && c.column(list[j].at) == col; ++j) {
                if (j - i < kTitleLines) hover += (hover.empty() ? "" : "\n") + list[j].title;
            }
            if (j - i > kTitleLines) hover += "\n... " + std::to_string(j - i) + " in all";
            // The exact position of the column's first mark, not the column's left edge.
            const double x = c.x(list[i].at);
            c.out += "<rect x=\"" + number(x) + "\" y=\"" + number(top + 1) + "\" width=\"1.5\" height=\"" +
                     number(mark_height - 2) + "\" fill=\"" + kMarkColours[k] + "\"><title>" + escaped(hover) +
                     "</title></rect>\n";
            // A label that would run into the previous one is left out; its event still shows as a
            // mark with a title.
            if (labelled && !list[i].label.empty() && x >= free_from) {
                // The first mark gives the label and the others are counted: three packets in one
                // column add " +2".
                const std::string label = j - i > 1 ? list[i].label + " +" + std::to_string(j - i - 1) : list[i].label;
                c.out += "<text x=\"" + number(x + 2) + "\" y=\"" + number(top + height - 3) + "\" font-size=\"9\">" +
                         escaped(label) + "</text>\n";
                // Estimated at 5.4 units a character, as this font is smaller than the one
                // kCharWidth is meant for. Ten characters at x = 200 keep the room up to 262 free
                // of other labels.
                free_from = x + 2 + 5.4 * static_cast<double>(label.size()) + 6;
            }
            i = j;
        }
    }
    c.out += "</svg>\n";
    return c.out;
}

}  // namespace rover_sim
