// The exception and reset state of the emulated core (exceptions.cpp): the exception raised
// in the slice under way, taken when the slice has ended; a software reset the image
// requested, done at the slice's end; Cause.ExcCode and BD and BadVAddr as the last exception
// or interrupt taken left them; and whether an exception halts the core instead.
#pragma once

#include <cstdint>
#include <optional>

#include "mips32.h"

namespace sim::emu {

class ExceptionState {
public:
    // The instruction an exception was raised at (EPC), whether that is a branch's delay slot,
    // and the address an address error was raised for (BadVAddr).
    struct Exception {
        std::uint32_t code;  // Cause.ExcCode
        std::uint32_t pc;
        bool delay_slot = false;
        std::optional<std::uint32_t> bad_address;
        std::uint64_t position = 0;  // instructions retired before it
    };

    // In the slice: only the first exception counts (the instructions after it do not run).
    bool pending() const { return pending_.has_value(); }
    void raise(const Exception& x) { pending_ = x; }
    // After the slice: the exception to take, if one was raised.
    std::optional<Exception> take() {
        std::optional<Exception> x = pending_;
        pending_.reset();
        return x;
    }

    // Cause.ExcCode and BD of the last exception or interrupt taken, BadVAddr of the last
    // address error.
    std::uint32_t cause() const { return cause_; }
    std::uint32_t bad_vaddr() const { return bad_vaddr_; }
    void interrupt_taken() { cause_ = mips32::kExcInterrupt; }
    void exception_taken(const Exception& x) {
        cause_ = (x.code << mips32::kExcCodeShift) | (x.delay_slot ? mips32::kCauseBd : 0u);
        if (x.bad_address) bad_vaddr_ = *x.bad_address;
    }

    // A software reset: requested by an SFR read (whether this request is new), done once the
    // slice has ended.
    bool request_reset() {
        if (reset_pending_) return false;
        reset_pending_ = true;
        return true;
    }
    bool reset_pending() const { return reset_pending_; }
    // The reset is done: no request, no exception recorded in Cause.
    void reset_done() {
        reset_pending_ = false;
        cause_ = 0;
    }

    // On: an exception halts the core (EmuEngine::set_stop_on_exception).
    bool stops() const { return stops_; }
    void set_stops(bool on) { stops_ = on; }

private:
    std::optional<Exception> pending_;
    bool reset_pending_ = false;
    bool stops_ = false;
    std::uint32_t cause_ = 0;
    std::uint32_t bad_vaddr_ = 0;
};

}  // namespace sim::emu
