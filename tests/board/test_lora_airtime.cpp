// LoRa modem timing against hand-computed symbol counts and times on air.
#include <gtest/gtest.h>

#include "board/lora_airtime.h"

namespace {

using sim::kMicrosecond;
using sim::LoraSettings;

LoraSettings make(int sf, std::int64_t bw_khz, int cr = 1, bool crc = true, bool explicit_header = true,
                  int preamble = 8) {
    LoraSettings s;
    s.spreading_factor = sf;
    s.bandwidth_hz = bw_khz * 1000;
    s.coding_rate = cr;
    s.crc = crc;
    s.explicit_header = explicit_header;
    s.preamble_symbols = preamble;
    return s;
}

TEST(LoraAirtime, PowerUpSettingsAreSf12At125kHz) {
    LoraSettings s;
    EXPECT_EQ(s, make(12, 125));
    EXPECT_EQ(sim::lora_symbol_time(s), 32'768 * kMicrosecond);
}

TEST(LoraAirtime, LowDataRateWhenASymbolExceeds16ms) {
    struct Case {
        int sf;
        std::int64_t bw_khz;
        bool expected;
    };
    const Case cases[] = {{10, 125, false}, {11, 125, true}, {12, 125, true},
                          {11, 250, false}, {12, 250, true}, {12, 500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("SF" + std::to_string(c.sf) + " " + std::to_string(c.bw_khz) + " kHz");
        EXPECT_EQ(sim::lora_low_data_rate(make(c.sf, c.bw_khz)), c.expected);
    }
}

// Each row worked by hand: symbol time 2^SF/BW, payload symbols
// 8 + max(ceil((8PL - 4SF + 28 + 16CRC - 20H) / (4(SF - 2DE))) * (CR + 4), 0), preamble n + 4.25.
TEST(LoraAirtime, TimeOnAirMatchesHandComputedValues) {
    struct Case {
        const char* what;
        std::size_t bytes;
        LoraSettings settings;
        std::int64_t symbols;
        sim::Time air;
    };
    const Case cases[] = {
        // (8-48+28+16)/40 -> 1 block of 5: 13 symbols; (12.25+13) x 32.768 ms
        {"SF12 1 byte", 1, make(12, 125), 13, 827'392 * kMicrosecond},
        // (168-48+44)/40 = 4.1 -> 5 blocks: 33; 45.25 x 32.768 ms
        {"SF12 21 bytes", 21, make(12, 125), 33, 1'482'752 * kMicrosecond},
        // (2040-48+44)/40 = 50.9 -> 51 blocks: 263; 275.25 x 32.768 ms
        {"SF12 255 bytes", 255, make(12, 125), 263, 9'019'392 * kMicrosecond},
        // (8-28+44)/28 -> 1 block: 13; 25.25 x 1.024 ms
        {"SF7 1 byte", 1, make(7, 125), 13, 25'856 * kMicrosecond},
        // (80-36+44)/36 = 2.4 -> 3 blocks of 8: 32; 44.25 x 4.096 ms
        {"SF9 CR4/8 10 bytes", 10, make(9, 125, 4), 32, 181'248 * kMicrosecond},
        // (168-40+44)/40 = 4.3 -> 5: 33; 45.25 x 8.192 ms
        {"SF10 21 bytes", 21, make(10, 125), 33, 370'688 * kMicrosecond},
        // low data rate: (168-44+44)/36 = 4.7 -> 5: 33; 45.25 x 16.384 ms
        {"SF11 21 bytes", 21, make(11, 125), 33, 741'376 * kMicrosecond},
        // low data rate at 250 kHz: /40 -> 5: 33 (without it /48 would give 28)
        {"SF12 250 kHz 21 bytes", 21, make(12, 250), 33, 741'376 * kMicrosecond},
        // no CRC, implicit header: (8-48+28-20) < 0 -> no blocks: 8; 20.25 x 32.768 ms
        {"SF12 implicit no CRC", 1, make(12, 125, 1, false, false), 8, 663'552 * kMicrosecond},
        // preamble 6 at 500 kHz: (6+4.25+13) x 0.256 ms
        {"SF7 500 kHz preamble 6", 1, make(7, 500, 1, true, true, 6), 13, 5'952 * kMicrosecond},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sim::lora_payload_symbols(c.bytes, c.settings), c.symbols);
        EXPECT_EQ(sim::lora_time_on_air(c.bytes, c.settings), c.air);
    }
}

}  // namespace
