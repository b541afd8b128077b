// Software reset of the virtual chip: the SYSKEY unlock sequence and RSWRST. Writing
// 0xAA996655 then 0x556699AA to SYSKEY unlocks; setting RSWRST.SWRST while unlocked arms the
// reset, and the next read of RSWRST requests it. The chip does not restart itself: the
// front-end running the firmware asks requested() after a register access and restarts its
// core and the chip (Chip::reset), or stops.
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "regmap/system.h"

namespace sim {

class SoftwareReset : public Peripheral {
public:
    // Offsets of its two registers (regmap::sys::kResetLayout, from SYSKEY).
    static constexpr std::uint32_t kSyskey = regmap::sys::SYSKEY - regmap::sys::kResetOrigin;
    static constexpr std::uint32_t kRswrst = regmap::sys::RSWRST - regmap::sys::kResetOrigin;
    static constexpr std::uint32_t kUnlock1 = regmap::sys::SYSKEY_UNLOCK_1;
    static constexpr std::uint32_t kUnlock2 = regmap::sys::SYSKEY_UNLOCK_2;
    static constexpr std::uint32_t kSwrst = regmap::sys::RSWRST_SWRST;

    // Both keys written, in order, with no other SYSKEY write after them.
    bool unlocked() const { return unlock_ == Unlock::Unlocked; }
    // SWRST set while unlocked; it stays set until the reset happens.
    bool armed() const { return armed_; }
    // RSWRST was read while armed: the chip resets now.
    bool requested() const { return requested_; }

    // The reset has happened: locked, nothing armed or requested.
    void clear() {
        unlock_ = Unlock::Locked;
        syskey_ = 0;
        armed_ = false;
        requested_ = false;
    }

    std::uint32_t read(std::uint32_t offset) override;
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;
    // Both registers have SET/CLR/INV companions; a companion write to SYSKEY counts as a write
    // of the value it makes (never a key after a key).

private:
    enum class Unlock { Locked, FirstKey, Unlocked };
    Unlock unlock_ = Unlock::Locked;
    std::uint32_t syskey_ = 0;  // reads back the last value written
    bool armed_ = false;
    bool requested_ = false;
};

}  // namespace sim
