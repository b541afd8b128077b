// One UART of the virtual chip (8N1 frames): baud rate from UxBRG and BRGH at the peripheral
// clock, an 8-level transmit FIFO feeding the shift register (TRMT, UTXBF), an 8-level receive
// FIFO (URXDA, OERR: a character arriving with the FIFO full is lost and stops reception until
// software clears OERR, which empties the FIFO), and the interrupt conditions of URXISEL and
// UTXISEL. The far side of the line is a callback that hears each byte as its stop bit ends,
// and `receive` for bytes arriving from the far side. It sees offsets within its block (the bus
// maps it with regmap::uart::kLayout). Its transmit pin, where the chip's wiring names
// one, belongs to the UART while the module and its transmitter are on (ON and UTXEN) and shows
// the line's idle level, high, to the port's level view (the frames' bits reach the watchers
// as frames); otherwise the port's latch and direction drive it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "intc.h"
#include "peripheral.h"
#include "ports.h"
#include "regmap/uart.h"
#include "scheduler.h"
#include "serial_frame.h"

namespace sim {

class Oscillator;

// A FIFO of at most N entries in place (a UART's 8-level buffers): no allocation per byte.
template <typename T, int N>
class FixedFifo {
public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return static_cast<std::size_t>(count_); }
    const T& front() const { return items_[head_]; }
    // The caller keeps to N entries (the FIFO's full state is the model's to act on).
    void push_back(const T& item) {
        items_[(head_ + count_) % N] = item;
        ++count_;
    }
    void pop_front() {
        head_ = (head_ + 1) % N;
        --count_;
    }
    void clear() { head_ = count_ = 0; }

private:
    std::array<T, N> items_{};
    int head_ = 0;
    int count_ = 0;
};

class Uart : public Peripheral {
public:
    static constexpr int kFifoDepth = regmap::uart::kFifoDepth;

    struct Irqs {
        int error, rx, tx;
    };

    Uart(Irqs irqs, Scheduler& sched, InterruptController& intc, const Oscillator& osc);

    // Far side of the transmit line: called when a byte's stop bit has left the pin.
    std::function<void(std::uint8_t)> on_transmit;
    // Watcher of the transmit pin: each frame as its start bit leaves, and a frame cut short
    // by switching the module off.
    SerialWatcher tx_watcher;

    // A byte arrives from the far side now (its stop bit just ended), sent at `sender_baud`.
    // A rate more than 4 % away from the receiver's own gives a framing error.
    void receive(std::uint8_t byte, double sender_baud);

    // The pin the transmitter drives while it is on: set once, by the chip's wiring.
    void set_tx_pin(Ports& ports, Port port, int bit);
    // Whether the transmitter drives its pin now.
    bool drives_tx_pin() const { return tx_pin_owned_; }

    // Bit time at the current BRG/BRGH/PBCLK settings.
    Time bit_time() const;
    double baud() const;
    bool enabled() const;

    std::uint32_t read(std::uint32_t offset) override;
    std::uint32_t peek(std::uint32_t offset) override;
    // UxSTA combines with the bits software and the receiver set, not with those status()
    // computes on a read (TRMT, URXDA, ...).
    std::uint32_t written_value(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;
    // A read of UxRXREG takes the byte at the head of the receive FIFO.
    bool read_takes_data(std::uint32_t offset) const override { return offset == regmap::uart::RXREG; }

    // Counts for tests and traces.
    std::uint64_t bytes_sent() const { return sent_; }
    std::uint64_t bytes_lost_to_overrun() const { return overrun_lost_; }

private:
    struct RxChar {
        std::uint8_t byte;
        bool framing_error;
    };
    std::uint32_t status() const;
    void start_next_byte();
    void byte_done();
    bool rx_condition() const;
    bool tx_condition() const;
    void reset_buffers();
    void update_tx_pin();

    Irqs irqs_;
    Scheduler& sched_;
    InterruptController& intc_;
    const Oscillator& osc_;

    std::uint32_t mode_ = 0;
    std::uint32_t sta_ = 0;  // software-writable bits plus OERR
    std::uint32_t brg_ = 0;
    FixedFifo<std::uint8_t, kFifoDepth> tx_fifo_;
    bool shifting_ = false;
    std::uint8_t shift_byte_ = 0;
    Scheduler::Id shift_event_ = 0;
    FixedFifo<RxChar, kFifoDepth> rx_fifo_;
    // The framing judgement of the last rate heard, at the bit time it was judged against.
    double judged_baud_ = 0;
    Time judged_bit_time_ = 0;
    bool judged_framing_ = false;
    std::uint8_t last_rx_ = 0;
    std::uint64_t sent_ = 0;
    std::uint64_t overrun_lost_ = 0;
    Ports* tx_ports_ = nullptr;
    Port tx_port_ = Port::B;
    int tx_bit_ = 0;
    bool tx_pin_owned_ = false;
};

}  // namespace sim
