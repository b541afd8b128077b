// The emulator's debug interface on its own, with a controller of the test's: a stop counts
// exactly the instructions before it (a breakpoint at a vector slot stops at the time the
// handler's entry is recorded, with EPC and Status as the entry left them), registers and
// memory read and written, and a run with stops and steps ends with the same instruction count, time and console bytes as
// one without them.
#include <functional>
#include <memory>
#include <vector>

#include "emu/emu_debug.h"
#include "emu/emu_engine.h"
#include "emu/emu_guard.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace {

using sim::debug::Resume;
using sim::debug::Stop;
using sim::debug::StopKind;
using sim::debug::Target;

struct Script : sim::debug::Controller {
    std::function<Resume(Target&, const Stop&)> on_stop;
    Resume stopped(Target& t, const Stop& s) override { return on_stop(t, s); }
    bool interrupt_requested() override { return false; }
};

struct Powered {
    std::unique_ptr<sim::EmuDebugTarget> target;
    std::unique_ptr<sim::Rover> rover;
    sim::EmuEngine* engine = nullptr;
};

// A rover on the production image, its engine debuggable; `script` null: no debugger at all.
Powered power_up(Script* script) {
    Powered r;
    const auto build = *sim::FirmwareBuild::from("rover_firmware", "production");
    r.rover = std::make_unique<sim::Rover>(
        [&](sim::Chip& chip, const sim::FirmwareBuild& b) -> std::unique_ptr<sim::Engine> {
            auto e = std::make_unique<sim::EmuEngine>(chip, sim::image_path(b),
                                                      script ? sim::EmuEngine::Debugging::On : sim::EmuEngine::Debugging::Off);
            r.engine = e.get();
            if (script) r.target = std::make_unique<sim::EmuDebugTarget>(*e, *script);
            return e;
        },
        build);
    return r;
}

constexpr const char* kBoot = "at 0s radio boot\n";

void play(Powered& r, sim::Time until) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(kBoot, error);
    ASSERT_TRUE(scenario);
    sim::run_scenario(*r.rover, *scenario, until);
}

// UART2's vector (32) slot: EBase 0x9FC01000 + 0x200 + 32 x 32 bytes (IntCtl.VS = 1).
constexpr std::uint32_t kRadioSlot = 0x9FC01000 + 0x200 + 32 * 32;

TEST(EmuDebug, ABreakpointAtAVectorSlotStopsAtTheHandlersEntryAndTheRunEndsAsWithout) {
    REQUIRE_EMULATED_IMAGES();
    constexpr sim::Time kUntil = 120 * sim::kMillisecond;
    Powered plain = power_up(nullptr);
    play(plain, kUntil);

    Script script;
    std::vector<sim::Time> stops, entries;
    std::vector<std::uint32_t> statuses, eprs;
    int steps = 0;
    script.on_stop = [&](Target& t, const Stop& s) {
        if (s.kind == StopKind::Start) {
            EXPECT_EQ(t.read_register(sim::debug::reg::kPc), 0xBFC00000u);
            EXPECT_EQ(t.now(), 0);
            EXPECT_TRUE(t.add_breakpoint(kRadioSlot));
            return Resume::Continue;
        }
        if (s.kind == StopKind::Breakpoint) {
            EXPECT_EQ(t.read_register(sim::debug::reg::kPc), kRadioSlot);
            stops.push_back(t.now());
            statuses.push_back(*t.read_register(sim::debug::reg::kStatus));
            eprs.push_back(*t.read_register(sim::debug::reg::kEpc));
            steps = 3;  // three steps into the slot's code, then on
            return Resume::Step;
        }
        EXPECT_EQ(s.kind, StopKind::Step);
        return --steps > 0 ? Resume::Step : Resume::Continue;
    };
    Powered debugged = power_up(&script);
    debugged.rover->engine().handler_observer = [&](const sim::HandlerEvent& e) {
        if (e.entry && e.vector == 32) entries.push_back(e.time);
    };
    play(debugged, kUntil);

    ASSERT_FALSE(stops.empty());
    EXPECT_EQ(stops, entries) << "each stop at the time its entry is recorded";
    // At the slot the core is in the exception (Status.EXL), EPC the interrupted instruction in
    // the image's program flash, never the emulator's own page.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_TRUE(statuses[i] & 2u) << std::hex << statuses[i];
        EXPECT_LT(eprs[i] - 0x9D000000u, 0x80000u) << std::hex << eprs[i];
    }
    EXPECT_EQ(debugged.engine->instructions(), plain.engine->instructions());
    EXPECT_EQ(debugged.rover->now(), plain.rover->now());
    EXPECT_EQ(debugged.rover->console(), plain.rover->console());
    EXPECT_EQ(debugged.rover->radio_tx(), plain.rover->radio_tx());
}

TEST(EmuDebug, RegistersAndMemoryAsTheCoreAndTheChipHoldThem) {
    REQUIRE_EMULATED_IMAGES();
    Script script;
    bool checked = false;
    script.on_stop = [&](Target& t, const Stop& s) {
        if (s.kind != StopKind::Start) return Resume::Continue;
        namespace r = sim::debug::reg;
        // Power-up: BEV | ERL, the core timer at zero, no FPU.
        EXPECT_EQ(t.read_register(r::kStatus), 0x00400004u);
        EXPECT_EQ(t.read_register(r::kCount), 0u);
        EXPECT_EQ(t.read_register(r::kFirstFpr), std::nullopt);
        EXPECT_FALSE(t.write_register(r::kBadVAddr, 1));
        EXPECT_TRUE(t.write_register(r::kEpc, 0x9D001234));
        EXPECT_EQ(t.read_register(r::kEpc), 0x9D001234u);
        EXPECT_EQ(t.read_register(r::kPc), 0xBFC00000u) << "the CP0 helper leaves the PC where it was";
        // RAM through both segments, written and read back; the emulator's own page is not writable.
        EXPECT_TRUE(t.write_memory(0xA0001000, {1, 2, 3, 4}));
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(t.read_memory(0x80001000, 4, bytes));
        EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        EXPECT_FALSE(t.write_memory(sim::EmuEngine::kEntryStub, {0}));
        EXPECT_FALSE(t.read_memory(0x10000000, 1, bytes));
        EXPECT_FALSE(t.add_watchpoint(0x9D000000, 4)) << "watchpoints are on RAM";
        EXPECT_FALSE(t.add_breakpoint(0x10000000)) << "no code there";
        checked = true;
        return Resume::Detach;
    };
    Powered r = power_up(&script);
    play(r, 10 * sim::kMillisecond);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(r.engine->halted()) << r.engine->halt_reason();
}

}  // namespace
