// LoRa modem timing: symbol time and time on air of a packet, in exact picoseconds.
#include "lora_airtime.h"

#include <algorithm>

namespace sim {

Time lora_symbol_time(const LoraSettings& s) {
    // 2^SF * 1e12 / BW is a whole number of picoseconds for every supported bandwidth.
    return (Time{1} << s.spreading_factor) * kSecond / s.bandwidth_hz;
}

bool lora_low_data_rate(const LoraSettings& s) { return lora_symbol_time(s) > 16 * kMillisecond; }

std::int64_t lora_payload_symbols(std::size_t payload_bytes, const LoraSettings& s) {
    const std::int64_t pl = static_cast<std::int64_t>(payload_bytes);
    const std::int64_t sf = s.spreading_factor;
    const std::int64_t numerator =
        8 * pl - 4 * sf + 28 + (s.crc ? 16 : 0) - (s.explicit_header ? 0 : 20);
    const std::int64_t denominator = 4 * (sf - (lora_low_data_rate(s) ? 2 : 0));
    // Ceiling of the quotient; a non-positive numerator gives no extra symbols at all.
    const std::int64_t blocks = numerator > 0 ? (numerator + denominator - 1) / denominator : 0;
    return 8 + std::max<std::int64_t>(blocks * (s.coding_rate + 4), 0);
}

Time lora_time_on_air(std::size_t payload_bytes, const LoraSettings& s) {
    const Time symbol = lora_symbol_time(s);
    // (n + 4.25) symbols, kept whole: the symbol time is a multiple of 4 ps at SF7 and up.
    const Time preamble = (4 * static_cast<Time>(s.preamble_symbols) + 17) * symbol / 4;
    return preamble + lora_payload_symbols(payload_bytes, s) * symbol;
}

}  // namespace sim
