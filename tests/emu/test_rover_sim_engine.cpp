// rover-sim's engine choice as a user meets it: --engine emu runs the image (same console bytes
// as the host engine), --profile prints each handler's instruction counts, and a wrong engine
// name or a build without the emulator is refused with a clear message.
#include <fstream>
#include <string>

#include "emu_guard.h"
#include "support/rover_sim_run.h"

namespace {

using support::Outcome;

// Each test runs the command line through the inherited run() and judges it by exit status,
// standard output and error text; console bytes go to files under path(), so two runs can be
// compared after both have ended.
class RoverSimEngine : public support::RoverSimRun {
protected:
    // The unnamed stream is destroyed at the end of its statement, which flushes and closes the
    // file before its path is handed to a run. The name is fixed, so a second call in the same
    // test overwrites the first scenario.
    std::string scenario(const std::string& text) const {
        std::ofstream(path("scenario.txt")) << text;
        return path("scenario.txt");
    }
};

TEST_F(RoverSimEngine, EmuRunsTheImageWithTheHostEnginesConsoleBytesAndProfilesIt) {
    REQUIRE_EMULATED_IMAGES();
    // Both runs read this one file and neither passes --for, so the scenario carries its own end
    // at 2 s.
    std::string file = scenario("at 0s radio boot\nat 2s end\n");
    Outcome host = run("--scenario " + file + " --console " + path("host.txt"));
    Outcome emu = run("--engine emu --profile --scenario " + file + " --console " + path("emu.txt"));
    ASSERT_EQ(host.status, 0) << host.err;
    ASSERT_EQ(emu.status, 0) << emu.err;
    // Without this check, two empty console files would compare equal and the next line would
    // prove nothing.
    EXPECT_FALSE(read(path("host.txt")).empty());
    EXPECT_EQ(read(path("emu.txt")), read(path("host.txt")));
    EXPECT_NE(emu.out.find(", emulated image"), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("faults seen: none"), std::string::npos) << emu.out;
    // The handshake's radio bytes arrive at priority 7 through vector 32; Timer 2 frames the servo.
    EXPECT_NE(emu.out.find("  32     LoRa_UART_Interrupt_Event"), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("  8      PWM_Timer_Overflow_Event"), std::string::npos) << emu.out;
    EXPECT_NE(emu.out.find("  main loop: "), std::string::npos) << emu.out;
    // The match spans a line break and the nine spaces after it, so rewrapping the profile's text
    // breaks this test.
    EXPECT_NE(emu.out.find("(one instruction per system clock: every\n         fetch a prefetch-cache hit"),
              std::string::npos)
        << "the counts say what they assume: " << emu.out;
    EXPECT_NE(emu.out.find("  speed: "), std::string::npos) << emu.out;
}

TEST_F(RoverSimEngine, TheHostEngineHasNoInstructionProfile) {
    Outcome host = run("--for 10ms --profile");
    // Asking the host engine for a profile is no error: the run succeeds and the explanation goes
    // to standard output.
    ASSERT_EQ(host.status, 0) << host.err;
    EXPECT_NE(host.out.find("profile: the host engine does not count instructions (use --engine emu)"), std::string::npos)
        << host.out;
}

TEST_F(RoverSimEngine, AnUnknownEngineIsAUsageError) {
    Outcome o = run("--engine qemu --for 10ms");
    EXPECT_EQ(o.status, 2);
    // The whole error text is compared, so any extra output there fails too.
    EXPECT_EQ(o.err, "rover-sim: unknown engine 'qemu' (host or emu) (see rover-sim --help)\n");
}

TEST_F(RoverSimEngine, StopOnExceptionIsForTheEmulatorAndHelpSaysSo) {
    // No --engine is given, so the option meets the default host engine and is refused with status
    // 2, like an unknown engine name.
    Outcome o = run("--stop-on-exception --for 10ms");
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("rover-sim: --stop-on-exception stops the emulated core: use it with --engine emu"),
              std::string::npos)
        << o.err;
    Outcome help = run("--help");
    EXPECT_NE(help.out.find("  --stop-on-exception  with --engine emu: the core stops at the first exception"),
              std::string::npos)
        << help.out;
}

TEST_F(RoverSimEngine, WithoutTheEmulatorEmuIsRefusedWithTheReason) {
    // GTEST_SKIP returns from the test body, so nothing below runs where the emulator is built in.
    if (sim::emulator_available()) GTEST_SKIP() << "this build has the emulator; the refusal shows only without it";
    Outcome o = run("--engine emu --for 10ms");
    // Status 1, not the 2 of a usage error: the engine name is valid, but this build cannot
    // provide it.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--engine emu: the emulator engine is not available in this build"), std::string::npos) << o.err;
}

}  // namespace
