// One UART of the virtual chip.
#include "uart.h"

#include <cmath>

#include "oscillator.h"

namespace sim {
namespace {
using namespace regmap::uart;
constexpr std::uint32_t ON = MODE_ON, BRGH = MODE_BRGH;
constexpr std::uint32_t URXDA = STA_URXDA, OERR = STA_OERR, FERR = STA_FERR, RIDLE = STA_RIDLE;
constexpr std::uint32_t TRMT = STA_TRMT, UTXBF = STA_UTXBF, UTXEN = STA_UTXEN, URXEN = STA_URXEN;
// Bits of UxSTA that software writes. OERR can only be cleared.
constexpr std::uint32_t kStaWritable = STA_ADM_EN | STA_ADDR.mask() | STA_UTXISEL.mask() | STA_UTXINV | STA_URXEN |
                                       STA_UTXBRK | STA_UTXEN | STA_URXISEL.mask() | STA_ADDEN;
constexpr std::uint32_t kModeWritable = MODE_ON | MODE_SIDL | MODE_IREN | MODE_RTSMD | MODE_UEN.mask() | MODE_WAKE |
                                        MODE_LPBACK | MODE_ABAUD | MODE_RXINV | MODE_BRGH | MODE_PDSEL.mask() |
                                        MODE_STSEL;
constexpr int kBitsPerFrame = 10;  // start, 8 data, stop
}  // namespace

Uart::Uart(Irqs irqs, Scheduler& sched, InterruptController& intc, const Oscillator& osc)
    : irqs_(irqs), sched_(sched), intc_(intc), osc_(osc) {
    // Both lambdas hold this object's address, so the UART must stay where it is for as long as
    // the controller may call them. The error interrupt has no level source; it is raised by
    // events in receive.
    intc_.set_level_source(irqs_.rx, [this] { return rx_condition(); });
    intc_.set_level_source(irqs_.tx, [this] { return tx_condition(); });
}

bool Uart::enabled() const { return (mode_ & ON) != 0; }

void Uart::set_tx_pin(Ports& ports, Port port, int bit) {
    tx_ports_ = &ports;
    tx_port_ = port;
    tx_bit_ = bit;
    update_tx_pin();
}

void Uart::update_tx_pin() {
    const bool owned = (mode_ & ON) && (sta_ & UTXEN);
    // Ownership passes to the port only when it changes, so repeated register writes do not call
    // the port again.
    if (!tx_ports_ || owned == tx_pin_owned_) return;
    tx_pin_owned_ = owned;
    tx_ports_->peripheral_output(tx_port_, tx_bit_, owned, true);
}

// One bit lasts 16 × (BRG + 1) peripheral clocks, or 4 × (BRG + 1) with BRGH set: BRG 42 gives 688
// clocks or 172.
Time Uart::bit_time() const {
    Time per = (mode_ & BRGH) ? 4 : 16;
    return per * (static_cast<Time>(brg_) + 1) * osc_.pbclk_period();
}

double Uart::baud() const { return static_cast<double>(kSecond) / static_cast<double>(bit_time()); }

std::uint32_t Uart::status() const {
    std::uint32_t s = sta_ & (kStaWritable | OERR);
    if (!rx_fifo_.empty()) {
        s |= URXDA;
        if (rx_fifo_.front().framing_error) s |= FERR;
    }
    s |= RIDLE;
    if (!shifting_ && tx_fifo_.empty()) s |= TRMT;
    if (static_cast<int>(tx_fifo_.size()) >= kFifoDepth) s |= UTXBF;
    return s;
}

// With the 8-level FIFO the thresholds are 1, 4 and 6 characters.
bool Uart::rx_condition() const {
    int n = static_cast<int>(rx_fifo_.size());
    switch (STA_URXISEL.get(sta_)) {
    case 0: return n >= 1;
    case 1: return n >= kFifoDepth / 2;
    case 2: return n >= (kFifoDepth * 3) / 4;
    default: return false;  // reserved
    }
}

bool Uart::tx_condition() const {
    // Without this test the empty FIFO of a switched-off transmitter would keep requesting an
    // interrupt.
    if (!(mode_ & ON) || !(sta_ & UTXEN)) return false;
    switch (STA_UTXISEL.get(sta_)) {
    case 0: return static_cast<int>(tx_fifo_.size()) < kFifoDepth;
    case 2: return tx_fifo_.empty();
    default: return false;  // 01 is raised by the event "all characters sent"
    }
}

std::uint32_t Uart::peek(std::uint32_t offset) {
    switch (offset) {
    case MODE: return mode_;
    case STA: return status();
    case RXREG: return rx_fifo_.empty() ? last_rx_ : rx_fifo_.front().byte;
    case BRG: return brg_;
    default: return 0;  // UxTXREG reads 0
    }
}

std::uint32_t Uart::read(std::uint32_t offset) {
    if (offset != RXREG) return peek(offset);
    // An empty FIFO repeats the last byte read; popping it would take its entry count below zero.
    if (rx_fifo_.empty()) return last_rx_;
    last_rx_ = rx_fifo_.front().byte;
    rx_fifo_.pop_front();
    return last_rx_;
}

void Uart::reset_buffers() {
    tx_fifo_.clear();
    rx_fifo_.clear();
    if (shifting_ && tx_watcher.cut) tx_watcher.cut(sched_.now());
    // Without the cancel, byte_done would later count and deliver a byte that was cut off on the
    // line.
    if (shift_event_) sched_.cancel(shift_event_);
    shift_event_ = 0;
    shifting_ = false;
    sta_ &= ~OERR;
}

std::uint32_t Uart::written_value(std::uint32_t offset) { return offset == STA ? sta_ : peek(offset); }

bool Uart::write(std::uint32_t offset, const Write& w) {
    switch (offset) {
    case MODE: {
        std::uint32_t old = mode_;
        mode_ = (old & ~kModeWritable) | (w.value & kModeWritable);
        if ((old & ON) && !(mode_ & ON)) reset_buffers();
        update_tx_pin();
        intc_.reevaluate(irqs_.tx);
        return mode_ != old;
    }
    case STA: {
        std::uint32_t old = sta_;
        // OERR survives only if it was set and is written as 1; writing 1 while it is clear does
        // not set it.
        sta_ = (old & ~kStaWritable & ~OERR) | (w.value & kStaWritable) | (old & w.value & OERR);
        if ((old & OERR) && !(sta_ & OERR)) rx_fifo_.clear();  // clearing OERR empties the FIFO
        update_tx_pin();
        // Bytes written while UTXEN was off have waited in the FIFO and start here. Clearing UTXEN
        // does not stop a frame already under way; byte_done just starts no other.
        if ((sta_ & UTXEN) && !shifting_ && !tx_fifo_.empty()) start_next_byte();
        intc_.reevaluate(irqs_.rx);
        intc_.reevaluate(irqs_.tx);
        return sta_ != old;
    }
    case TXREG: {
        if (!(mode_ & ON)) return false;
        // The byte being shifted has already left the FIFO, so a busy transmitter holds up to nine
        // bytes: one shifting and eight waiting.
        if (static_cast<int>(tx_fifo_.size()) >= kFifoDepth) return false;  // FIFO full: byte lost
        tx_fifo_.push_back(static_cast<std::uint8_t>(w.bits));
        if ((sta_ & UTXEN) && !shifting_) start_next_byte();
        return true;
    }
    case BRG: {
        std::uint32_t old = brg_;
        brg_ = w.value & BRG_BRG.mask();
        return brg_ != old;
    }
    default: return false;  // UxRXREG is read-only
    }
}

// Callers make sure that the FIFO holds a byte and that no frame is being shifted.
void Uart::start_next_byte() {
    shift_byte_ = tx_fifo_.front();
    tx_fifo_.pop_front();
    shifting_ = true;
    // The frame's length is fixed here, so a BRG or BRGH change during the frame affects only the
    // next one.
    const Time frame = kBitsPerFrame * bit_time();
    shift_event_ = sched_.after(frame, [this] { byte_done(); });
    if (tx_watcher.frame) tx_watcher.frame(SerialFrame{shift_byte_, sched_.now(), sched_.now() + frame});
    // Evaluated after the pop, since taking a byte out may have made room or emptied the FIFO.
    intc_.reevaluate(irqs_.tx);
}

void Uart::byte_done() {
    // The event has fired, so its id is dropped before anything can try to cancel it.
    shift_event_ = 0;
    shifting_ = false;
    ++sent_;
    // Copied first because start_next_byte overwrites shift_byte_. The next frame starts at this
    // same simulated time, leaving no gap between frames.
    std::uint8_t byte = shift_byte_;
    if ((sta_ & UTXEN) && !tx_fifo_.empty()) start_next_byte();
    // Mode 1 fires once the last byte has left the shifter with nothing queued behind it; a byte
    // followed by another does not raise it.
    if (!shifting_ && tx_fifo_.empty() && STA_UTXISEL.get(sta_) == 1u) intc_.raise(irqs_.tx);
    intc_.reevaluate(irqs_.tx);
    // Called last, so a callback that comes back into this UART finds its state settled and any
    // next frame already started.
    if (on_transmit) on_transmit(byte);
}

void Uart::receive(std::uint8_t byte, double sender_baud) {
    if (!(mode_ & ON) || !(sta_ & URXEN)) return;  // receiver off: the character is not seen
    // While OERR stands, characters are lost even if reads have made room in the FIFO.
    if (sta_ & OERR) {
        ++overrun_lost_;
        return;
    }
    // The ninth unread character is dropped and sets OERR; the eight already stored stay readable.
    if (static_cast<int>(rx_fifo_.size()) >= kFifoDepth) {
        sta_ |= OERR;
        ++overrun_lost_;
        intc_.raise(irqs_.error);
        return;
    }
    const Time bt = bit_time();
    // The verdict is worked out again only when the sender's rate or the local bit time changes,
    // which spares the division for each byte.
    if (sender_baud != judged_baud_ || bt != judged_bit_time_) {
        judged_baud_ = sender_baud;
        judged_bit_time_ = bt;
        // Against a receiver at 9600 baud, a sender at 10000 is 4.2 % off and fails, while one at
        // 9900 is 3.1 % off and passes.
        judged_framing_ = std::fabs(sender_baud / baud() - 1.0) > 0.04;
    }
    const bool framing = judged_framing_;
    // A badly framed character is still stored; its flag shows as FERR once it reaches the head of
    // the FIFO.
    rx_fifo_.push_back(RxChar{byte, framing});
    if (framing) intc_.raise(irqs_.error);
    intc_.reevaluate(irqs_.rx);
    // The receive interrupt's event: each character that enters the FIFO while the URXISEL
    // condition holds (what starts a DMA channel listening to this UART's receive IRQ).
    if (rx_condition()) intc_.event(irqs_.rx);
}

}  // namespace sim
