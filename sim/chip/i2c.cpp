// The I2C master of the virtual chip.
#include "i2c.h"

#include "oscillator.h"

namespace sim {
namespace {
using namespace regmap::i2c;
// I2CxCON
constexpr std::uint32_t ON = CON_ON, ACKDT = CON_ACKDT, ACKEN = CON_ACKEN, RCEN = CON_RCEN, PEN = CON_PEN,
                        RSEN = CON_RSEN, SEN = CON_SEN;
// These bits are left out of the writable mask below; write_con() sets them one at a time, and
// finish() or shut_down() clears them.
constexpr std::uint32_t kEventBits = ACKEN | RCEN | PEN | RSEN | SEN;
// The event bits are the module's own: software can set them to start an event but not clear
// them.
constexpr std::uint32_t kConWritable = CON_ON | CON_SIDL | CON_SCLREL | CON_STRICT | CON_A10M | CON_DISSLW |
                                       CON_SMEN | CON_GCEN | CON_STREN | CON_ACKDT;
// I2CxSTAT
constexpr std::uint32_t ACKSTAT = STAT_ACKSTAT, TRSTAT = STAT_TRSTAT, BCL = STAT_BCL, IWCOL = STAT_IWCOL,
                        I2COV = STAT_I2COV, P = STAT_P, S = STAT_S, RBF = STAT_RBF, TBF = STAT_TBF;
constexpr std::uint32_t kStatClearable = BCL | IWCOL | I2COV;  // set by the module, cleared by software
constexpr Time kPulseGobblerDelay = 104 * kNanosecond;
}  // namespace

I2cMaster::I2cMaster(int master_irq, Scheduler& sched, InterruptController& intc, const Oscillator& osc)
    : irq_(master_irq), sched_(sched), intc_(intc), osc_(osc) {}

void I2cMaster::attach(std::uint8_t addr7, I2cDevice* device) {
    // The map keeps a bare pointer and does not own the device. Attaching at an address already in
    // use replaces the earlier entry.
    if (device)
        devices_[addr7] = device;
    else
        devices_.erase(addr7);
}

bool I2cMaster::enabled() const { return (con_ & ON) != 0; }

Time I2cMaster::bus_clock_period() const {
    // With BRG 18 and a 25 ns peripheral clock this gives 2 * 20 * 25 + 208 = 1208 ns. begin()
    // takes the value once, so a later change of BRG does not move the end of a running event.
    return 2 * (static_cast<Time>(brg_) + 2) * osc_.pbclk_period() + 2 * kPulseGobblerDelay;
}

std::uint32_t I2cMaster::peek(std::uint32_t offset) {
    switch (offset) {
    case CON: return con_;
    case STAT: return stat_;
    case ADD: return add_;
    case MSK: return msk_;
    case BRG: return brg_;
    case TRN: return trn_;
    case RCV: return rcv_;
    default: return 0;
    }
}

std::uint32_t I2cMaster::read(std::uint32_t offset) {
    // With RBF down, the next finish_receive() stores its byte instead of flagging an overflow.
    // The byte itself stays in rcv_, and peek() leaves the flag alone.
    if (offset == RCV) stat_ &= ~RBF;  // reading the received byte empties the buffer
    return peek(offset);
}

bool I2cMaster::write(std::uint32_t offset, const Write& w) {
    switch (offset) {
    case CON: return write_con(w);
    case STAT: {
        std::uint32_t old = stat_;
        // Writing 0 clears a clearable bit and writing 1 keeps it, but neither can set one. With
        // IWCOL and I2COV both up, a value holding only I2COV clears IWCOL alone. All other status
        // bits ignore the write.
        stat_ = (old & ~kStatClearable) | (old & w.value & kStatClearable);
        return stat_ != old;
    }
    case ADD:
    case MSK: {
        std::uint32_t& target = offset == ADD ? add_ : msk_;
        std::uint32_t old = target;
        target = w.value & ADDRESS.mask();
        return target != old;
    }
    case BRG: {
        std::uint32_t old = brg_;
        brg_ = w.value & BRG_BRG.mask();
        return brg_ != old;
    }
    case TRN: return write_trn(w.value);
    default: return false;  // I2CxRCV is read-only
    }
}

bool I2cMaster::write_con(const Write& w) {
    std::uint32_t old_con = con_;
    std::uint32_t old_stat = stat_;
    std::uint32_t next = w.value;
    // A bit written through SET is a request even when it is already set (an event running).
    std::uint32_t requested = (w.op == WriteOp::Set ? w.bits : next & ~old_con) & kEventBits;
    // Stored before the checks below, so one write holding both ON and SEN switches the module on
    // and starts the event.
    con_ = (old_con & ~kConWritable) | (next & kConWritable);
    // Only the change from on to off abandons the event. A request in the same write is then
    // dropped, because enabled() is already false.
    if ((old_con & ON) && !(con_ & ON)) shut_down();
    if (requested && enabled()) {
        if (busy()) {
            stat_ |= IWCOL;
        } else {
            // Isolates the lowest set bit: 0b10100 gives 0b00100. One event starts and the other
            // requests are lost, with IWCOL as the only sign.
            std::uint32_t first = requested & (~requested + 1);
            if (requested != first) stat_ |= IWCOL;
            switch (first) {
            case SEN: begin(Event::Start, kConditionPeriods); break;
            case RSEN: begin(Event::RepeatedStart, kConditionPeriods); break;
            case PEN: begin(Event::Stop, kConditionPeriods); break;
            case RCEN: begin(Event::Receive, kReadPeriods); break;
            default: begin(Event::Ack, kAckPeriods); break;
            }
            // The bit stays up while the event runs, so firmware can poll it until finish() clears
            // it.
            con_ |= first;
        }
    }
    return con_ != old_con || stat_ != old_stat;
}

bool I2cMaster::write_trn(std::uint32_t value) {
    if (!enabled()) return false;
    if (busy()) {
        // The byte is dropped and trn_ keeps the one being sent; the register state changes only
        // if IWCOL was not up already.
        bool changed = !(stat_ & IWCOL);
        stat_ |= IWCOL;
        return changed;
    }
    trn_ = static_cast<std::uint8_t>(value);
    stat_ |= TRSTAT | TBF;
    begin(Event::Transmit, kWritePeriods);
    return true;
}

// The caller must have checked busy() first: there is room for one event and one scheduler id, and
// a second call would lose track of the first.
void I2cMaster::begin(Event event, int periods) {
    event_ = event;
    began_ = sched_.now();
    event_id_ = sched_.after(periods * bus_clock_period(), [this] { finish(); });
}

void I2cMaster::shut_down() {
    // Switching the module off abandons the event in progress and the transaction; the
    // devices are not told.
    if (event_id_) sched_.cancel(event_id_);
    // An id of 0 means that nothing is scheduled.
    event_id_ = 0;
    event_ = Event::None;
    // Software cannot clear these bits and the cancelled finish() no longer will, so a bit left
    // here would look like an event that never ends.
    con_ &= ~kEventBits;
    stat_ &= ~(TRSTAT | TBF);
    expecting_address_ = false;
    address7_ = kNoAddress;
    device_ = nullptr;
}

void I2cMaster::open_transfer() {
    // The next byte sent is taken as an address. device_ stays null until a device acknowledges
    // that byte, so an unanswered address leaves the transfer without a partner.
    expecting_address_ = true;
    reading_ = false;
    device_ = nullptr;
}

void I2cMaster::record(TraceEntry::Kind kind, std::uint8_t byte, bool ack) {
    trace_.push_back(TraceEntry{sched_.now(), kind, address7_, byte, ack});
    // The watcher gets a reference into trace_, valid only until the vector grows or is cleared.
    // began_ still holds the start of the event that just ended.
    if (on_event) on_event(trace_.back(), began_);
}

void I2cMaster::finish() {
    Event event = event_;
    // Cleared before any callback, so that busy() is already false when a device, the watcher or
    // the interrupt's listener runs and may start the next event.
    event_ = Event::None;
    event_id_ = 0;
    switch (event) {
    case Event::Start:
        con_ &= ~SEN;
        stat_ = (stat_ | S) & ~P;
        // Forgotten before the entry is recorded, so a START carries no address. A repeated START
        // keeps the old one and its entry belongs to the transaction so far.
        address7_ = kNoAddress;
        open_transfer();
        record(TraceEntry::Kind::Start, 0, false);
        break;
    case Event::RepeatedStart:
        con_ &= ~RSEN;
        stat_ = (stat_ | S) & ~P;
        record(TraceEntry::Kind::RepeatedStart, 0, false);
        open_transfer();
        break;
    case Event::Stop:
        con_ &= ~PEN;
        stat_ = (stat_ | P) & ~S;
        if (device_) device_->stop();
        // Recorded before address7_ is reset, so the STOP entry still names the device it closes.
        record(TraceEntry::Kind::Stop, 0, false);
        expecting_address_ = false;
        address7_ = kNoAddress;
        device_ = nullptr;
        break;
    case Event::Receive:
        con_ &= ~RCEN;
        finish_receive();
        break;
    case Event::Ack: {
        con_ &= ~ACKEN;
        // ACKDT is inverted: 0 sends ACK and 1 sends NACK.
        bool ack = !(con_ & ACKDT);
        if (device_ && reading_) device_->master_ack(ack);
        record(TraceEntry::Kind::AckSent, 0, ack);
        break;
    }
    case Event::Transmit: finish_transmit(); break;
    case Event::None: return;
    }
    // Comes last, when the status bits and the trace are complete, because raising the flag also
    // runs the event listener, which can start a DMA cell at once.
    intc_.raise(irq_);
}

void I2cMaster::finish_transmit() {
    stat_ &= ~(TRSTAT | TBF);
    bool ack = false;
    if (expecting_address_) {
        expecting_address_ = false;
        // A sent 0xA1 splits into address 0x50 and a read; 0xA0 is a write to the same address.
        address7_ = trn_ >> 1;
        reading_ = (trn_ & 1u) != 0;
        auto it = devices_.find(address7_);
        // A device that is present may still refuse its address, and then counts as absent for the
        // rest of the transfer.
        if (it != devices_.end() && it->second->address(reading_)) device_ = it->second;
        ack = device_ != nullptr;
    } else if (device_ && !reading_) {
        // Reached only in a write transfer with a device that acknowledged; a byte sent during a
        // read transfer gets NACK.
        ack = device_->write_byte(trn_);
    }
    // Nobody drives the acknowledge bit for an absent device, nor in a transfer whose address
    // went unacknowledged: the released line reads as NACK.
    stat_ = ack ? (stat_ & ~ACKSTAT) : (stat_ | ACKSTAT);
    record(TraceEntry::Kind::Write, trn_, ack);
}

void I2cMaster::finish_receive() {
    bool driven = device_ && reading_;
    // The device is asked even when the buffer is still full, so on an overflow its byte is
    // consumed and shows up only in the trace.
    std::uint8_t byte = driven ? device_->read_byte() : 0xFF;  // a released bus reads all ones
    if (stat_ & RBF) {
        stat_ |= I2COV;  // the previous byte was never read: it stays in I2CxRCV
    } else {
        rcv_ = byte;
        stat_ |= RBF;
    }
    record(TraceEntry::Kind::Read, byte, driven);
}

}  // namespace sim
