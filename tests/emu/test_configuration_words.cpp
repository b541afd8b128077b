// The chip's clocks come from the configuration words the build carries, on both engines: a
// word changed (the host module's through the engine's test hook, the image's in a patched
// copy of it) changes SYSCLK, PBCLK and OSCCON, and a clock the firmware's baud divisors do not
// expect reaches the radio module as garbage. A word the bench has no frequency for is refused.
// The debug link's DEVCFG0 gives the debugger pins the firmware must leave alone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "emu_guard.h"
#include "host/host_engine.h"
#include "support/fixtures.h"
#include "support/scratch_dir.h"

namespace {

using sim::ConfigurationWords;
using sim::EngineKind;
using sim::kMillisecond;
using sim::kSecond;

constexpr ConfigurationWords kProduction{0xFFFFFFFF, 0xFFF8FFD9, 0xFF74FFD9, 0x7FFFFFFF};

constexpr std::uint32_t with_field(std::uint32_t word, unsigned shift, unsigned width, std::uint32_t value) {
    const std::uint32_t mask = ((1u << width) - 1u) << shift;
    return (word & ~mask) | (value << shift);
}

// A copy of the ELF image at `from` with the configuration words (the 16 bytes loaded at
// 0xBFC02FF0) replaced.
void write_patched_image(const std::string& from, const std::string& to, const ConfigurationWords& words) {
    std::ifstream in(from, std::ios::binary);
    std::string elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(elf.size(), 52u) << from;
    auto u32 = [&](std::size_t at) {
        std::uint32_t v;
        std::memcpy(&v, &elf[at], 4);
        return v;
    };
    auto u16 = [&](std::size_t at) {
        std::uint16_t v;
        std::memcpy(&v, &elf[at], 2);
        return v;
    };
    const std::uint32_t phoff = u32(28), phentsize = u16(42), phnum = u16(44);
    constexpr std::uint32_t kWordsPhys = 0x1FC02FF0;
    for (std::uint32_t i = 0; i < phnum; ++i) {
        const std::size_t ph = phoff + i * phentsize;
        const std::uint32_t offset = u32(ph + 4), paddr = u32(ph + 12) & 0x1FFFFFFFu, filesz = u32(ph + 16);
        if (u32(ph) != 1 || kWordsPhys < paddr || kWordsPhys + 16 > paddr + filesz) continue;  // PT_LOAD holding them
        const std::uint32_t w[4] = {words.devcfg3, words.devcfg2, words.devcfg1, words.devcfg0};
        std::memcpy(&elf[offset + (kWordsPhys - paddr)], w, 16);
        std::ofstream(to, std::ios::binary) << elf;
        return;
    }
    FAIL() << "no segment of " << from << " holds the configuration words";
}

// The maker of a rover whose build carries `words` instead of its own.
sim::EngineMaker with_words(EngineKind engine, const ConfigurationWords& words, const std::string& scratch) {
    return [=](sim::Chip& chip, const sim::FirmwareBuild& build) -> std::unique_ptr<sim::Engine> {
        if (engine == EngineKind::Host) {
            auto host = std::make_unique<sim::HostEngine>(chip, sim::host_module_path(build));
            host->override_configuration_words(words);
            return host;
        }
        const std::string copy = scratch + "/" + build.name() + "-patched.elf";
        write_patched_image(sim::image_path(build), copy, words);
        return sim::emu_engine_of_image(chip, copy);
    };
}

struct ClockCase {
    const char* name;
    ConfigurationWords words;
    sim::Time sysclk_period, pbclk_period;
    std::uint32_t osccon;  // as the firmware reads it
    bool module_hears_the_commands;
};

const ClockCase kClockCases[] = {
    // 8 MHz / 2 x 20 / 1 = 80 MHz, PBCLK 10 MHz: the build's own words.
    {"own_words", kProduction, 12500, 100000, 0x001D1120, true},
    // FPLLMUL x24: 96 MHz and 12 MHz. The divisors, computed for 10 MHz, give 69767 baud.
    {"pll_multiplier_24", {kProduction.devcfg3, with_field(kProduction.devcfg2, 4, 3, 0b111), kProduction.devcfg1,
                            kProduction.devcfg0}, 10417, 83336, 0x001F1120, false},
    // FPLLODIV /2: 40 MHz and 5 MHz, half the baud rate.
    {"pll_output_divider_2", {kProduction.devcfg3, with_field(kProduction.devcfg2, 16, 3, 0b001), kProduction.devcfg1,
                               kProduction.devcfg0}, 25000, 200000, 0x081D1120, false},
    // FPBDIV /4: PBCLK 20 MHz. The firmware reads OSCCON.PBDIV for its divisors, so its serial
    // rates stay right (its timers, of fixed counts, run twice as fast).
    {"bus_divider_4", {kProduction.devcfg3, kProduction.devcfg2, with_field(kProduction.devcfg1, 12, 2, 0b10),
                        kProduction.devcfg0}, 12500, 50000, 0x00151120, true},
};

struct ClockRun {
    ClockCase clocks;
    EngineKind engine;
};

std::string clock_run_name(const ::testing::TestParamInfo<ClockRun>& info) {
    return std::string(info.param.clocks.name) + "_" + sim::engine_name(info.param.engine);
}

class ClockWords : public support::ScratchDirTest, public ::testing::WithParamInterface<ClockRun> {
protected:
    void SetUp() override { make_scratch_dir("clock-words-"); }
};

TEST_P(ClockWords, SetTheClocksAndAWrongOneReachesTheRadioModuleAsGarbage) {
    const ClockRun& c = GetParam();
    if (c.engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    sim::Rover rover(with_words(c.engine, c.clocks.words, dir.string()));
    support::ChipFaultCheck faults(&rover.chip);
    EXPECT_EQ(rover.chip.osc.sysclk_period(), c.clocks.sysclk_period);
    EXPECT_EQ(rover.chip.osc.pbclk_period(), c.clocks.pbclk_period);
    EXPECT_EQ(rover.chip.bus.peek(sim::regmap::kseg1(sim::regmap::sys::OSCCON)), c.clocks.osccon);
    rover.radio.boot();
    rover.run_until(1 * kSecond);

    // The firmware sent its first command, whatever the module made of it.
    EXPECT_NE(rover.radio_tx().find("mac pause\r\n"), std::string::npos) << rover.radio_tx();
    const bool heard = support::first_event(rover, "radio", "rover -> radio: mac pause").has_value();
    EXPECT_EQ(heard, c.clocks.module_hears_the_commands);
    if (!c.clocks.module_hears_the_commands) {
        EXPECT_FALSE(support::first_event(rover, "console", "LoRa module waiting to receive"))
            << "the handshake never completes";
    } else {
        EXPECT_TRUE(support::first_event(rover, "console", "LoRa module waiting to receive"));
    }
}

std::vector<ClockRun> clock_runs() {
    std::vector<ClockRun> runs;
    for (const ClockCase& c : kClockCases) {
        for (EngineKind e : {EngineKind::Host, EngineKind::Emulator}) runs.push_back({c, e});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Words, ClockWords, ::testing::ValuesIn(clock_runs()), clock_run_name);

// The debug link's DEVCFG0: the debugger owns the pair of pins ICESEL selects. The old word
// (ICESEL erased: PGEC2/PGED2 = RB6/RB7) gives the debugger the multiplexer's select lines,
// which the port set-up makes outputs: a fault. The build's own word gives it RB1/RB0, which
// the firmware leaves as inputs.
struct DebuggerPinsCase {
    const char* name;
    std::uint32_t devcfg0;
    const char* fault;  // nullptr: none
};

struct DebuggerPinsRun {
    DebuggerPinsCase pins;
    EngineKind engine;
};

class DebuggerPins : public support::ScratchDirTest, public ::testing::WithParamInterface<DebuggerPinsRun> {
protected:
    void SetUp() override { make_scratch_dir("debugger-pins-"); }
};

TEST_P(DebuggerPins, ThePinsTheDebuggerOwnsAreNotDrivenByTheFirmware) {
    const DebuggerPinsRun& c = GetParam();
    if (c.engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    const ConfigurationWords words{kProduction.devcfg3, kProduction.devcfg2, kProduction.devcfg1, c.pins.devcfg0};
    sim::Rover rover(with_words(c.engine, words, dir.string()), sim::FirmwareBuild{"rover_firmware", "debug"});
    rover.radio.boot();
    rover.run_until(200 * kMillisecond);
    const auto& faults = rover.chip.faults.all();
    if (!c.pins.fault) {
        EXPECT_TRUE(faults.empty()) << support::chip_faults_text(rover.chip);
        return;
    }
    ASSERT_EQ(faults.size(), 1u) << support::chip_faults_text(rover.chip);
    EXPECT_EQ(sim::describe(faults[0]), c.pins.fault);
    EXPECT_EQ(faults[0].address, sim::Ports::address(sim::Port::B, sim::regmap::ports::TRIS));
    EXPECT_LT(faults[0].time, 10 * kMillisecond) << "in the port set-up";
}

std::vector<DebuggerPinsRun> debugger_pins_runs() {
    const DebuggerPinsCase cases[] = {
        {"old_word_pgx2", 0x7FFFFFFE,
         "TRISB write drives RB6, RB7 as outputs, pins the debugger owns (DEVCFG0: DEBUG on, ICESEL PGEC2/PGED2) (after the write to 0x1F886040)"},
        {"build_word_pgx1", 0x7FFFFFF6, nullptr},
    };
    std::vector<DebuggerPinsRun> runs;
    for (const auto& c : cases) {
        for (EngineKind e : {EngineKind::Host, EngineKind::Emulator}) runs.push_back({c, e});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Words, DebuggerPins, ::testing::ValuesIn(debugger_pins_runs()), [](const auto& info) {
    return std::string(info.param.pins.name) + "_" + sim::engine_name(info.param.engine);
});

TEST(DebugImages, CarryTheWordThatGivesTheDebuggerRb1AndRb0) {
    REQUIRE_EMULATED_IMAGES();
    for (const char* variant : {"rover_firmware", "rover_firmware_two"}) {
        sim::Rover rover(sim::engine_maker(EngineKind::Emulator), sim::FirmwareBuild{variant, "debug"});
        EXPECT_EQ(rover.chip.configuration().devcfg0, 0x7FFFFFF6u) << variant;
    }
}

class UnmodelledWords : public support::ScratchDirTest, public ::testing::WithParamInterface<EngineKind> {
protected:
    void SetUp() override { make_scratch_dir("unmodelled-words-"); }
};

TEST_P(UnmodelledWords, AreRefusedSayingWhich) {
    if (GetParam() == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    // FNOSC = 000: not the FRC through the PLL, a clock the bench has no frequency for.
    const ConfigurationWords words{kProduction.devcfg3, kProduction.devcfg2, with_field(kProduction.devcfg1, 0, 3, 0),
                                   kProduction.devcfg0};
    try {
        sim::Rover rover(with_words(GetParam(), words, dir.string()));
        ADD_FAILURE() << "the rover was made";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("configuration words the bench does not model: DEVCFG1.FNOSC = 0"),
                  std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, UnmodelledWords, ::testing::Values(EngineKind::Host, EngineKind::Emulator),
                         [](const auto& info) { return std::string(sim::engine_name(info.param)); });

}  // namespace
