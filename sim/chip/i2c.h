// The I2C master of the virtual chip (I2C4 on this board): bus events started through
// I2CxCON (SEN, RSEN, PEN, RCEN, ACKEN) and I2CxTRN, each taking bus-clock time from I2CxBRG
// and ending with the master event flag; devices attach by 7-bit address and are called when
// the event that concerns them ends. Runs inside the scheduler's callbacks and the bus accesses
// of the CPU front-end. Keeps a trace of every bus event for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "i2c_device.h"
#include "intc.h"
#include "peripheral.h"
#include "regmap/i2c.h"
#include "scheduler.h"

namespace sim {

class Oscillator;

// Durations, in bus clock periods T = 2 * (BRG + 2) * Tpb + 2 * 104 ns (the pulse-gobbler
// delay counted in each half period): START, repeated START, STOP and the acknowledge
// sequence 1 T each; a byte sent 9 T (8 data bits and the device's acknowledge); a byte
// received 8 T (the acknowledge follows as its own ACKEN event).
//
// Only the master role is modelled: the slave address match (I2CxADD, I2CxMSK, stored only),
// 10-bit addressing, clock stretching, bus collisions (BCL never set), the bus and slave
// interrupt flags and SIDL are not. Starting an event while another runs, or two at once,
// sets IWCOL and the extra request is dropped. It sees offsets within its block (the bus maps it
// with regmap::i2c::kLayout).
class I2cMaster : public Peripheral {
public:
    static constexpr std::uint8_t kNoAddress = 0xFF;
    static constexpr int kConditionPeriods = 1;
    static constexpr int kWritePeriods = 9;
    static constexpr int kReadPeriods = 8;
    static constexpr int kAckPeriods = 1;

    // One bus event, recorded at the time it ended.
    struct TraceEntry {
        enum class Kind { Start, RepeatedStart, Stop, Write, Read, AckSent };
        Time time;
        Kind kind;
        // 7-bit address of the transaction the event belongs to; kNoAddress before the
        // address byte of a START (the START itself included) or outside any transaction.
        std::uint8_t address7;
        // Write: the byte sent (address bytes included). Read: the byte clocked in. 0 otherwise.
        std::uint8_t byte;
        // Write: the device acknowledged. Read: a device drove the byte (false: released bus,
        // 0xFF). AckSent: the master answered ACK (false: NACK). Start, Stop: false.
        bool ack;
    };

    I2cMaster(int master_irq, Scheduler& sched, InterruptController& intc, const Oscillator& osc);
    // Puts `device` on the bus at 7-bit address `addr7`; nullptr takes it off again.
    void attach(std::uint8_t addr7, I2cDevice* device);

    bool enabled() const;
    bool busy() const { return event_ != Event::None; }
    // Bus clock period at the present I2CxBRG and peripheral bus clock.
    Time bus_clock_period() const;

    const std::vector<TraceEntry>& trace() const { return trace_; }
    void clear_trace() { trace_.clear(); }

    // Watcher of the bus lines (a trace of SCL and SDA): each event as it ends, with the time
    // it began; it only looks.
    std::function<void(const TraceEntry& event, Time began)> on_event;
    // When the event on the bus now began; kNever while none runs.
    Time event_began() const { return busy() ? began_ : kNever; }

    std::uint32_t read(std::uint32_t offset) override;
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;
    // A read of I2CxRCV takes the received byte (RBF clears).
    bool read_takes_data(std::uint32_t offset) const override { return offset == regmap::i2c::RCV; }

private:
    enum class Event { None, Start, RepeatedStart, Stop, Receive, Ack, Transmit };

    bool write_con(const Write& w);
    bool write_trn(std::uint32_t value);
    void begin(Event event, int periods);
    void finish();
    void finish_transmit();
    void finish_receive();
    void open_transfer();
    void record(TraceEntry::Kind kind, std::uint8_t byte, bool ack);
    void shut_down();

    int irq_;
    Scheduler& sched_;
    InterruptController& intc_;
    const Oscillator& osc_;
    std::map<std::uint8_t, I2cDevice*> devices_;

    std::uint32_t con_ = 0;
    std::uint32_t stat_ = 0;
    std::uint32_t add_ = 0;
    std::uint32_t msk_ = 0;
    std::uint32_t brg_ = 0;
    std::uint8_t trn_ = 0;
    std::uint8_t rcv_ = 0;

    Event event_ = Event::None;
    Scheduler::Id event_id_ = 0;
    Time began_ = 0;  // when the running event began

    // The transaction on the bus: after START the next byte sent is the address byte; the
    // device that acknowledged it takes part until the next START or STOP.
    bool expecting_address_ = false;
    std::uint8_t address7_ = kNoAddress;
    bool reading_ = false;
    I2cDevice* device_ = nullptr;

    std::vector<TraceEntry> trace_;
};

}  // namespace sim
