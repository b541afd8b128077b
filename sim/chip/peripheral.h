// What every register-level model of the virtual chip offers the bus (reads, peeks and writes
// of its registers by offset within its block, the value a write to each combines with, and
// what its reads do), and a write as it reaches a model: the bus has applied the SET/CLR/INV
// companion already, the model keeps of the result what its register keeps.
#pragma once

#include <cstdint>
#include <string>

#include "faults.h"

namespace sim {

enum class WriteOp { Write, Clr, Set, Inv };

// One write of a register: how the CPU made it (a plain write, or through its CLR/SET/INV
// companion), the bits it wrote, and `value`, those bits combined by the op with the register's
// written value (Peripheral::written_value): what a plain write of `value` would do.
struct Write {
    WriteOp op;
    std::uint32_t bits;
    std::uint32_t value;
};

class Peripheral {
public:
    virtual ~Peripheral() = default;
    // `offset` is a register's offset within the model's block (from its origin, see
    // Bus::map), always one the block's layout has and the model models: the bus reports every
    // other access itself, and turns a companion access into one write of its register.
    // read() may have side effects (popping a FIFO); peek() never does.
    virtual std::uint32_t read(std::uint32_t offset) = 0;
    virtual std::uint32_t peek(std::uint32_t offset) = 0;
    // The value a write to the register at `offset` combines with through a companion: what
    // the register reads (peek) unless its writes go elsewhere (a port's PORT: its latch) or it
    // reads more than software writes (a UART's status bits the model computes). No side
    // effects.
    virtual std::uint32_t written_value(std::uint32_t offset) { return peek(offset); }
    // `w.value` is the register's new value before the register's own rules (read-only bits,
    // bits software can only clear); `w.op` and `w.bits` are there for registers whose writes
    // mean more than a value (a bit SET again is a request again). Returns true when the write
    // changed the model's state (used to tell a busy main loop from an idle one).
    virtual bool write(std::uint32_t offset, const Write& w) = 0;
    // True for a register whose value moves on between scheduled events (a timer's count):
    // a CPU polling it cannot skip ahead to the next event.
    virtual bool moves_between_events(std::uint32_t /*offset*/) const { return false; }
    // True for a register whose read takes something from the model (a receive buffer's byte):
    // a CPU waiting never reads it, since each read would take more.
    virtual bool read_takes_data(std::uint32_t /*offset*/) const { return false; }
    // After a write to the register at `offset`: bits of it whose present setting the model
    // does not model (a value of a field the model has no meaning for), reported by the bus as
    // the layout's unmodelled bits are; 0 when all is modelled.
    virtual std::uint32_t unmodelled_setting(std::uint32_t /*offset*/) const { return 0; }

    // The log that hears what this model reports, the model's name in those reports, and the
    // physical address of its offset 0 (set by the bus when the model is mapped).
    void set_fault_log(FaultLog* log, const char* name, std::uint32_t origin) {
        fault_log_ = log;
        fault_name_ = name;
        origin_ = origin;
    }

protected:
    // Something the model did that the bench cannot stand behind (`detail`, in words: an
    // undefined level into a device, a pin driven against the debugger), caused
    // by the access to the register at `offset`.
    void report_fault(std::uint32_t offset, bool write, std::string detail) {
        if (fault_log_) fault_log_->report(origin_ + offset, write, fault_name_, 0, std::move(detail));
    }

private:
    FaultLog* fault_log_ = nullptr;
    const char* fault_name_ = "";
    std::uint32_t origin_ = 0;
};

}  // namespace sim
