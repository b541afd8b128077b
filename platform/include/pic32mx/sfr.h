// Special function register access for the PIC32MX695F512H.
// An Sfr names one register by its KSEG1 address; every operation is a single bus access,
// so set/clr/inv through the companion registers are atomic with respect to every interrupt
// handler. Usable from the main loop and from any interrupt priority.
#pragma once

#include <stdint.h>

#include "platform.h"

// Offsets of the atomic companions of a register (datasheet: CLR, SET, INV).
inline constexpr uint32_t SFR_CLR_OFFSET = 0x4;
inline constexpr uint32_t SFR_SET_OFFSET = 0x8;
inline constexpr uint32_t SFR_INV_OFFSET = 0xC;

// Always inlined, so that a register named by a constant stays a constant address at the
// access (on the chip, see platform_sfr_pointer in platform.h).
#define ROVER_SFR_ACCESS __attribute__((always_inline))

struct Sfr {
    uint32_t addr;  // KSEG1 address of the register itself

    ROVER_SFR_ACCESS uint32_t read() const { return platform_sfr_read(addr); }
    ROVER_SFR_ACCESS void write(uint32_t value) const { platform_sfr_write(addr, value); }
    // One store to the SET companion: the bits of mask become 1, the others are untouched.
    ROVER_SFR_ACCESS void set(uint32_t mask) const { platform_sfr_write(addr + SFR_SET_OFFSET, mask); }
    // One store to the CLR companion.
    ROVER_SFR_ACCESS void clr(uint32_t mask) const { platform_sfr_write(addr + SFR_CLR_OFFSET, mask); }
    // One store to the INV companion.
    ROVER_SFR_ACCESS void inv(uint32_t mask) const { platform_sfr_write(addr + SFR_INV_OFFSET, mask); }
};

// A bit field of a register: `width` bits starting at bit `shift`.
struct SfrField {
    uint32_t shift;
    uint32_t width;
    constexpr uint32_t mask() const { return ((width >= 32u) ? 0xFFFFFFFFu : ((1u << width) - 1u)) << shift; }
};

inline uint32_t sfr_field_read(Sfr reg, SfrField field) {
    return (reg.read() & field.mask()) >> field.shift;
}

// Read-modify-write of one field: the other bits of the register keep their value.
// Not atomic: use it only where no interrupt handler changes the same register.
inline void sfr_field_write(Sfr reg, SfrField field, uint32_t value) {
    uint32_t word = reg.read();
    word = (word & ~field.mask()) | ((value << field.shift) & field.mask());
    reg.write(word);
}
