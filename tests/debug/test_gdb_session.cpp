// Debugging the emulated image with the distribution's gdb-multiarch through rover-sim's GDB
// server: breakpoints in the radio handler and the command dispatcher, the firmware's globals,
// source lines, single steps into and out of an interrupt, a watchpoint, detach and kill; and
// a debugged run gives the same timeline as one without the debugger.
#include <regex>
#include <string>

#include "gdb_run.h"
#include "support/rover_sim_run.h"

namespace {

using support::GdbOutcome;

constexpr const char* kD1 = "at 0s radio boot\nat 1s ground send D1\nat 3s end\n";

class GdbSession : public support::GdbRun {};

TEST_F(GdbSession, StopsInTheRadioHandlerAndTheDispatcherPrintsTheLineStepsAndLeavesTheRunAsItWas) {
    const std::string scenario = write("d1.txt", kD1);
    GdbOutcome o = debug(scenario,
                         "monitor time\n"
                         "break LoRa_UART_Interrupt_Event\n"
                         "continue\n"
                         "info line *$pc\n"
                         "p ($sr >> 10) & 0x3f\n"
                         "next\n"
                         "stepi\n"
                         "delete\n"
                         "break function_that_does_something_with_data\n"
                         "continue\n"
                         "p received_string\n"
                         "monitor time\n"
                         "detach\n");
    // The run waits before the first instruction, at the reset vector, at time zero.
    EXPECT_NE(o.gdb.find("0xbfc00000 in _reset ()"), std::string::npos) << o.gdb;
    EXPECT_NE(o.gdb.find("simulated time: 0.000000000 s"), std::string::npos) << o.gdb;
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(o.gdb, stop, std::regex("Breakpoint 1, LoRa_UART_Interrupt_Event \\(\\) at "
                                                          "[^\n]*firmware/interrupt_config_uart_lora.cpp:([0-9]+)\n"
                                                          "([0-9]+)\t[^\n]*\n")))
        << o.gdb;
    EXPECT_EQ(stop[1].str(), stop[2].str()) << "the source line shown is the one stopped at";
    const int stopped_line = std::stoi(stop[1].str());
    EXPECT_TRUE(std::regex_search(o.gdb, std::regex("Line [0-9]+ of \"[^\"]+\\.(cpp|h)\" starts at address 0x9d[0-9a-f]+ "
                                                    "<LoRa_UART_Interrupt_Event\\(\\)\\+[0-9]+>")))
        << o.gdb;
    // The handler runs at priority 7 (Status.IPL).
    EXPECT_NE(o.gdb.find("$1 = 7\n"), std::string::npos) << o.gdb;
    // `next` goes on to a later line of the handler's source.
    std::smatch next;
    const std::string after_stop = stop.suffix().str();
    ASSERT_TRUE(std::regex_search(after_stop, next, std::regex("\n([0-9]+)\t +[^\n]+\n"))) << o.gdb;
    EXPECT_GT(std::stoi(next[1].str()), stopped_line) << o.gdb;
    EXPECT_TRUE(std::regex_search(o.gdb, std::regex("Breakpoint 2, function_that_does_something_with_data \\([^\n]*\\) at "
                                                    "[^\n]*firmware/frr_functions.cpp:48\n")))
        << o.gdb;
    EXPECT_NE(o.gdb.find("= \"radio_rx  D1\\r\\n"), std::string::npos) << o.gdb;
    EXPECT_TRUE(std::regex_search(o.gdb, std::regex("simulated time: 1\\.[0-9]{9} s"))) << o.gdb;
    EXPECT_NE(o.gdb.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << o.gdb;
    EXPECT_EQ(o.gdb_status, 0) << o.gdb;
    // While gdb held the core, nothing else moved: the run is the one without a debugger.
    ASSERT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_NE(o.sim_out.find("motors   "), std::string::npos) << o.sim_out;
    EXPECT_EQ(o.sim_out, run_plain(scenario));
}

TEST_F(GdbSession, StepiEntersAPendingInterruptAtItsVectorAndStepsBackOutThroughEret) {
    // At the dispatcher's breakpoint (main program, interrupts enabled) Timer 2's flag is set
    // from gdb, through IFS0SET: the next stepi enters its vector (8) instead of running the
    // instruction at the PC; stepping on to the handler's eret and over it comes back there.
    GdbOutcome o = debug(write("d1.txt", kD1),
                         "break function_that_does_something_with_data\n"
                         "continue\n"
                         "delete\n"
                         "printf \"timer 2 enabled %#x, interrupts %#x\\n\", *(unsigned int *)0xbf881060 & 0x100, $sr & 7\n"
                         "set $interrupted = $pc\n"
                         "set *(unsigned int *)0xbf881038 = 0x100\n"
                         "stepi\n"
                         "printf \"slot %#x epc %#x interrupted %#x\\n\", $pc, $epc, $interrupted\n"
                         "stepi\n"
                         "set $n = 0\n"
                         "while *(unsigned int *)$pc != 0x42000018 && $n < 3000\n"
                         "  stepi\n"
                         "  set $n = $n + 1\n"
                         "end\n"
                         "printf \"eret at %#x, epc %#x\\n\", $pc, $epc\n"
                         "stepi\n"
                         "printf \"back at %#x\\n\", $pc\n"
                         "kill\n");
    EXPECT_NE(o.gdb.find("timer 2 enabled 0x100, interrupts 0x1\n"), std::string::npos) << o.gdb;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.gdb, m, std::regex("slot (0x[0-9a-f]+) epc (0x[0-9a-f]+) interrupted (0x[0-9a-f]+)\n")))
        << o.gdb;
    // EBase 0x9FC01000 + 0x200 + vector 8 x 32 bytes; EPC is the instruction the step did not run.
    EXPECT_EQ(m[1].str(), "0x9fc01300");
    EXPECT_EQ(m[2].str(), m[3].str());
    const std::string interrupted = m[3].str();
    EXPECT_NE(o.gdb.find("in __vector_stub_8 ()"), std::string::npos) << "the slot jumps to the vector's stub: " << o.gdb;
    ASSERT_TRUE(std::regex_search(o.gdb, m, std::regex("eret at 0x[0-9a-f]+, epc (0x[0-9a-f]+)\n"))) << o.gdb;
    EXPECT_EQ(m[1].str(), interrupted);
    EXPECT_NE(o.gdb.find("back at " + interrupted + "\n"), std::string::npos) << o.gdb;
    EXPECT_NE(o.gdb.find("[Inferior 1 (Remote target) killed]"), std::string::npos) << o.gdb;
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_TRUE(std::regex_search(o.sim_err, std::regex("rover-sim: the debugger ended the run at +1\\.[0-9]{9} s\n")))
        << o.sim_err;
}

// With step-into-interrupts off, `next` over a line where Timer 2's interrupt is due stays in
// the dispatcher: the handler runs unseen (it clears the flag) and the line is stepped.
TEST_F(GdbSession, WithStepIntoInterruptsOffNextRunsAPendingHandlerUnseen) {
    GdbOutcome o = debug(write("d1.txt", kD1),
                         "break function_that_does_something_with_data\n"
                         "continue\n"
                         "monitor step-into-interrupts off\n"
                         "set *(unsigned int *)0xbf881038 = 0x100\n"
                         "printf \"T2IF before %#x\\n\", *(unsigned int *)0xbf881030 & 0x100\n"
                         "next\n"
                         "printf \"T2IF after %#x\\n\", *(unsigned int *)0xbf881030 & 0x100\n"
                         "detach\n");
    EXPECT_NE(o.gdb.find("step-into-interrupts: off"), std::string::npos) << o.gdb;
    EXPECT_NE(o.gdb.find("T2IF before 0x100\n"), std::string::npos) << o.gdb;
    EXPECT_TRUE(std::regex_search(o.gdb, std::regex("\n49\t +if \\(group == 'C'\\) \\{\n"))) << o.gdb;
    EXPECT_NE(o.gdb.find("T2IF after 0\n"), std::string::npos) << o.gdb;
    EXPECT_EQ(o.gdb.find("0x9fc01300"), std::string::npos) << "never stopped in the vector's slot: " << o.gdb;
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
}

TEST_F(GdbSession, AWatchpointStopsAfterEachStoreThatChangesTheLineIndexAndKillEndsTheRun) {
    GdbOutcome o = debug(write("boot.txt", "at 0s radio boot\nat 2s end\n"),
                         "watch received_string_index\n"
                         "continue\n"
                         "p/c received_string[0]\n"
                         "continue\n"
                         "p/c received_string[1]\n"
                         "monitor time\n"
                         "kill\n");
    EXPECT_TRUE(std::regex_search(o.gdb, std::regex("Hardware watchpoint 1: received_string_index\n\nOld value = 0\nNew value = 1\n")))
        << o.gdb;
    EXPECT_TRUE(std::regex_search(o.gdb, std::regex("\nOld value = 1\nNew value = 2\n"))) << o.gdb;
    EXPECT_NE(o.gdb.find("firmware/interrupt_config_uart_lora.cpp:"), std::string::npos) << o.gdb;
    // The module's first line is its version line: "RoverLink ...".
    EXPECT_NE(o.gdb.find("= 82 'R'\n"), std::string::npos) << o.gdb;
    EXPECT_NE(o.gdb.find("= 111 'o'\n"), std::string::npos) << o.gdb;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.gdb, m, std::regex("simulated time: ([0-9.]+) s\n"))) << o.gdb;
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    // The run ends where gdb killed it, at the time the core stood at.
    EXPECT_NE(o.sim_err.find("rover-sim: the debugger ended the run at"), std::string::npos) << o.sim_err;
    EXPECT_NE(o.sim_out.find("rover-sim: rover_firmware-production, "), std::string::npos) << o.sim_out;
    EXPECT_NE(o.sim_out.find(" " + m[1].str() + " s of simulated time, emulated image\n"), std::string::npos)
        << m[1].str() << "\n" << o.sim_out;
}

// After a detach the run goes on and the server listens on: a second gdb attaches to the same
// run where it has got to, and ends it.
TEST_F(GdbSession, ASecondGdbAttachesToTheSameRunAfterTheFirstDetached) {
    const int port = start(write("long.txt", "at 0s radio boot\nat 1s ground send D1\nat 100000s end\n"));
    ASSERT_NE(port, 0);
    int status = -1;
    const std::string first = run_gdb(port,
                                      "break LoRa_UART_Interrupt_Event\n"
                                      "continue\n"
                                      "monitor time\n"
                                      "detach\n",
                                      status);
    EXPECT_EQ(status, 0) << first;
    EXPECT_NE(first.find("Breakpoint 1, LoRa_UART_Interrupt_Event ()"), std::string::npos) << first;
    EXPECT_NE(first.find("[Inferior 1 (Remote target) detached]"), std::string::npos) << first;
    const std::string second = run_gdb(port,
                                       "monitor time\n"
                                       "p lora_configuration_state\n"
                                       "kill\n",
                                       status);
    EXPECT_EQ(status, 0) << second;
    GdbOutcome o;
    finish(o);
    // The second session stops the core later than the first, where the run had got to, and
    // its kill ends the run there.
    std::smatch t1, t2;
    ASSERT_TRUE(std::regex_search(first, t1, std::regex("simulated time: ([0-9]+\\.[0-9]{9}) s"))) << first;
    ASSERT_TRUE(std::regex_search(second, t2, std::regex("simulated time: ([0-9]+\\.[0-9]{9}) s"))) << second;
    EXPECT_GT(std::stod(t2[1].str()), std::stod(t1[1].str()));
    EXPECT_NE(second.find("$1 = CONFIGURATION_COMPLETE"), std::string::npos) << second;
    EXPECT_NE(second.find("[Inferior 1 (Remote target) killed]"), std::string::npos) << second;
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    std::string at = t2[1].str();
    at.insert(0, 14 - at.size(), ' ');  // the timeline's width
    EXPECT_NE(o.sim_err.find("rover-sim: the debugger ended the run at " + at + " s\n"), std::string::npos) << o.sim_err;
}

// The option's refusals need neither gdb nor the emulator.
class GdbOption : public support::RoverSimRun {};

TEST_F(GdbOption, IsRefusedWithoutTheEmulatorEngineAndWithABadPort) {
    struct Case {
        const char* args;
        const char* message;
    };
    const Case cases[] = {
        {"--gdb 0 --for 10ms", "rover-sim: --gdb debugs the emulated image: use it with --engine emu"},
        {"--engine emu --gdb 65536 --for 10ms", "rover-sim: bad port '65536' for --gdb (0 to 65535)"},
        {"--engine emu --gdb x1 --for 10ms", "rover-sim: bad port 'x1' for --gdb (0 to 65535)"},
        {"--engine emu --gdb", "rover-sim: --gdb needs a value (a TCP port, 0 for a free one)"},
    };
    for (const Case& c : cases) {
        support::Outcome o = run(c.args);
        EXPECT_EQ(o.status, 2) << c.args;
        EXPECT_EQ(o.err, std::string(c.message) + " (see rover-sim --help)\n") << c.args;
    }
}

}  // namespace
