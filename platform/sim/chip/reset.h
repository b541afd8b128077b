// Software reset of the virtual chip: the SYSKEY unlock sequence and RSWRST. Writing
// 0xAA996655 then 0x556699AA to SYSKEY unlocks; setting RSWRST.SWRST while unlocked arms the
// reset, and the next read of RSWRST requests it. The chip does not restart itself: the
// front-end running the firmware asks requested() after a register access and stops its core.
#pragma once

#include <cstdint>

#include "peripheral.h"

namespace sim {

class SoftwareReset : public Peripheral {
public:
    // Physical addresses (SYSKEY from the chip's SFR table; RSWRST as the start-up code uses it).
    static constexpr std::uint32_t kSyskey = 0x1F80F230;
    static constexpr std::uint32_t kRswrst = 0x1F80F610;
    static constexpr std::uint32_t kBlockSize = 0x10;  // each register with its companions
    static constexpr std::uint32_t kUnlock1 = 0xAA996655;
    static constexpr std::uint32_t kUnlock2 = 0x556699AA;
    static constexpr std::uint32_t kSwrst = 1u << 0;  // RSWRST.SWRST

    // Both keys written, in order, with no other SYSKEY write after them.
    bool unlocked() const { return unlock_ == Unlock::Unlocked; }
    // SWRST set while unlocked; it stays set until the reset happens.
    bool armed() const { return armed_; }
    // RSWRST was read while armed: the chip resets now.
    bool requested() const { return requested_; }

    std::uint32_t read(std::uint32_t reg) override;
    std::uint32_t peek(std::uint32_t reg) override;
    bool write(std::uint32_t reg, WriteOp op, std::uint32_t value) override;
    // SYSKEY has no SET/CLR/INV companions; RSWRST has.
    bool has_companions(std::uint32_t reg) const override { return reg != kSyskey; }

private:
    enum class Unlock { Locked, FirstKey, Unlocked };
    Unlock unlock_ = Unlock::Locked;
    std::uint32_t syskey_ = 0;  // reads back the last value written
    bool armed_ = false;
    bool requested_ = false;
};

}  // namespace sim
