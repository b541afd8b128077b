// rover-sim's engine choice as a user meets it: --engine emu runs the image (same console bytes
// as the host engine), --profile prints each handler's instruction counts, and a wrong engine
// name or a build without the emulator is refused with a clear message.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "emu_guard.h"

#ifndef ROVER_SIM_PATH
#error "ROVER_SIM_PATH must name the rover-sim binary"
#endif

namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class RoverSimEngine : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("rover-sim-engine-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    Outcome run(const std::string& args) const {
        std::string err_file = path("stderr.txt");
        std::string cmd = std::string(ROVER_SIM_PATH) + " " + args + " 2>" + err_file;
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int status = ::pclose(p);
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read(err_file)};
    }
    std::string scenario(const std::string& text) const {
        std::ofstream(path("scenario.txt")) << text;
        return path("scenario.txt");
    }

    std::filesystem::path dir;
};

TEST_F(RoverSimEngine, EmuRunsTheImageWithTheHostEnginesConsoleBytesAndProfilesIt) {
    REQUIRE_EMULATED_IMAGES();
    std::string file = scenario("at 0s radio boot\nat 2s end\n");
    Outcome host = run("--scenario " + file + " --console " + path("host.txt"));
    Outcome emu = run("--engine emu --profile --scenario " + file + " --console " + path("emu.txt"));
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emu.status, 0) << emu.err;
    EXPECT_FALSE(read(path("host.txt")).empty());
    EXPECT_EQ(read(path("emu.txt")), read(path("host.txt")));
    EXPECT_NE(emu.out.find(", emulated image"), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("faults seen: none"), std::string::npos) << emu.out;
    // The handshake's radio bytes arrive at priority 7 through vector 32; Timer 2 frames the servo.
    EXPECT_NE(emu.out.find("  32     LoRa_UART_Interrupt_Event"), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("  8      PWM_Timer_Overflow_Event"), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("  main loop: "), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("  speed: "), std::string::npos) << emu.out;
}

TEST_F(RoverSimEngine, TheHostEngineHasNoInstructionProfile) {
    Outcome host = run("--for 10ms --profile");
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_NE(host.out.find("profile: the host engine does not count instructions (use --engine emu)"), std::string::npos)
        << host.out;
}

TEST_F(RoverSimEngine, AnUnknownEngineIsAUsageError) {
    Outcome o = run("--engine qemu --for 10ms");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("rover-sim: unknown engine 'qemu' (host or emu)"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("usage: rover-sim"), std::string::npos) << o.err;
}

TEST_F(RoverSimEngine, WithoutTheEmulatorEmuIsRefusedWithTheReason) {
    if (sim::EmuEngine::available()) GTEST_SKIP() << "this build has the emulator; the refusal shows only without it";
    Outcome o = run("--engine emu --for 10ms");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--engine emu: the emulator engine is not available in this build"), std::string::npos) << o.err;
}

}  // namespace
