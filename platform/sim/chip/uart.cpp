// One UART of the virtual chip.
#include "uart.h"

#include <cmath>

#include "oscillator.h"

namespace sim {
namespace {
// Offsets from base_. The subtraction reg - base_ is unsigned, so an address below the base wraps
// to a large value and matches no case.
constexpr std::uint32_t kMode = 0x00, kSta = 0x10, kTx = 0x20, kRx = 0x30, kBrg = 0x40;
constexpr std::uint32_t ON = 1u << 15, BRGH = 1u << 3;
constexpr std::uint32_t URXDA = 1u << 0, OERR = 1u << 1, FERR = 1u << 2, RIDLE = 1u << 4;
constexpr std::uint32_t TRMT = 1u << 8, UTXBF = 1u << 9, UTXEN = 1u << 10, URXEN = 1u << 12;
// Bits of UxSTA that software writes: ADM_EN, ADDR, UTXISEL, UTXINV, URXEN, UTXBRK, UTXEN,
// URXISEL, ADDEN. OERR can only be cleared.
constexpr std::uint32_t kStaWritable = 0x01FFFCE0u;
constexpr std::uint32_t kModeWritable = 0x0000BBFFu;
constexpr int kBitsPerFrame = 10;  // start, 8 data, stop
}  // namespace

Uart::Uart(std::string name, std::uint32_t base, Irqs irqs, Scheduler& sched, InterruptController& intc,
           const Oscillator& osc)
    : name_(std::move(name)), base_(base), irqs_(irqs), sched_(sched), intc_(intc), osc_(osc) {
    // Both callbacks capture this, so the object must stay at its address for as long as the
    // controller may ask for these levels.
    intc_.set_level_source(irqs_.rx, [this] { return rx_condition(); });
    intc_.set_level_source(irqs_.tx, [this] { return tx_condition(); });
}

bool Uart::enabled() const { return (mode_ & ON) != 0; }

// With a 10 MHz PBCLK (100,000 ps), BRGH set and brg_ = 21, a bit lasts 4 x 22 x 100,000 =
// 8,800,000 ps, about 113,636 baud.
Time Uart::bit_time() const {
    Time per = (mode_ & BRGH) ? 4 : 16;
    return per * (static_cast<Time>(brg_) + 1) * osc_.pbclk_period();
}

double Uart::baud() const { return static_cast<double>(kSecond) / static_cast<double>(bit_time()); }

// Only the writable bits and OERR live in sta_; the rest is worked out from the FIFOs and the
// shifter at each call. FERR belongs to the oldest waiting character, so it can change with each
// read of the receive register.
std::uint32_t Uart::status() const {
    std::uint32_t s = sta_ & (kStaWritable | OERR);
    if (!rx_fifo_.empty()) {
        s |= URXDA;
        if (rx_fifo_.front().framing_error) s |= FERR;
    }
    // Characters arrive whole in receive(), so the receiver is idle whenever software looks.
    s |= RIDLE;
    if (!shifting_ && tx_fifo_.empty()) s |= TRMT;
    if (static_cast<int>(tx_fifo_.size()) >= kFifoDepth) s |= UTXBF;
    return s;
}

bool Uart::rx_condition() const {
    int n = static_cast<int>(rx_fifo_.size());
    switch ((sta_ >> 6) & 3u) {
    case 0: return n >= 1;
    case 1: return n >= kFifoDepth / 2;
    case 2: return n >= (kFifoDepth * 3) / 4;
    default: return false;  // reserved
    }
}

bool Uart::tx_condition() const {
    if (!(mode_ & ON) || !(sta_ & UTXEN)) return false;
    switch ((sta_ >> 14) & 3u) {
    // True for an empty FIFO too, so enabling an idle transmitter requests at once.
    case 0: return static_cast<int>(tx_fifo_.size()) < kFifoDepth;
    // Holds as soon as the last byte moves to the shifter, while its frame is still on the wire.
    case 2: return tx_fifo_.empty();
    default: return false;  // 01 is raised by the event "all characters sent"
    }
}

bool Uart::has_companions(std::uint32_t reg) const {
    std::uint32_t off = reg - base_;
    return off != kTx && off != kRx;
}

std::uint32_t Uart::peek(std::uint32_t reg) {
    switch (reg - base_) {
    case kMode: return mode_;
    case kSta: return status();
    case kRx: return rx_fifo_.empty() ? last_rx_ : rx_fifo_.front().byte;
    case kBrg: return brg_;
    default: return 0;
    }
}

// Reading the receive register consumes a character, unlike peek(); on an empty FIFO it repeats
// the last one read.
std::uint32_t Uart::read(std::uint32_t reg) {
    if (reg - base_ != kRx) return peek(reg);
    if (rx_fifo_.empty()) return last_rx_;
    last_rx_ = rx_fifo_.front().byte;
    rx_fifo_.pop_front();
    return last_rx_;
}

void Uart::reset_buffers() {
    tx_fifo_.clear();
    rx_fifo_.clear();
    // Without the cancel, byte_done() would later count and deliver a byte that was cut off.
    if (shift_event_) sched_.cancel(shift_event_);
    shift_event_ = 0;
    shifting_ = false;
    sta_ &= ~OERR;
}

bool Uart::write(std::uint32_t reg, WriteOp op, std::uint32_t value) {
    switch (reg - base_) {
    case kMode: {
        std::uint32_t old = mode_;
        mode_ = (old & ~kModeWritable) | (apply_write(op, old, value) & kModeWritable);
        if ((old & ON) && !(mode_ & ON)) reset_buffers();
        intc_.reevaluate(irqs_.tx);
        return mode_ != old;
    }
    case kSta: {
        std::uint32_t old = sta_;
        std::uint32_t next = apply_write(op, old, value);
        // OERR survives only if it was set and the write keeps it: writing 0 clears it, writing 1
        // cannot set it.
        sta_ = (old & ~kStaWritable & ~OERR) | (next & kStaWritable) | (old & next & OERR);
        if ((old & OERR) && !(sta_ & OERR)) rx_fifo_.clear();  // clearing OERR empties the FIFO
        // Bytes queued while UTXEN was clear start moving here.
        if ((sta_ & UTXEN) && !shifting_ && !tx_fifo_.empty()) start_next_byte();
        intc_.reevaluate(irqs_.rx);
        intc_.reevaluate(irqs_.tx);
        return sta_ != old;
    }
    case kTx: {
        if (!(mode_ & ON)) return false;
        if (static_cast<int>(tx_fifo_.size()) >= kFifoDepth) return false;  // FIFO full: byte lost
        tx_fifo_.push_back(static_cast<std::uint8_t>(value));
        // An idle shifter takes the byte at once, so a full FIFO can wait behind one more byte in
        // flight.
        if ((sta_ & UTXEN) && !shifting_) start_next_byte();
        return true;
    }
    case kBrg: {
        std::uint32_t old = brg_;
        // A frame already under way keeps its length, because its end was scheduled when it
        // started.
        brg_ = apply_write(op, old, value) & 0xFFFFu;
        return brg_ != old;
    }
    default: return false;
    }
}

// The caller must make sure that the FIFO holds a byte and the shifter is free.
void Uart::start_next_byte() {
    shift_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    shifting_ = true;
    shift_event_ = sched_.after(kBitsPerFrame * bit_time(), [this] { byte_done(); });
    intc_.reevaluate(irqs_.tx);
}

void Uart::byte_done() {
    shift_event_ = 0;
    shifting_ = false;
    ++sent_;
    // Copied first, because start_next_byte() overwrites shift_byte_.
    std::uint8_t byte = shift_byte_;
    if ((sta_ & UTXEN) && !tx_fifo_.empty()) start_next_byte();
    if (!shifting_ && tx_fifo_.empty() && ((sta_ >> 14) & 3u) == 1u) intc_.raise(irqs_.tx);
    intc_.reevaluate(irqs_.tx);
    // Called last, so a callback that writes to this UART finds its state settled.
    if (on_transmit) on_transmit(byte);
}

void Uart::receive(std::uint8_t byte, double sender_baud) {
    if (!(mode_ & ON) || !(sta_ & URXEN)) return;  // receiver off: the character is not seen
    if (sta_ & OERR) {
        ++overrun_lost_;
        return;
    }
    if (static_cast<int>(rx_fifo_.size()) >= kFifoDepth) {
        // The waiting characters stay and the new one is lost. Later ones are only counted,
        // without another error interrupt, until OERR is cleared.
        sta_ |= OERR;
        ++overrun_lost_;
        intc_.raise(irqs_.error);
        return;
    }
    // A sender at 115,200 against 113,636 here is 1.4% off and passes; beyond 4% the character is
    // still queued, but marked.
    bool framing = std::fabs(sender_baud / baud() - 1.0) > 0.04;
    rx_fifo_.push_back(RxChar{byte, framing});
    if (framing) intc_.raise(irqs_.error);
    intc_.reevaluate(irqs_.rx);
}

}  // namespace sim
