// What every register-level model of the virtual chip offers the bus, and the way a write
// through a SET/CLR/INV companion combines with a register's value.
#pragma once

#include <cstdint>
#include <string>

#include "faults.h"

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

    // The log that hears accesses to registers this model does not have (set by the bus when
    // the model is mapped), and the model's name in those reports.
    void set_fault_log(FaultLog* log, const char* name) {
        fault_log_ = log;
        fault_name_ = name;
    }

protected:
    // A model's read or write of an offset it has no register for: reported, then the access
    // reads 0 / is ignored as before.
    void unmodelled(std::uint32_t reg, bool write) {
        if (fault_log_) fault_log_->report(reg, write, fault_name_);
    }
    // A write to a register the model has that sets `bits` the model does not model: reported;
    // the bits are kept as written.
    void unmodelled_bits(std::uint32_t reg, std::uint32_t bits) {
        if (fault_log_) fault_log_->report(reg, true, fault_name_, bits);
    }

    // Something the model did that the bench cannot stand behind (`detail`, in words: an
    // undefined level into a device, a pin driven against the debugger), caused
    // by the access to `reg`.
    void report_fault(std::uint32_t reg, bool write, std::string detail) {
        if (fault_log_) fault_log_->report(reg, write, fault_name_, 0, std::move(detail));
    }

private:
    FaultLog* fault_log_ = nullptr;
    const char* fault_name_ = "";
};

}  // namespace sim
