// What every register-level model of the virtual chip offers the bus, and the way a write
// through a SET/CLR/INV companion combines with a register's value.
#pragma once

#include <cstdint>

namespace sim {

enum class WriteOp { Write, Clr, Set, Inv };

inline std::uint32_t apply_write(WriteOp op, std::uint32_t old, std::uint32_t value) {
    switch (op) {
    case WriteOp::Write: return value;
    case WriteOp::Clr: return old & ~value;
    case WriteOp::Set: return old | value;
    case WriteOp::Inv: return old ^ value;
    }
    return old;
}

class Peripheral {
public:
    virtual ~Peripheral() = default;
    // `reg` is the physical address of the register (companion offset removed).
    // read() may have side effects (popping a FIFO); peek() never does.
    virtual std::uint32_t read(std::uint32_t reg) = 0;
    virtual std::uint32_t peek(std::uint32_t reg) = 0;
    // Returns true when the write changed the model's state (used to tell a busy main loop
    // from an idle one).
    virtual bool write(std::uint32_t reg, WriteOp op, std::uint32_t value) = 0;
    // Registers without companions (TXREG, RXREG, ...) ignore companion writes.
    virtual bool has_companions(std::uint32_t /*reg*/) const { return true; }
    // True for a register whose value moves on between scheduled events (a timer's count):
    // a CPU polling it cannot skip ahead to the next event.
    virtual bool moves_between_events(std::uint32_t /*reg*/) const { return false; }
};

}  // namespace sim
