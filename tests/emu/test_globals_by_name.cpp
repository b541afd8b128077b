// Firmware globals reached by name on both engines: a read or write is held to the object's
// own size (the host module's symbol table, the image's ELF symbol), so nothing beyond the
// object is ever copied, and functions are not data.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emu_guard.h"
#include "engines/engine_factory.h"
#include "world/rover.h"

namespace {

using sim::EngineKind;

struct GlobalsCase {
    sim::FirmwareBuild build;
    EngineKind engine;
};

class GlobalsByName : public ::testing::TestWithParam<GlobalsCase> {
protected:
    void SetUp() override {
        if (GetParam().engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    }
};

TEST_P(GlobalsByName, ReadsAndWritesStopAtTheObjectsSize) {
    const auto& param = GetParam();
    sim::Rover rover(sim::engine_maker(param.engine), param.build);
    rover.run_until(10 * sim::kMillisecond);
    sim::Engine& e = rover.engine();
    const std::size_t n = static_cast<std::size_t>(param.build.payload_length());

    std::vector<std::uint8_t> bytes(n + 1, 0xA5);
    EXPECT_TRUE(e.read_global("totalAttempt", bytes.data(), n)) << "the whole array";
    EXPECT_EQ(bytes[n], 0xA5) << "nothing past the size asked for";
    EXPECT_TRUE(e.read_global("totalAttempt", bytes.data(), 1)) << "a prefix";
    EXPECT_FALSE(e.read_global("totalAttempt", bytes.data(), n + 1)) << "one byte past its end";
    EXPECT_FALSE(e.write_global("totalAttempt", bytes.data(), n + 1));

    const std::vector<std::uint8_t> pattern(n, 'Q');
    ASSERT_TRUE(e.write_global("totalAttempt", pattern.data(), n));
    std::vector<std::uint8_t> back(n);
    ASSERT_TRUE(e.read_global("totalAttempt", back.data(), n));
    EXPECT_EQ(back, pattern);

    std::uint8_t three[4] = {};
    EXPECT_TRUE(e.read_global("GPS_state_check", three, 3));
    EXPECT_EQ(std::string(three, three + 3), "XXX");
    EXPECT_FALSE(e.read_global("GPS_state_check", three, 4));

    std::uint32_t word = 0;
    EXPECT_FALSE(e.read_global("main", &word, sizeof word)) << "a function is not a global";
    EXPECT_FALSE(e.read_global("no_such_global", &word, sizeof word));
}

const GlobalsCase kCases[] = {
    {{"rover_firmware", "production"}, EngineKind::Host},
    {{"rover_firmware_two", "production"}, EngineKind::Host},
    {{"rover_firmware", "production"}, EngineKind::Emulator},
    {{"rover_firmware_two", "production"}, EngineKind::Emulator},
};

std::string case_name(const ::testing::TestParamInfo<GlobalsCase>& info) {
    std::string n = info.param.build.variant + "_" + sim::engine_name(info.param.engine);
    return n;
}

INSTANTIATE_TEST_SUITE_P(Builds, GlobalsByName, ::testing::ValuesIn(kCases), case_name);

}  // namespace
