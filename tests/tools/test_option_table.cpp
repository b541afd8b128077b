// The tools' option table: one declaration of each option both reads the arguments (values,
// refusals, --help and --version ending the reading) and writes the --help text the man pages
// are made from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_choice.h"
#include "option_table.h"

namespace {

using tools::Option;

// A table of a made-up tool with one option of each kind, recording what it took.
struct Tool {
    // The option callbacks append here through a captured `this`, so the `Tool` has to stay in
    // place and outlive any table built from its `options()`.
    std::vector<std::string> taken;
    std::vector<Option> options() {
        return {
            {"--hours", "H", "simulated hours", "hours to run", [this](const std::string& v) { taken.push_back("hours=" + v); },
             Option::Usage::required},
            {"--quiet", "", "", "say less", [this](const std::string&) { taken.push_back("quiet"); }},
            {"--old", "", "", "", [this](const std::string&) { taken.push_back("old"); }},  // kept, not shown
            {"--list", "", "", "list and exit", [this](const std::string&) { taken.push_back("list"); },
             Option::Usage::alone},
        };
    }
};

struct ParseCase {
    std::vector<std::string> args;
    // Also true when the reading is refused: the throw leaves the test's initial value in place,
    // since `parse` never returns one.
    bool run;                          // false: --help or --version ended the reading
    std::vector<std::string> taken;    // what the options took, in order
    std::string refusal;               // the UsageError's message, if one
};

class OptionTableParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(OptionTableParse, TakesEachOptionInOrderOrRefusesInOneLine) {
    const ParseCase& c = GetParam();
    Tool tool;
    const tools::OptionTable table("tool", tool.options());
    tools::Args args(c.args);
    std::string refusal;
    bool run = true;
    // Capturing starts before the `try` and ends after the `catch`, so what `parse` prints is
    // collected on a normal return and on a refusal alike.
    testing::internal::CaptureStdout();
    try {
        run = table.parse(args);
    } catch (const tools::UsageError& e) {
        refusal = e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(run, c.run);
    // Checked for refusals too: options act as they are read, so those before the bad argument
    // have already taken effect, as `--quiet` has before `--frob`.
    EXPECT_EQ(tool.taken, c.taken);
    if (!c.run) {
        EXPECT_EQ(out.empty(), false) << "--help and --version print their text";
    } else {
        EXPECT_EQ(out, "");
    }
}

// A following option is not swallowed as a value: `--hours --quiet` is refused as lacking one, and
// `--quiet` never runs. The first case shows that `Usage::alone` does not stop `--list` from being
// read after other options.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionTableParse,
    ::testing::Values(ParseCase{{"--hours", "2", "--quiet", "--old", "--list"}, true, {"hours=2", "quiet", "old", "list"}, ""},
                      ParseCase{{"--quiet", "--hours"}, true, {"quiet"}, "--hours needs a value (simulated hours)"},
                      ParseCase{{"--hours", "--quiet"}, true, {}, "--hours needs a value (simulated hours)"},
                      ParseCase{{"--quiet", "--frob", "--hours", "1"}, true, {"quiet"}, "unknown argument '--frob'"},
                      ParseCase{{"hours"}, true, {}, "unknown argument 'hours'"},
                      // --help and -h, --version: printed, and nothing after them is read.
                      ParseCase{{"--quiet", "--help", "--frob"}, false, {"quiet"}, ""},
                      ParseCase{{"-h", "--hours", "1"}, false, {}, ""},
                      ParseCase{{"--version", "--frob"}, false, {}, ""}));

TEST(OptionTableHelp, ShowsEveryDeclaredOptionOnceWithItsHelpAtOneColumn) {
    Tool tool;
    const tools::OptionTable table("tool", tool.options(), "Typed lines are commands.\n");
    // The usage line shows a required option bare, an optional one in brackets and an `alone` one
    // as an alternative. `--old`, declared with empty help, is missing here though `parse` accepts
    // it. Help starts after 23 characters: `  --hours H` is 11, padded with 12 spaces.
    EXPECT_EQ(table.help(),
              "usage: tool --hours H [--quiet] | --list | --help | --version\n"
              "  --hours H            hours to run\n"
              "  --quiet              say less\n"
              "  --list               list and exit\n"
              "  -h, --help           this text\n"
              "  --version            the program's version and the commit it was built from\n"
              "Typed lines are commands.\n");
}

TEST(OptionTableHelp, WrapsLongHelpAndPutsALongNameOnALineOfItsOwn) {
    const std::string words = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen";
    // The indented name and its value take 30 characters, past the help column at 23, so the help
    // has to begin on the next line.
    const tools::OptionTable table(
        "tool", {{"--a-rather-long-option", "VALUE", "a value", words + " " + words + "\nlast", [](const std::string&) {}}});
    const std::string help = table.help();
    const std::string indent(23, ' ');
    EXPECT_NE(help.find("\n  --a-rather-long-option VALUE\n" + indent + "one two three"), std::string::npos) << help;
    std::size_t start = 0;
    // Each pass measures one line without its newline; text after the last newline would not be
    // measured.
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 100u) << help.substr(start, end - start);
    }
    // The first help line holds the words up to "thirteen": 23 + 71 = 94 characters. " fourteen"
    // would make it 103, over the limit of 100, so it opens the next line.
    EXPECT_NE(help.find("\n" + indent + "fourteen fifteen one two"), std::string::npos)
        << "the continuation at the help column\n"
        << help;
    // The line before "last" is only 55 characters long, so it is the newline in the help text,
    // not the width, that breaks it.
    EXPECT_NE(help.find(" fifteen\n" + indent + "last\n"), std::string::npos) << "a line break of its own\n" << help;
}

// --firmware and --link name the builds CMake makes; --engine the engines.
TEST(BuildChoiceOptions, NameTheBuildsThereAreAndCheckThem) {
    tools::BuildChoice choice;
    const tools::OptionTable table("tool", choice.options());
    const std::string help = table.help();
    // The names come from `FirmwareBuild` itself, so a build added there must show up in the help
    // without a change to this test.
    for (const auto& name : sim::FirmwareBuild::variants()) EXPECT_NE(help.find(name), std::string::npos) << help;
    for (const auto& name : sim::FirmwareBuild::links()) EXPECT_NE(help.find(name), std::string::npos) << help;
    tools::Args args(std::vector<std::string>{"--firmware", "rover_firmware_two", "--link", "debug", "--engine", "emu"});
    ASSERT_TRUE(table.parse(args));
    // The build's name joins the `--firmware` and `--link` values with a hyphen.
    EXPECT_EQ(choice.build().name(), "rover_firmware_two-debug");
    EXPECT_EQ(choice.engine, sim::EngineKind::Emulator);
    // The same table reads a second set of arguments; an engine name it does not know is refused
    // with the same exception type as an unknown option.
    tools::Args bad(std::vector<std::string>{"--engine", "gpu"});
    EXPECT_THROW(table.parse(bad), tools::UsageError);
}

}  // namespace
