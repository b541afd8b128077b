// The serial device multiplexer, the devices' shared transmit line and the Bluetooth module.
// Runs in scheduler callbacks (bytes) and in the port observer (pin writes of the firmware).
#include "serial_mux.h"

#include <stdexcept>

#include "gps_receiver.h"

namespace sim {

// Turns queued byte strings into timed byte deliveries and decides which of them reach the UART. A
// sender keeps one scheduler event pending for the frame on the wire; when it fires, the byte goes
// to the sink that the multiplexer supplied through connect(). That sink looks at the routing only
// at that moment, while pins_changed() recomputes the routing from the port observer, so the two
// paths meet in connected_. A device's bytes are counted as sent but go nowhere until a sink is
// set.
SerialSender::SerialSender(Scheduler& sched, int baud) : sched_(sched), baud_(baud) {}

SerialSender::~SerialSender() { stop(); }

Time SerialSender::frame_end(std::int64_t n) const {
    // Split n so the products stay far inside 64 bits however long the run lasts.
    const Time frame_bits = kBitsPerFrame * kSecond;
    // Each group of baud_ frames lasts exactly 10 s, so only the remainder is rounded: at 9600
    // baud, frame 9601 ends 10 s + 1041666666 ps after the run began.
    return run_start_ + (n / baud_) * frame_bits + ((n % baud_) * frame_bits) / baud_;
}

void SerialSender::send(std::string bytes, std::function<void()> done) {
    if (bytes.empty()) {
        if (done) done();
        return;
    }
    // Read before the push; afterwards the queue is never empty, and no first event would be
    // scheduled.
    bool idle = queue_.empty();
    queue_.push_back(Chunk{std::move(bytes), 0, std::move(done)});
    if (idle) {
        run_start_ = sched_.now();
        run_frames_ = 0;
        event_ = sched_.at(frame_end(1), [this] { frame_done(); });
    }
}

void SerialSender::stop() {
    // The event holds a pointer to this sender and expects a chunk at the front, so it must not
    // outlive the queue or the object. The done callbacks of cleared chunks never run.
    if (event_) sched_.cancel(event_);
    event_ = 0;
    queue_.clear();
}

void SerialSender::frame_done() {
    event_ = 0;
    ++run_frames_;
    ++sent_;
    Chunk& chunk = queue_.front();
    auto byte = static_cast<std::uint8_t>(chunk.bytes[chunk.next++]);
    std::function<void()> done;
    if (chunk.next == chunk.bytes.size()) {
        // Moved out first because pop_front() destroys the chunk. With the queue already popped, a
        // send() from the last callback finds the line idle and starts a new run at the current
        // time.
        done = std::move(chunk.done);
        queue_.pop_front();
    }
    // The next frame follows at once; schedule it before the callbacks, which may queue more.
    if (!queue_.empty()) event_ = sched_.at(frame_end(run_frames_ + 1), [this] { frame_done(); });
    if (sink_) sink_(byte, static_cast<double>(baud_));
    if (done) done();
}

BleModule::BleModule(Scheduler& sched, Timeline& timeline, int number)
    : sched_(sched),
      timeline_(timeline),
      number_(number),
      name_("ble" + std::to_string(number)),
      line_(sched, kBaud) {
    if (number < 1 || number > 3) throw std::invalid_argument("Bluetooth module number must be 1, 2 or 3");
}

void BleModule::send_line(std::string text) {
    std::string bytes = text + "\r\n";
    line_.send(std::move(bytes), [this, text = std::move(text)] { timeline_.add(sched_.now(), name_, text); });
}

SerialMux::SerialMux(Scheduler& sched, Ports& ports, Uart& uart, Timeline& timeline)
    : sched_(sched), ports_(ports), uart_(uart), timeline_(timeline) {
    ports_.observe([this](Port p, std::uint32_t before, std::uint32_t after) {
        std::uint32_t watched = p == Port::B ? (1u << kSelectLowPin) | (1u << kSelectHighPin) | (1u << kGpsPowerPin)
                                : p == Port::D ? (1u << kEnablePin)
                                               : 0u;
        if ((before ^ after) & watched) pins_changed();
    });
    pins_changed();
}

const char* SerialMux::device_name(std::optional<Device> d) {
    if (!d) return "none";
    switch (*d) {
    case Device::Ble1: return "ble1";
    case Device::Ble2: return "ble2";
    case Device::Ble3: return "ble3";
    case Device::Gps: return "gps";
    }
    return "none";
}

void SerialMux::pins_changed() {
    const Time now = sched_.now();
    bool enabled = !ports_.pin(Port::D, kEnablePin);
    // The first call records the level even if it matches the initial enabled_; it adds no
    // timeline entry, since nothing changed.
    if (rd0_.empty() || enabled != enabled_) {
        rd0_.push_back(PinLevel{now, !enabled});
        if (rd0_.size() > 1) timeline_.add(now, "mux", enabled ? "RD0 low" : "RD0 high");
    }
    enabled_ = enabled;
    gps_power_ = ports_.pin(Port::B, kGpsPowerPin);

    // RB7 high and RB6 low give code 2, which is Ble3.
    int code = (ports_.pin(Port::B, kSelectHighPin) ? 2 : 0) | (ports_.pin(Port::B, kSelectLowPin) ? 1 : 0);
    std::optional<Device> connected;
    auto selected = static_cast<Device>(code);
    if (enabled_ && (selected != Device::Gps || gps_power_)) connected = selected;

    // A new code is recorded even while RD0 is high and the device stays "none"; switching RB9
    // under a code other than 11 adds nothing.
    if (!history_.empty() && code == code_ && connected == connected_) return;
    code_ = code;
    connected_ = connected;
    history_.push_back(Routing{now, code, device_name(connected)});
    std::string text = "code ";
    text += (code & 2) ? '1' : '0';
    text += (code & 1) ? '1' : '0';
    text += ": ";
    text += device_name(connected);
    timeline_.add(now, "mux", std::move(text));
}

ByteSink SerialMux::input(Device from) {
    return [this, from](std::uint8_t byte, double baud) { deliver(from, byte, baud); };
}

void SerialMux::connect(GpsReceiver& gps) { gps.set_sink(input(Device::Gps)); }

// Numbers 1 to 3 become 0 to 2; the range check in the module's constructor keeps this cast from
// yielding Gps.
void SerialMux::connect(BleModule& ble) { ble.set_sink(input(static_cast<Device>(ble.number() - 1))); }

void SerialMux::deliver(Device from, std::uint8_t byte, double baud) {
    int i = static_cast<int>(from);
    // An empty connected_ equals no device, so everything is dropped while the multiplexer is
    // disabled.
    if (connected_ == from) {
        ++forwarded_[i];
        uart_.receive(byte, baud);
    } else {
        ++dropped_[i];
    }
}

}  // namespace sim
