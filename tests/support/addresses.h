// Register addresses as the firmware writes them (KSEG1), taken from the bench's register map,
// for tests that drive the chip or watch the bus: companions CLR +4, SET +8, INV +C.
#pragma once

#include <cstdint>

#include "chip/ports.h"
#include "chip/regmap/regmap.h"

namespace support::reg {

namespace map = sim::regmap;

constexpr std::uint32_t kClr = map::kClr, kSet = map::kSet, kInv = map::kInv;

// Register `offset` of a block, at its KSEG1 address.
constexpr std::uint32_t uart(int n, std::uint32_t offset) { return map::kseg1(map::uart::base(n) + offset); }
constexpr std::uint32_t timer(int n, std::uint32_t offset) { return map::kseg1(map::timer::base(n) + offset); }
constexpr std::uint32_t oc(int n, std::uint32_t offset) { return map::kseg1(map::oc::base(n) + offset); }
constexpr std::uint32_t i2c(int n, std::uint32_t offset) { return map::kseg1(map::i2c::base(n) + offset); }
constexpr std::uint32_t port(sim::Port p, std::uint32_t offset) { return map::kseg1(sim::Ports::address(p, offset)); }
constexpr std::uint32_t intc(std::uint32_t offset) { return map::kseg1(map::intc::kBase + offset); }
constexpr std::uint32_t sys(std::uint32_t phys) { return map::kseg1(phys); }

constexpr std::uint32_t kTmrOffset = map::timer::TMR, kPrOffset = map::timer::PR;
constexpr std::uint32_t timer_con(int n) { return timer(n, map::timer::CON); }
constexpr std::uint32_t kOc2con = oc(2, map::oc::CON), kOc2rs = oc(2, map::oc::RS);
constexpr std::uint32_t kPortsBase = port(sim::Port::B, 0), kPortsEnd = map::kseg1(map::ports::kBlock.end());
constexpr std::uint32_t kLatb = port(sim::Port::B, map::ports::LAT), kLate = port(sim::Port::E, map::ports::LAT),
                        kLatf = port(sim::Port::F, map::ports::LAT);
constexpr std::uint32_t kIec2 = intc(map::intc::IEC(2));
constexpr std::uint32_t kU1txreg = uart(1, map::uart::TXREG);
constexpr std::uint32_t kOn = map::timer::CON_ON;  // TxCON.ON, OCxCON.ON
static_assert(map::timer::CON_ON == map::oc::CON_ON);

}  // namespace support::reg
