// The project's scripts as a user meets them: each executable script in scripts/ answers
// --help with its usage and exit status 0 without installing or building anything, and a
// refused argument is one line pointing at --help, exit status 2; compare-runs tells two
// builds' runs apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scratch_dir.h"

#ifndef ROVER_SCRIPTS_DIR
#error "ROVER_SCRIPTS_DIR must name the scripts folder"
#endif

namespace {

struct Ran {
    int status;
    std::string out, err;
};

class Scripts : public support::ScratchDirTest {
protected:
    void SetUp() override { make_scratch_dir("rover-scripts-test-"); }

    // The script with `args`, building (if it did) into an empty folder of the test's own.
    Ran run(const std::string& script, const std::string& args) const {
        const std::string cmd = "ROVER_BUILD=" + path("build") + " ROVER_FUZZ_BUILD=" + path("build-fuzz") +
                                " ROVER_SANITIZE_BUILD=" + path("build-sanitize") + " " + ROVER_SCRIPTS_DIR + "/" + script +
                                " " + args + " 2>" + path("stderr.txt");
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        const int status = ::pclose(p);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read(path("stderr.txt"))};
    }
    bool built_nothing() const {
        for (const char* d : {"build", "build-fuzz", "build-sanitize"}) {
            if (std::filesystem::exists(path(d))) return false;
        }
        return true;
    }
};

TEST_F(Scripts, EachAnswersHelpWithItsUsageAndBuildsNothing) {
    int scripts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ROVER_SCRIPTS_DIR)) {
        if ((entry.status().permissions() & std::filesystem::perms::owner_exec) == std::filesystem::perms::none) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++scripts;
        for (const char* help : {"--help", "-h"}) {
            const Ran r = run(name, help);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.rfind("usage: scripts/" + name, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(built_nothing());
        }
    }
    EXPECT_GE(scripts, 4) << "test, run, build-images, fuzz";
}

TEST_F(Scripts, ARefusedArgumentIsOneLinePointingAtHelp) {
    struct Case {
        const char* script;
        const char* args;
        const char* line;
    };
    const Case cases[] = {
        {"build-images", "--frob", "build-images: unknown argument '--frob' (see scripts/build-images --help)\n"},
        {"fuzz", "nope 5", "fuzz: unknown target 'nope' (one of: gdb gps ground radio scenario sensors) (see scripts/fuzz --help)\n"},
        {"fuzz", "gdb 1e3", "fuzz: bad number of seconds '1e3' (a whole number) (see scripts/fuzz --help)\n"},
        {"fuzz", "gdb", "fuzz: expected --list or NAME SECONDS (see scripts/fuzz --help)\n"},
        {"compare-runs", "one", "compare-runs: needs two build folders (see scripts/compare-runs --help)\n"},
        {"compare-runs", "nowhere nowhere-either",
         "compare-runs: nowhere/tools/rover-sim/rover-sim is not built (see scripts/compare-runs --help)\n"},
    };
    for (const Case& c : cases) {
        const Ran r = run(c.script, c.args);
        EXPECT_EQ(r.status, 2) << c.script << " " << c.args;
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(built_nothing());
    }
}

// A stand-in rover-sim in `build`/tools/rover-sim: writes `console` into the file --console
// names and an empty file for every other trace option.
void fake_rover_sim(const std::string& build, const std::string& console) {
    std::filesystem::create_directories(build + "/tools/rover-sim");
    const std::string sim = build + "/tools/rover-sim/rover-sim";
    FILE* f = std::fopen(sim.c_str(), "w");
    std::fprintf(f,
                 "#!/bin/sh\n"
                 "while [ $# -gt 0 ]; do\n"
                 "  case $1 in\n"
                 "    --console) printf '%s' > \"$2\"; shift ;;\n"
                 "    --radio-tx|--ground|--vcd|--gtkw|--json) : > \"$2\"; shift ;;\n"
                 "  esac\n"
                 "  shift\n"
                 "done\n"
                 "echo timeline\n",
                 console.c_str());
    std::fclose(f);
    ::chmod(sim.c_str(), 0755);
}

// compare-runs holds two builds' files against each other: the same bytes pass, one differing
// console fails and is named.
TEST_F(Scripts, CompareRunsNamesTheFilesTwoBuildsWriteDifferently) {
    fake_rover_sim(path("before"), "same");
    fake_rover_sim(path("after"), "same");
    fake_rover_sim(path("changed"), "other");
    const std::string scenario = path("one.txt");
    std::FILE* f = std::fopen(scenario.c_str(), "w");
    std::fputs("at 1s end\n", f);
    std::fclose(f);

    // Two scenario runs (the demonstration and one.txt) on 2 engines x 4 builds, 8 files each.
    const Ran same = run("compare-runs", path("before") + " " + path("after") + " " + scenario);
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "all 128 files the same\n");

    const Ran changed = run("compare-runs", path("before") + " " + path("changed") + " " + scenario);
    EXPECT_EQ(changed.status, 1);
    EXPECT_NE(changed.out.find("differs: one.emu.rover_firmware_two.debug.console\n"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("differs: demonstration.host.rover_firmware.production.console\n"), std::string::npos);
    const std::string last = "16 of 128 differ\n";  // the consoles alone
    ASSERT_GE(changed.out.size(), last.size());
    EXPECT_EQ(changed.out.substr(changed.out.size() - last.size()), last);
}

}  // namespace
