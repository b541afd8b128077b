// The emulator tests' probe image on a bare virtual chip (no board): its path, a fixture that
// powers it up in one of its modes, and the skip every probe test starts with where the probe
// image was not built. Its tests make EmuEngine themselves: they are built only with the
// emulator (tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "emu/elf_image.h"
#include "emu/emu_engine.h"

namespace probe {

#if defined(ROVER_EMU_PROBE_IMAGE)
inline const char* image_path() { return ROVER_EMU_PROBE_IMAGE; }
#else
inline const char* image_path() { return nullptr; }
#endif

#define REQUIRE_PROBE_IMAGE()                                                                   \
    do {                                                                                        \
        if (!probe::image_path())                                                               \
            GTEST_SKIP() << "the probe image was not built (clang and ld.lld for MIPS missing)"; \
    } while (0)

// What main sets up (probe.c): the nesting timers and UART2, an unhandled vector, a break
// instruction, the core timer, nothing, a priority-7 handler on shadow set 1, a stub that does
// not raise IPL, an address error, a bus error, a trap or a reserved instruction.
enum Mode : std::uint32_t {
    kNesting = 0,
    kUnhandledVector = 1,
    kBreak = 2,
    kCoreTimer = 3,
    kIdle = 4,
    kShadowSet = 5,
    kIplNotRaised = 20,  // a stub that leaves Status.IPL as it is; a lower priority nests in it
    kBadAddress = 21,    // a word load from an odd address
    kNoSuchAddress = 22, // a word load where nothing answers
    kTrap = 23,
    kReservedInstruction = 24,
};

struct Probe {
    sim::Chip chip;
    sim::EmuEngine engine{chip, image_path()};
    std::vector<sim::HandlerEvent> handler_events;  // every entry and exit since power-up

    explicit Probe(Mode mode) {
        engine.handler_observer = [this](const sim::HandlerEvent& e) { handler_events.push_back(e); };
        std::uint32_t m = mode;
        EXPECT_TRUE(engine.write_global("probe_mode", &m, sizeof m));
    }
    std::uint32_t global(const std::string& name, unsigned index = 0) {
        std::vector<std::uint32_t> words(index + 1);
        EXPECT_TRUE(engine.read_global(name, words.data(), words.size() * 4)) << name;
        return words[index];
    }
    void run_until(sim::Time t) { engine.run_until(t); }
    // Runs in 1 us steps until the handler of `vector` has been entered; its entry event.
    std::optional<sim::HandlerEvent> run_to_entry(int vector, sim::Time limit) {
        while (chip.now() < limit) {
            for (const auto& e : handler_events) {
                if (e.entry && e.vector == vector) return e;
            }
            engine.run_until(chip.now() + sim::kMicrosecond);
        }
        return std::nullopt;
    }
};

// Address of a probe symbol (its ELF value).
inline std::optional<sim::ElfImage::Symbol> symbol(const std::string& name) {
    return sim::ElfImage::load(image_path()).find(name);
}

}  // namespace probe
