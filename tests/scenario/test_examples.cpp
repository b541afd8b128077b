// The ready scenarios of examples/, each run through rover-sim as a user runs it, checked on
// what its header tells the operator to look for: timeline lines in their order (and what
// must not come after them), the motors at rest at the end, the console bytes and the ground
// station's packets.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/rover_sim_run.h"

namespace {

using support::Outcome;

// Each character becomes two hex digits, so the 21 characters of a position make 42 digits: "35"
// is '5' and "4E" is 'N'. The radio tx lines and the ground file carry this form; the timeline
// adds the readable text in brackets.
const std::string kOld = "353132392E333035314E30303030372E3635343357";  // "5129.3051N00007.6543W"
const std::string kNew = "343830372E303338304E30313133312E3030303045";  // "4807.0380N01131.0000E"
// Shared by flight_mode and mission. It is matched as a substring of a timeline line, so the
// spacing and the printed decimals all count.
const std::string kFlight = "servo    servo alternating between 1.445600 ms and 1.497600 ms, frame period 19.980800 ms";

// What one scenario must show. The texts are matched as substrings, apart from ground, whose
// packets must match exactly. An empty list asks for nothing, again apart from ground, where it
// demands an empty file.
struct Example {
    // Also the suffix of the test's name, so it must be unique and keep to letters, digits and
    // underscores.
    const char* name;                   // examples/<name>.txt
    std::vector<std::string> in_order;  // timeline lines containing these, one after the other
    // These may well appear earlier: first_drive expects "motors   forward" twice, then forbids it
    // once the "motors   off" that follows D3 has matched.
    std::vector<std::string> not_after;  // in no timeline line after the last of them
    std::vector<std::string> output;     // anywhere on stdout
    std::vector<std::string> never;      // nowhere on stdout
    std::vector<std::string> console;    // in the console bytes, in this order
    // This list is complete, while in_order may pass over lines: loss_of_fix names one received
    // packet there but two here.
    std::vector<std::string> ground;     // the ground file's packets, line by line, as hex
};

// GoogleTest finds this overload by argument-dependent lookup and prints the parameter with it;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

// The table is built on the first call and lives until exit, so the returned reference stays
// valid. The parameterised suite and the directory check both read it, which keeps the two in
// step.
const std::vector<Example>& examples() {
    static const std::vector<Example> all = {
        {"first_drive",
         {"radio    radio -> rover: radio_rx  D1", "motors   forward", "motors   off",
          "radio    radio -> rover: radio_rx  D1", "motors   forward", "radio    radio -> rover: radio_rx  D3",
          "motors   off"},
         {"motors   forward"},
         {"summary: 3 ground commands sent (3 delivered to the rover, 0 lost on the air)"},
         {},
         {"[LoRa -> PIC32]:\tradio_rx  D1\r\n", "[LoRa -> PIC32]:\tradio_rx  D1\r\n", "[LoRa -> PIC32]:\tradio_rx  D3\r\n"},
         {}},
        {"deploy_drive",
         {"radio    radio -> rover: radio_rx  D2", "console  Current distance from target is 300 cm", "motors   forward",
          "motors   off", "motors   forward", "console  Current distance from target is 60 cm", "motors   left",
          "console  Current distance from target is 250 cm", "motors   forward", "radio    radio -> rover: radio_rx  D3"},
         {"motors   forward", "motors   left", "Current distance"},
         {},
         {},
         {"Current distance from target is 300 cm \n\r", "Current distance from target is 60 cm \n\r",
          "Current distance from target is 250 cm \n\r"},
         {}},
        {"flight_mode",
         {"radio    radio -> rover: radio_rx  AF", kFlight, "radio    rover -> radio: radio tx " + kOld,
          "ground   ground <- air: " + kOld + " (\"5129.3051N00007.6543W\")", "radio    rover -> radio: radio rx 333",
          "radio    rover -> radio: radio tx " + kOld, "ground   ground <- air: " + kOld,
          "radio    radio -> rover: radio_rx  A5", "servo    servo alternation stopped at 1.497600 ms",
          "radio    rover -> radio: radio rx 0", "servo    servo 1.548000 ms", "servo    servo 1.497600 ms"},
         {"radio tx", "servo    servo alternating"},
         {},
         {"servo    servo 1.445600 ms"},
         {"radio tx " + kOld + "\r\n", "radio tx " + kOld + "\r\n"},
         {kOld, kOld}},
        {"loss_of_fix",
         {"radio    radio -> rover: radio_rx  AF", "console  No GPS position available: report not sent",
          "radio    rover -> radio: radio rx 333", "console  No GPS position available: report not sent",
          "radio    rover -> radio: radio rx 333", "radio    rover -> radio: radio tx " + kNew,
          "ground   ground <- air: " + kNew + " (\"4807.0380N01131.0000E\")"},
         {"No GPS position available"},
         {},
         {kOld},
         {"No GPS position available: report not sent\n\r", "radio tx " + kNew + "\r\n"},
         {kNew, kNew}},
        {"radio_faults",
         {"radio    radio -> rover: radio_rx  D1", "motors   forward", "motors   off", "radio    radio: silent",
          "ground   ground: D1 lost (radio took it but sent no line)", "radio    radio: answering again",
          "ground   ground: D1 lost (radio not listening)", "23.875991075 s  radio    rover -> radio: radio rx 0",
          "radio    radio -> rover: ok", "radio    radio -> rover: radio_rx  D1", "motors   forward", "motors   off",
          "console  \t...LoRa module restarted: configuring it again...", "radio    rover -> radio: mac pause",
          "radio    rover -> radio: radio set pwr 20", "radio    rover -> radio: radio set wdt 0",
          "console  \t...LoRa configuration complete...", "radio    rover -> radio: radio rx 0",
          "console  \t...LoRa module waiting to receive...", "radio    radio -> rover: radio_rx  D1",
          "motors   forward", "motors   off"},
         {"motors   forward"},
         {"summary: 5 ground commands sent (3 delivered to the rover, 2 lost on the air)"},
         {},
         {"[LoRa -> PIC32]:\txradio_rx  D1\r\n", "[PIC32 -> LoRa]:\tradio rx 0\r\n[LoRa -> PIC32]:\tok\r\n",
          "[LoRa -> PIC32]:\tradio_rx  D1\r\n", "\t...LoRa module restarted: configuring it again...\n\r",
          "[LoRa -> PIC32]:\tradio_rx  D1\r\n"},
         {}},
        {"sensor_reads",
         {"scenario call initializeAlt", "scenario call readAlt", "console  Current Altitude = 123.500000 meters",
          "scenario call readAlt", "console  Current Altitude = 87.250000 meters", "scenario call initializeGAM",
          "scenario call readGAM", "console  the acceleration in the x direction is 0.500015",
          "console  the acceleration in the y direction is -0.250008",
          "console  the acceleration in the z direction is 1.000031", "scenario call readGAM"},
         {"console  "},
         {},
         {"no firmware function"},
         {"Current Altitude = 123.500000 meters \n\r", "Current Altitude = 87.250000 meters \n\r",
          "the acceleration in the x direction is 0.500015 \n\r"
          "the acceleration in the y direction is -0.250008 \n\r"
          "the acceleration in the z direction is 1.000031 \n\r"},
         {}},
        {"mission",
         {"console  \t...LoRa configuration complete...", "radio    radio -> rover: radio_rx  AF", kFlight,
          "ground   ground <- air: " + kOld + " (\"5129.3051N00007.6543W\")", "ground   ground <- air: " + kOld,
          "radio    radio -> rover: radio_rx  A5", "servo    servo alternation stopped at",
          "radio    rover -> radio: radio rx 0", "servo    servo 1.548000 ms", "servo    servo 1.497600 ms",
          "radio    radio -> rover: radio_rx  D2", "console  Current distance from target is 300 cm", "motors   forward",
          "console  Current distance from target is 70 cm", "motors   left",
          "console  Current distance from target is 300 cm", "motors   forward", "radio    radio -> rover: radio_rx  D3"},
         {"motors   forward", "motors   left", "Current distance", "radio tx"},
         {},
         {},
         {"radio tx " + kOld + "\r\n", "Current distance from target is 70 cm \n\r"},
         {kOld, kOld}},
    };
    return all;
}

using support::lines_of;

// The base supplies run(), read() and path() and is already a fixture, so only the parameter
// interface is added to it.
class Examples : public support::RoverSimRun, public ::testing::WithParamInterface<Example> {};

TEST_P(Examples, ShowWhatTheirHeaderSays) {
    const Example& ex = GetParam();
    const std::string file = std::string(ROVER_EXAMPLES_DIR) + "/" + ex.name + ".txt";
    const std::string text = read(file);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "starts with" test.
    ASSERT_EQ(text.rfind("# ", 0), 0u) << file << " begins with a comment saying what it shows";
    // The newlines on both sides make the heading a whole line of its own, not words inside
    // another comment.
    EXPECT_NE(text.find("\n# What to look for:\n"), std::string::npos) << file;

    Outcome r = run("--scenario " + file + " --console " + path("console.bin") + " --ground " + path("ground.txt"));
    // All later checks read this run's output, so a failed run ends the test here and shows its
    // stderr.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("faults seen: none"), std::string::npos);
    const std::vector<std::string> lines = lines_of(r.out);
    // Index of the first line not yet used up by a match. After the loop it marks where the
    // not_after check begins.
    std::size_t at = 0;
    // Each text takes the earliest line that fits. That leaves the most lines for the texts behind
    // it, so an ordered match is found whenever there is one, and not_after covers the longest
    // possible tail.
    for (const auto& want : ex.in_order) {
        while (at < lines.size() && lines[at].find(want) == std::string::npos) ++at;
        // Running out of lines stops the test at the first missing text, so the report names that
        // one and not all those behind it.
        ASSERT_LT(at, lines.size()) << "no line with \"" << want << "\" where expected\n" << r.out;
        // One line may serve only one text. In mission the bare "ground   ground <- air: " + kOld
        // is also contained in the longer text before it, so without this step a single packet
        // would satisfy both.
        ++at;
    }
    // With sensor_reads this starts behind the second readGAM call, so a console line after that
    // call fails the test.
    for (std::size_t i = at; i < lines.size(); ++i) {
        for (const auto& later : ex.not_after) EXPECT_EQ(lines[i].find(later), std::string::npos) << lines[i];
    }
    // Every example leaves the rover standing: its last motion, if it moved, is "off".
    std::string last_motion;
    for (const auto& l : lines) {
        // The searched text is 13 characters long, so a line ending in " s  motors   off" leaves
        // "off". Each motor line overwrites the last one, and only the final motion remains.
        if (l.find(" s  motors   ") != std::string::npos) last_motion = l.substr(l.find(" s  motors   ") + 13);
    }
    EXPECT_TRUE(last_motion.empty() || last_motion == "off") << last_motion;
    for (const auto& s : ex.output) EXPECT_NE(r.out.find(s), std::string::npos) << s;
    // loss_of_fix uses this to demand that the position kOld never shows up. In flight_mode the
    // forbidden servo line does not clash with kFlight, where "alternating between" stands before
    // the same pulse width.
    for (const auto& s : ex.never) EXPECT_EQ(r.out.find(s), std::string::npos) << s;

    const std::string console = read(path("console.bin"));
    std::size_t from = 0;
    for (const auto& bytes : ex.console) {
        // The search resumes where the previous match ended, so equal entries, such as the two D1
        // lines of first_drive, need separate occurrences. Other bytes may lie between them.
        from = console.find(bytes, from);
        // This must come before the addition below: npos plus a size wraps round to a small
        // offset, and the next search would start again near the beginning.
        ASSERT_NE(from, std::string::npos) << "console: " << bytes;
        from += bytes.size();
    }

    // Each packet at its reception time, the very time the timeline shows it received.
    const std::vector<std::string> ground = lines_of(read(path("ground.txt")));
    // The loop below indexes both lists with the same i, so unequal sizes must end the test first.
    ASSERT_EQ(ground.size(), ex.ground.size()) << read(path("ground.txt"));
    for (std::size_t i = 0; i < ground.size(); ++i) {
        // The time is taken from the file, not fixed in the table. A line without a space yields
        // the whole line as its time and then fails the comparison below.
        const std::string time = ground[i].substr(0, ground[i].find(' '));
        EXPECT_EQ(ground[i], time + " " + ex.ground[i]);
        // Ties the two outputs together: the time must be printed with the same digits in the
        // ground file and on the timeline.
        EXPECT_NE(r.out.find(time + " s  ground   ground <- air: " + ex.ground[i]), std::string::npos) << ground[i];
    }
}

// The generator names each test after its scenario, so a single one can be picked with a filter
// such as "*first_drive".
INSTANTIATE_TEST_SUITE_P(Scenarios, Examples, ::testing::ValuesIn(examples()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every scenario in examples/ is one of the above.
TEST(ExamplesDirectory, EveryExampleHasItsCheck) {
    std::set<std::string> checked;
    for (const auto& e : examples()) checked.insert(std::string(e.name) + ".txt");
    std::set<std::string> files;
    // The iterator does not descend, but it lists whatever lies in the directory. A file of
    // another kind placed there would need an entry too, or this test fails.
    for (const auto& entry : std::filesystem::directory_iterator(ROVER_EXAMPLES_DIR)) {
        files.insert(entry.path().filename().string());
    }
    // Equality works both ways: a file without an entry fails, and so does an entry without a
    // file. Sets are used because the directory's order is unspecified.
    EXPECT_EQ(files, checked);
}

}  // namespace
