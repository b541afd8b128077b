// The emulator front-end on its probe image: power-up at the reset vector, the core timer as
// instructions / 2, interrupt entry through EBase and IntCtl as the core holds them, nesting
// by priority and masking by Status.IPL, the handler profile, exceptions through the image's
// general exception vector and its software reset, and the halt at the first exception when
// asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "chip/intc.h"
#include "emu/mips32.h"
#include "probe_support.h"

namespace {

using probe::Probe;
using sim::EmuEngine;
using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNanosecond;
using sim::kSysclkPeriod;
using sim::Time;

// The probe's exception base and vector spacing (probe_startup.S), not the firmware's.
constexpr std::uint32_t kProbeEbase = 0x9D001000;
constexpr std::uint32_t kProbeSpacing = 64;
constexpr std::uint32_t slot(int vector) { return kProbeEbase + 0x200 + kProbeSpacing * static_cast<std::uint32_t>(vector); }

TEST(EmuStartup, BeginsAtTheResetVectorAndReachesMain) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kIdle);
    EXPECT_EQ(p.global("probe_magic"), 0x600DF00Du) << "initialised data reads as the image has it before start-up";
    EXPECT_FALSE(p.engine.main_reached_at());
    p.run_until(200 * kMicrosecond);
    // Only the code at 0xBFC00000 leaves the marker; the image's ELF entry is the start-up after it.
    EXPECT_EQ(p.global("probe_reset_marker"), 0x600DB007u);
    ASSERT_TRUE(p.engine.main_reached_at());
    // Start-up: about 500 instructions (copy one word of data, clear 82 words of bss, CP0 set-up).
    EXPECT_GT(*p.engine.main_reached_at(), 400 * kSysclkPeriod);
    EXPECT_LT(*p.engine.main_reached_at(), 700 * kSysclkPeriod);
    EXPECT_GT(p.global("probe_main_loops"), 0u);
    EXPECT_FALSE(p.engine.halted()) << p.engine.halt_reason();
    EXPECT_EQ(p.engine.instructions() * kSysclkPeriod, p.chip.now()) << "one system clock per instruction";
}

TEST(EmuCoreTimer, CountIsHalfTheInstructionsRetiredAndCompareReadsBack) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kIdle);
    p.run_until(1 * kMillisecond + 3 * kSysclkPeriod);
    auto fn = probe::symbol("probe_count_pair");
    ASSERT_TRUE(fn);
    const Time start = p.chip.now();
    ASSERT_TRUE(p.engine.call("probe_count_pair"));
    // Straight-line code: one system clock for each of its instructions, nothing else.
    EXPECT_EQ(p.chip.now() - start, static_cast<Time>(fn->size / 4) * kSysclkPeriod);
    EXPECT_EQ(p.global("probe_counts", 0), static_cast<std::uint32_t>(start / sim::kCoreTimerTick));
    EXPECT_EQ(p.global("probe_counts", 1), static_cast<std::uint32_t>((start + 99 * kSysclkPeriod) / sim::kCoreTimerTick));
    EXPECT_EQ(p.global("probe_counts", 2), 1001u) << "Count written to 1000, read two instructions later";
    EXPECT_EQ(p.global("probe_counts", 3), 0x12345u) << "Compare reads back what was written";
    EXPECT_EQ(p.chip.core_timer.compare(), 0x12345u) << "the chip's core timer got the write";
}

TEST(EmuInterrupts, PriorityLevelsNestAndEqualPrioritiesWait) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kNesting);
    auto t3 = p.run_to_entry(12, 300 * kMicrosecond);
    ASSERT_TRUE(t3) << "Timer 3 was never taken";
    // A byte completes on UART2 (priority 7) 10 us into the Timer 3 handler (priority 6,
    // busy for 20 us); Timer 4 (priority 6) falls due about 5 us into it.
    const Time byte_at = t3->time + 10 * kMicrosecond + 3 * kSysclkPeriod;
    p.chip.sched.at(byte_at, [&] { p.chip.uart2.receive(0x5A, 125000); });
    p.run_until(t3->time + 8 * kMicrosecond);
    EXPECT_TRUE(p.chip.intc.flag(sim::irq::kTimer4)) << "Timer 4 is due but waits";
    p.run_until(t3->time + 100 * kMicrosecond);

    const auto& ev = p.handler_events;
    std::vector<std::pair<int, bool>> order;
    for (const auto& e : ev) order.emplace_back(e.vector, e.entry);
    ASSERT_EQ(order, (std::vector<std::pair<int, bool>>{{12, true}, {32, true}, {32, false}, {12, false}, {16, true}, {16, false}}));
    // The priority-7 byte is taken at once: within the busy loop's block after it arrived.
    EXPECT_GE(ev[1].time, byte_at);
    EXPECT_LE(ev[1].time, byte_at + 150 * kNanosecond);
    EXPECT_EQ(ev[1].priority, 7);
    // The other priority-6 request is taken right after the first one's eret, not before.
    EXPECT_EQ(ev[4].time, ev[3].time);
    EXPECT_EQ(ev[4].priority, 6);
    EXPECT_GT(ev[3].time - ev[0].time, 20 * kMicrosecond);
    // Each vector entered at EBase + 0x200 + vector x 64, as the core's EBase and IntCtl say.
    EXPECT_EQ(ev[0].address, slot(12));
    EXPECT_EQ(ev[1].address, slot(32));
    EXPECT_EQ(ev[4].address, slot(16));
    // Each handler ran at its own priority: the prologue copied Cause.RIPL into Status.IPL.
    EXPECT_EQ(p.global("probe_ipl_seen", 12), 6u);
    EXPECT_EQ(p.global("probe_ipl_seen", 32), 7u);
    EXPECT_EQ(p.global("probe_ipl_seen", 16), 6u);
    EXPECT_EQ(p.global("probe_rx_byte"), 0x5Au);
    EXPECT_EQ(p.engine.running_priority(), 0);
}

TEST(EmuInterrupts, OnlyStatusIplMasksSoAStubThatDoesNotRaiseItRecursesOnItsOwnRequest) {
    REQUIRE_PROBE_IMAGE();
    // UART1 (priority 5) enters through a stub that clears EXL but leaves IPL at 0, before its
    // handler has cleared the flag. The core masks by Status.IPL alone: the same request is
    // taken again at once, inside itself, and again, and the handler never gets to run.
    Probe p(probe::kIplNotRaised);
    p.run_until(20 * kMicrosecond);
    ASSERT_GE(p.handler_events.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(p.handler_events[i].entry) << i;
        EXPECT_EQ(p.handler_events[i].vector, 24) << i;
        EXPECT_EQ(p.handler_events[i].priority, 5) << i;
    }
    // A few instructions of the stub between one entry and the next.
    EXPECT_LT(p.handler_events[1].time - p.handler_events[0].time, 200 * kNanosecond);
    EXPECT_EQ(p.global("probe_order_count"), 0u) << "the handler's body never ran";
    EXPECT_EQ(p.engine.running_priority(), 5);
}

TEST(EmuInterrupts, ProfileCountsEachHandlersOwnInstructions) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kNesting);
    auto t3 = p.run_to_entry(12, 300 * kMicrosecond);
    ASSERT_TRUE(t3);
    p.chip.sched.at(t3->time + 10 * kMicrosecond, [&] { p.chip.uart2.receive(0x21, 125000); });
    p.run_until(t3->time + 100 * kMicrosecond);
    auto profile = p.engine.instruction_profile();
    ASSERT_TRUE(profile);
    ASSERT_EQ(profile->handlers.size(), 3u);
    const auto& timer3 = profile->handlers.at(12);
    const auto& uart2 = profile->handlers.at(32);
    EXPECT_EQ(timer3.runs, 1u);
    EXPECT_EQ(uart2.runs, 1u);
    EXPECT_EQ(timer3.name, "probe_timer3_handler");
    EXPECT_EQ(uart2.name, "probe_uart2_handler");
    EXPECT_EQ(profile->handlers.at(16).name, "probe_timer4_handler");
    // The busy wait lasts 800 core-timer ticks = 1600 instructions, the nested UART2 handler's
    // among them; each handler's count is its own.
    EXPECT_GE(timer3.instructions_min + uart2.instructions_min, 1600u);
    EXPECT_LT(timer3.instructions_min + uart2.instructions_min, 1700u);
    EXPECT_LT(uart2.instructions_min, 200u);
    std::uint64_t in_handlers = 0;
    for (const auto& [v, h] : profile->handlers) {
        in_handlers = std::accumulate(h.instructions.begin(), h.instructions.end(), in_handlers);
    }
    EXPECT_EQ(profile->main + in_handlers, profile->total);
    EXPECT_EQ(profile->total, p.engine.instructions());
}

TEST(EmuInterrupts, CoreTimerMatchIsTakenWithinABlock) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kCoreTimer);
    p.run_until(1 * kMillisecond);
    std::uint32_t runs = p.global("probe_core_timer_runs");
    ASSERT_GE(runs, 9u);
    std::vector<Time> entries;
    for (const auto& e : p.handler_events) {
        if (e.entry) {
            EXPECT_EQ(e.vector, 0);
            EXPECT_EQ(e.address, slot(0));
            entries.push_back(e.time);
        }
    }
    ASSERT_EQ(entries.size(), runs);
    // Compare now holds the next match; match k was 4000 (k + 1 - runs) ticks earlier. The chip
    // raises the flag at the match; the main loop's block (a few instructions) ends first.
    const std::uint32_t next = p.chip.core_timer.compare();
    for (std::uint32_t k = 0; k < runs && k < 8; ++k) {
        std::uint32_t match = next - 4000u * (runs - k);
        Time match_time = static_cast<Time>(match) * sim::kCoreTimerTick;
        EXPECT_GE(entries[k], match_time) << k;
        EXPECT_LE(entries[k], match_time + 100 * kNanosecond) << k;
        // The handler reads Count after the entry sequence and its own first instructions.
        std::uint32_t seen = p.global("probe_core_timer_counts", k);
        EXPECT_GE(seen, match) << k;
        EXPECT_LE(seen, match + 40u) << k;
    }
}

// The probe's general exception vector records Cause, EPC, BadVAddr and Status where the
// start-up leaves them (probe_exception_seen) and ends in the image's software reset.
struct ExceptionCase {
    probe::Mode mode;
    std::uint32_t exc_code;
    std::uint32_t instruction;  // what EPC points at: its opcode, and for opcode 0 its function << 8
    const char* text;  // the timeline's line begins so
    std::optional<std::uint32_t> bad_address;
    const char* story;
};

class EmuExceptions : public ::testing::TestWithParam<ExceptionCase> {};

TEST_P(EmuExceptions, GoThroughTheGeneralExceptionVectorToTheImagesResetWhichRestartsTheChip) {
    REQUIRE_PROBE_IMAGE();
    const ExceptionCase& c = GetParam();
    Probe p(c.mode);
    std::vector<sim::CoreEvent> events;
    p.engine.core_observer = [&](const sim::CoreEvent& e) { events.push_back(e); };
    p.run_until(1 * kMillisecond);
    EXPECT_FALSE(p.engine.halted()) << p.engine.halt_reason();
    ASSERT_EQ(events.size(), 2u) << c.story;
    EXPECT_EQ(events[0].kind, sim::CoreEvent::Kind::Exception);
    EXPECT_EQ(events[0].text.rfind(c.text, 0), 0u) << events[0].text;
    EXPECT_EQ(events[1].kind, sim::CoreEvent::Kind::Reset);
    EXPECT_EQ(events[1].text, "software reset: the chip restarts at 0xBFC00000");
    EXPECT_GT(events[1].time, events[0].time);
    EXPECT_LT(events[1].time - events[0].time, 2 * sim::kMicrosecond) << "a few instructions from vector to reset";

    // What the vector found in CP0, as the core sets it.
    const std::uint32_t cause = p.global("probe_exception_seen", 0), epc = p.global("probe_exception_seen", 1);
    EXPECT_EQ((cause >> 2) & 0x1Fu, c.exc_code);
    EXPECT_EQ(cause >> 31, 0u) << "not in a delay slot";
    auto main_fn = probe::symbol("main");
    ASSERT_TRUE(main_fn);
    EXPECT_GE(epc, main_fn->value);
    EXPECT_LT(epc, main_fn->value + main_fn->size) << "EPC is in main";
    std::optional<std::uint32_t> word;
    const sim::ElfImage image = sim::ElfImage::load(probe::image_path());
    for (const auto& range : image.code()) {
        if (epc >= range.address && epc + 4 <= range.address + range.bytes.size()) {
            std::uint32_t w;
            std::memcpy(&w, &range.bytes[epc - range.address], 4);
            word = w;
        }
    }
    ASSERT_TRUE(word);
    const std::uint32_t op = *word >> 26;
    EXPECT_EQ(op == 0 ? (*word & 0x3Fu) << 8 : op, c.instruction) << "EPC is the instruction that raised it: " << std::hex << *word;
    char epc_text[32];
    std::snprintf(epc_text, sizeof epc_text, "EPC 0x%08X", epc);
    EXPECT_NE(events[0].text.find(epc_text), std::string::npos) << events[0].text;
    EXPECT_EQ(p.global("probe_exception_seen", 3) & 2u, 2u) << "Status.EXL set";
    if (c.bad_address) {
        EXPECT_EQ(p.global("probe_exception_seen", 2), *c.bad_address);
        EXPECT_NE(events[0].text.find("bad address 0xA0000001"), std::string::npos) << events[0].text;
    }
    // Restarted from the reset vector: the start-up ran again and main was entered a second
    // time (the mode, in .bss, cleared by the start-up: the nesting timers now).
    EXPECT_EQ(p.global("probe_reset_marker"), 0x600DB007u);
    EXPECT_EQ(p.global("probe_boots"), 2u);
    EXPECT_EQ(p.global("probe_mode"), 0u);
    EXPECT_TRUE(p.chip.intc.multi_vector()) << "the second start set INTCON again";
    EXPECT_FALSE(p.chip.software_reset.armed()) << "the reset cleared the software reset's state";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmuExceptions,
    ::testing::Values(ExceptionCase{probe::kBreak, sim::mips32::kExcBreak, 0x0D << 8, "exception: break (Bp), EPC 0x9D", std::nullopt,
                                    "a break instruction"},
                      ExceptionCase{probe::kBadAddress, sim::mips32::kExcAddressLoad, 0x23,
                                    "exception: address error on load or fetch (AdEL), EPC 0x9D", 0xA0000001u,
                                    "a word load from an odd address"},
                      ExceptionCase{probe::kNoSuchAddress, sim::mips32::kExcBusData, 0x23,
                                    "exception: bus error on data access (DBE), EPC 0x9D", std::nullopt,
                                    "a word load where nothing answers"},
                      ExceptionCase{probe::kTrap, sim::mips32::kExcTrap, 0x34 << 8, "exception: trap (Tr), EPC 0x9D", std::nullopt,
                                    "teq of a register with itself"},
                      ExceptionCase{probe::kReservedInstruction, sim::mips32::kExcReserved, 0x3F,
                                    "exception: reserved instruction (RI), EPC 0x9D", std::nullopt,
                                    "an instruction of a reserved opcode"}));

TEST(EmuReset, AnUnhandledVectorEndsInTheImagesResetWhichRestartsTheChip) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kUnhandledVector);
    std::vector<sim::CoreEvent> events;
    p.engine.core_observer = [&](const sim::CoreEvent& e) { events.push_back(e); };
    p.run_until(1 * kMillisecond);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, sim::CoreEvent::Kind::Reset);
    // Timer 5 (period 10 us) was running before the reset; the reset switched it off.
    EXPECT_GT(events[0].time, 10 * kMicrosecond);
    EXPECT_FALSE(p.chip.timer5.running());
    EXPECT_EQ(p.global("probe_boots"), 2u);
    EXPECT_FALSE(p.engine.halted()) << p.engine.halt_reason();
}

struct HaltCase {
    probe::Mode mode;
    const char* reason;
    const char* story;
};

class EmuStopsOnException : public ::testing::TestWithParam<HaltCase> {};

TEST_P(EmuStopsOnException, TheCoreStopsAtTheFirstExceptionAndTheChipRunsOn) {
    REQUIRE_PROBE_IMAGE();
    Probe p(GetParam().mode);
    p.engine.set_stop_on_exception(true);
    p.run_until(1 * kMillisecond);
    ASSERT_TRUE(p.engine.halted()) << GetParam().story;
    EXPECT_EQ(p.engine.halt_reason().rfind(GetParam().reason, 0), 0u) << p.engine.halt_reason();
    EXPECT_EQ(p.global("probe_exception_seen", 0), 0u) << "the image's vector did not run";
    std::uint64_t instructions = p.engine.instructions();
    p.run_until(3 * kMillisecond);
    EXPECT_EQ(p.chip.now(), 3 * kMillisecond);
    EXPECT_EQ(p.engine.instructions(), instructions);
    EXPECT_FALSE(p.engine.call("probe_count_pair")) << "a halted core runs nothing";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EmuStopsOnException,
    ::testing::Values(HaltCase{probe::kBreak, "CPU exception 9: break (Bp), EPC 0x9D", "a break instruction"},
                      HaltCase{probe::kBadAddress, "CPU exception 4: address error on load or fetch (AdEL), EPC 0x9D",
                               "a word load from an odd address"}));

TEST(EmuGlobals, UnknownNamesAndFlashAreRefused) {
    REQUIRE_PROBE_IMAGE();
    Probe p(probe::kIdle);
    std::uint32_t v = 0;
    EXPECT_FALSE(p.engine.read_global("no_such_global", &v, sizeof v));
    EXPECT_FALSE(p.engine.write_global("no_such_global", &v, sizeof v));
    EXPECT_FALSE(p.engine.write_global("probe_vectors", &v, sizeof v)) << "program flash is not writable";
    EXPECT_TRUE(p.engine.read_global("probe_vectors", &v, sizeof v)) << "but readable";
    EXPECT_FALSE(p.engine.call("no_such_function"));
}

TEST(EmuGlobals, AWriteBeforeMainSurvivesTheStartUp) {
    REQUIRE_PROBE_IMAGE();
    // probe_mode is in .bss, which the start-up clears: the emulator writes it again at main.
    Probe p(probe::kCoreTimer);
    EXPECT_EQ(p.global("probe_mode"), 3u);
    p.run_until(300 * kMicrosecond);
    EXPECT_EQ(p.global("probe_mode"), 3u);
    EXPECT_GE(p.global("probe_core_timer_runs"), 1u);
}

}  // namespace
