// LoRa modem timing shared by the radio module and the ground station models: the radio
// settings that decide a packet's length on the air, the symbol time and the time on air of
// a packet, all in exact simulated picoseconds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chip/time.h"

namespace sim {

struct LoraSettings {
    int spreading_factor = 12;            // 7..12: 2^SF chips per symbol
    std::int64_t bandwidth_hz = 125'000;  // 125, 250 or 500 kHz
    int coding_rate = 1;                  // 1..4 for 4/5..4/8
    int preamble_symbols = 8;             // programmed preamble; the modem adds 4.25 symbols
    bool explicit_header = true;
    bool crc = true;

    bool operator==(const LoraSettings&) const = default;
};

// One symbol: 2^SF / BW (SF12 at 125 kHz: 32.768 ms).
Time lora_symbol_time(const LoraSettings& s);

// Low-data-rate optimisation, which the modem switches on when a symbol lasts longer than
// 16 ms (SF11 and SF12 at 125 kHz, SF12 at 250 kHz).
bool lora_low_data_rate(const LoraSettings& s);

// Symbols after the preamble: 8 + max(ceil((8PL - 4SF + 28 + 16CRC - 20H) / (4(SF - 2DE)))
// * (CR + 4), 0), H = 0 with an explicit header.
std::int64_t lora_payload_symbols(std::size_t payload_bytes, const LoraSettings& s);

// Preamble ((n + 4.25) symbols) plus payload symbols.
Time lora_time_on_air(std::size_t payload_bytes, const LoraSettings& s);

}  // namespace sim
