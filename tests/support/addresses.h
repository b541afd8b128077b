// Register addresses as the firmware writes them (KSEG1), for tests that watch the bus:
// CLR companion +4, SET +8.
#pragma once

#include <cstdint>

namespace bench::reg {

constexpr std::uint32_t kClr = 0x4, kSet = 0x8;
constexpr std::uint32_t kTmrOffset = 0x10, kPrOffset = 0x20;
constexpr std::uint32_t timer_con(int n) { return 0xBF800600u + 0x200u * static_cast<std::uint32_t>(n - 1); }
constexpr std::uint32_t kOc2con = 0xBF803200, kOc2rs = 0xBF803220;
constexpr std::uint32_t kPortsBase = 0xBF886040, kPortsEnd = kPortsBase + 6 * 0x40;
constexpr std::uint32_t kLatb = 0xBF886060, kLate = 0xBF886120, kLatf = 0xBF886160;
constexpr std::uint32_t kIec2 = 0xBF881080;
constexpr std::uint32_t kU1txreg = 0xBF806020;
constexpr std::uint32_t kOn = 1u << 15;  // TxCON.ON, OCxCON.ON

}  // namespace bench::reg
