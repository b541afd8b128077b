// rover-sim --plot: the SVG picture rendered by librsvg (rsvg-convert, as the distribution has
// it) and the pixels read back where the lanes are (timeline_plot.h): the motors' colours while
// they ran and the lane's background while they did not, the servo's line at its width, the
// ground station's marks at its packets' times, console lines as hover text; and a two-hour run
// summarised into a picture of bounded size that still shows every drive.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/rover_sim_run.h"
#include "timeline_plot.h"

namespace {

using support::Outcome;
namespace plot = rover_sim::plot;
using plot::Lane;

struct Rgb {
    int r, g, b;
};

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb at(double x, double y) const {
        const int xi = static_cast<int>(x), yi = static_cast<int>(y);
        const std::size_t i = 3 * (static_cast<std::size_t>(yi) * width + xi);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

Rgb colour(const char* hex) {
    const unsigned long v = std::strtoul(hex + 1, nullptr, 16);
    return {static_cast<int>(v >> 16), static_cast<int>((v >> 8) & 0xFF), static_cast<int>(v & 0xFF)};
}
bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.b - b.b) < 12; }
std::string show(Rgb c) {
    return "rgb(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}
const Rgb kBackground = colour("#f5f5f5");

class RoverSimPlot : public support::RoverSimRun {
protected:
    void SetUp() override {
        RoverSimRun::SetUp();
        if (std::system("command -v rsvg-convert >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "rsvg-convert is not installed (Debian package librsvg2-bin)";
    }
    // The SVG rendered at its own size by rsvg-convert, read back with libpng.
    Picture render(const std::string& svg) {
        Picture p;
        const std::string png = path("plot.png");
        if (std::system(("rsvg-convert " + svg + " -o " + png).c_str()) != 0) {
            ADD_FAILURE() << "rsvg-convert failed on " << svg;
            return p;
        }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, png.c_str())) {
            ADD_FAILURE() << "cannot read " << png;
            return p;
        }
        image.format = PNG_FORMAT_RGB;
        p.width = static_cast<int>(image.width);
        p.height = static_cast<int>(image.height);
        p.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) ADD_FAILURE() << "cannot decode " << png;
        return p;
    }
    static double x(double seconds, double end) { return plot::kLeft + seconds / end * (plot::kRight - plot::kLeft); }
    static double middle(Lane lane) { return plot::lane_top(lane) + plot::lane_height(lane) / 2.0; }
    // The time of the first timeline line of `source` with text `text`, and of the line of that
    // source after it.
    static std::pair<double, double> span_of(const std::string& out, const std::string& source, const std::string& text) {
        const auto lines = support::timeline_of(out);
        const std::string pad = source + std::string(9 - source.size(), ' ');
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(" s  " + pad + text) == std::string::npos) continue;
            for (std::size_t j = i + 1; j < lines.size(); ++j) {
                if (lines[j].find(" s  " + pad) != std::string::npos) return {std::stod(lines[i]), std::stod(lines[j])};
            }
        }
        ADD_FAILURE() << source << " " << text << " not in the timeline";
        return {0, 0};
    }
};

TEST_F(RoverSimPlot, TheDemonstrationsLanesShowWhatRanWhen) {
    Outcome r = run("--plot " + path("demo.svg"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = read(path("demo.svg"));
    const Picture p = render(path("demo.svg"));
    ASSERT_EQ(p.width, plot::kWidth);
    ASSERT_EQ(p.height, plot::kHeight);
    const double end = 60;

    // D1's timed drive: all four forward; before it, nothing.
    const auto [d1_from, d1_to] = span_of(r.out, "motors", "forward");
    for (Lane m : {Lane::MotorA, Lane::MotorB, Lane::MotorC, Lane::MotorD}) {
        EXPECT_TRUE(near(p.at(x((d1_from + d1_to) / 2, end), middle(m)), colour(plot::kForward)))
            << show(p.at(x((d1_from + d1_to) / 2, end), middle(m)));
        EXPECT_TRUE(near(p.at(x(1.3, end), middle(m)), kBackground)) << show(p.at(x(1.3, end), middle(m)));
        EXPECT_TRUE(near(p.at(x(31.3, end), middle(m)), kBackground)) << "D3 stopped the motors";
    }
    // The turn round the obstacle: A and D backward, B and C forward.
    const auto [left_from, left_to] = span_of(r.out, "motors", "left");
    const double turn = x((left_from + left_to) / 2, end);
    EXPECT_TRUE(near(p.at(turn, middle(Lane::MotorA)), colour(plot::kBackward))) << show(p.at(turn, middle(Lane::MotorA)));
    EXPECT_TRUE(near(p.at(turn, middle(Lane::MotorD)), colour(plot::kBackward)));
    EXPECT_TRUE(near(p.at(turn, middle(Lane::MotorB)), colour(plot::kForward)));
    EXPECT_TRUE(near(p.at(turn, middle(Lane::MotorC)), colour(plot::kForward)));

    // (Samples between the time grid's lines, which are drawn across the lanes.)
    // A5's servo move to 1.548 ms: the line is drawn higher in the lane while it lasts than at
    // the resting 1.4976 ms before it.
    const auto [move_from, move_to] = span_of(r.out, "servo", "servo 1.548000 ms");
    auto line_y = [&](double seconds) {
        for (int y = plot::lane_top(Lane::Servo); y < plot::lane_top(Lane::Servo) + plot::lane_height(Lane::Servo); ++y) {
            if (!near(p.at(x(seconds, end), y), kBackground)) return y;
        }
        return -1;
    };
    const int moved = line_y((move_from + move_to) / 2), resting = line_y(6.3);
    ASSERT_NE(moved, -1);
    ASSERT_NE(resting, -1);
    EXPECT_LT(moved, resting - 5) << "1.548 ms above 1.4976 ms";
    EXPECT_EQ(line_y(52.7), resting) << "back at rest after the move";

    // The ground station: a mark at each position report's time, none between them; the
    // decoded position beside it, and each command's bytes.
    const auto [report, report_after] = span_of(r.out, "ground", "ground <- air");
    (void)report_after;
    bool marked = false;
    for (int dx = -1; dx <= 2; ++dx) marked = marked || !near(p.at(x(report, end) + dx, plot::lane_top(Lane::GroundDown) + 4), kBackground);
    EXPECT_TRUE(marked) << "no mark at the report's time " << report;
    EXPECT_TRUE(near(p.at(x(22.7, end), plot::lane_top(Lane::GroundDown) + 4), kBackground));
    EXPECT_NE(svg.find(">51.48842, -0.12757</text>"), std::string::npos);
    EXPECT_NE(svg.find(">D2</text>"), std::string::npos);
    // Console lines are the hover text of their marks.
    EXPECT_NE(svg.find("<title>0.004131250 s  Configure UART Complete"), std::string::npos);
}

TEST_F(RoverSimPlot, TwoHoursAreSummarisedAndStillShowEveryDrive) {
    std::string scenario = "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 0s lidar distance 300\n";
    for (int k = 0; k < 12; ++k) {
        const int b = k * 600;
        scenario += "at " + std::to_string(b + 2) + "s ground send AF\nat " + std::to_string(b + 200) +
                    "s ground send A5\nat " + std::to_string(b + 300) + "s ground send D2\nat " + std::to_string(b + 310) +
                    "s ground send D3\n";
    }
    scenario += "at 7200s end\n";
    Outcome r = run("--scenario " + write("long.txt", scenario) + " --plot " + path("long.svg") + " --show motors");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(read(path("long.svg")).size(), 400000u) << "summarised per pixel column";
    const Picture p = render(path("long.svg"));
    ASSERT_EQ(p.width, plot::kWidth);
    const double end = 7200;
    for (int k = 0; k < 12; ++k) {
        const double drive = x(k * 600 + 305, end);
        bool ran = false;
        for (int dx = -1; dx <= 1; ++dx) ran = ran || near(p.at(drive + dx, middle(Lane::MotorB)), colour(plot::kForward));
        EXPECT_TRUE(ran) << "drive " << k << ": " << show(p.at(drive, middle(Lane::MotorB)));
        EXPECT_TRUE(near(p.at(x(k * 600 + 100, end), middle(Lane::MotorB)), kBackground)) << "between drives " << k;
    }
}

TEST_F(RoverSimPlot, AFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
    Outcome r = run("--for 1s --plot " + path("no/such/dir/run.svg"));
    EXPECT_EQ(r.status, 2) << "refused before the run";
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot write " + path("no/such/dir/run.svg")), std::string::npos) << r.err;
}

}  // namespace
