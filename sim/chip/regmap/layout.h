// The building blocks of the bench's register map: a register's place in its block (with its
// companions, and what of it the bench's model leaves out), a field's bits, and the
// compile-time checks every block header runs on its own layout (registers 16 bytes apart
// inside the block, fields of a register not overlapping). Header only; the chip's bus maps
// each block with its layout, and the models, the chip's wiring, the emulator and the tests
// read the map; nothing writes it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace sim::regmap {

// A field of a register: `width` bits from bit `shift`. One-bit flags are plain masks (bit()).
struct Field {
    unsigned shift;
    unsigned width;
    constexpr std::uint32_t mask() const { return (width >= 32 ? ~0u : (1u << width) - 1u) << shift; }
    // The field's value in a register word, and a value placed at the field's bits.
    constexpr std::uint32_t get(std::uint32_t word) const { return (word & mask()) >> shift; }
    constexpr std::uint32_t put(std::uint32_t value) const { return (value << shift) & mask(); }
};

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }

// Every register is 16 bytes from the next, so that its CLR (+4), SET (+8) and INV (+C)
// companions fit behind it.
inline constexpr std::uint32_t kRegisterStride = 0x10;
inline constexpr std::uint32_t kClr = 0x4, kSet = 0x8, kInv = 0xC;

// One register of a block: its offset, whether the chip gives it the companions (a few
// registers, such as the UART data registers, have none), and what the bench's model of the
// block leaves out: bits that a write sets at its peril (`unmodelled`: setting one that was
// clear is a fault) or the whole register (`modelled` false: the chip has it and its
// companions, the model does not, so every access to it is a fault).
struct Register {
    std::uint32_t offset;
    bool companions = true;
    std::uint32_t unmodelled = 0;
    bool modelled = true;
};

// The registers of one block, in address order.
template <std::size_t N>
struct Layout {
    std::array<Register, N> registers;

    constexpr const Register* find(std::uint32_t offset) const {
        for (const Register& r : registers) {
            if (r.offset == offset) return &r;
        }
        return nullptr;
    }
    constexpr bool has(std::uint32_t offset) const { return find(offset) != nullptr; }
    // The layout check: offsets rising by whole strides, the last register inside `span`.
    constexpr bool fits(std::uint32_t span) const {
        for (std::size_t i = 0; i < N; ++i) {
            if (registers[i].offset % kRegisterStride != 0) return false;
            if (i > 0 && registers[i].offset <= registers[i - 1].offset) return false;
            if (registers[i].offset + kRegisterStride > span) return false;
        }
        return true;
    }
};

template <typename... R>
constexpr Layout<sizeof...(R)> layout(R... registers) {
    return Layout<sizeof...(R)>{{Register(registers)...}};
}

// A block made of `head`'s registers and then `Count` copies of `part`, the first `first` bytes
// into the block, each `stride` bytes after the one before (the DMA channels, the ports).
template <std::size_t Count, std::size_t H, std::size_t P>
constexpr Layout<H + Count * P> with_copies(const Layout<H>& head, const Layout<P>& part, std::uint32_t first,
                                            std::uint32_t stride) {
    Layout<H + Count * P> l{};
    std::size_t i = 0;
    for (const Register& r : head.registers) l.registers[i++] = r;
    for (std::size_t c = 0; c < Count; ++c) {
        for (Register r : part.registers) {
            r.offset += first + stride * static_cast<std::uint32_t>(c);
            l.registers[i++] = r;
        }
    }
    return l;
}

// The fields (masks) of one register do not overlap.
constexpr bool disjoint(std::initializer_list<std::uint32_t> masks) {
    std::uint32_t seen = 0;
    for (std::uint32_t m : masks) {
        if (m == 0 || (seen & m) != 0) return false;
        seen |= m;
    }
    return true;
}

// Where a block sits in the SFR window (physical address) and how far the bus hands its
// accesses to the block's model.
struct Block {
    std::uint32_t base;
    std::uint32_t span;
    constexpr std::uint32_t end() const { return base + span; }
};

// Blocks do not overlap one another.
template <std::size_t N>
constexpr bool apart(const std::array<Block, N>& blocks) {
    for (std::size_t i = 0; i < N; ++i) {
        for (std::size_t j = i + 1; j < N; ++j) {
            if (blocks[i].base < blocks[j].end() && blocks[j].base < blocks[i].end()) return false;
        }
    }
    return true;
}

}  // namespace sim::regmap
