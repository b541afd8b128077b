// The serial device multiplexer: routing from the select pins, bytes of the connected device's
// line on to UART6. Runs in scheduler callbacks (bytes) and in the port observer (pin writes).
#include "serial_mux.h"

#include "ble_module.h"
#include "gps_receiver.h"

namespace sim {

// Routes the bytes of four devices to one UART according to pin levels. Port changes reach
// pins_changed(), which works out the connected device and records it; bytes come in through the
// sinks that input() hands out and end in deliver(), which compares their sender with that stored
// result. The two paths share connected_.
SerialMux::SerialMux(Scheduler& sched, Ports& ports, Uart& uart, Timeline& timeline)
    : sched_(sched), ports_(ports), uart_(uart), timeline_(timeline) {
    for (int pin : {kSelectLowPin, kSelectHighPin, kGpsPowerPin}) ports_.listen(Port::B, pin, "serial multiplexer");
    ports_.listen(Port::D, kEnablePin, "serial multiplexer");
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
    // The first call, from the constructor, stores the starting level without a timeline entry;
    // later calls add one only when the enable has changed.
    if (rd0_.empty() || enabled != enabled_) {
        rd0_.push_back(PinLevel{now, !enabled});
        if (rd0_.size() > 1) timeline_.add(now, "mux", enabled ? "RD0 low" : "RD0 high");
    }
    enabled_ = enabled;
    gps_power_ = ports_.pin(Port::B, kGpsPowerPin);

    // RB7 high and RB6 low give 2 | 0 = 2, which the cast turns into Ble3; two bits reach just 0
    // to 3, so each code is a valid Device.
    int code = (ports_.pin(Port::B, kSelectHighPin) ? 2 : 0) | (ports_.pin(Port::B, kSelectLowPin) ? 1 : 0);
    std::optional<Device> connected;
    auto selected = static_cast<Device>(code);
    if (enabled_ && (selected != Device::Gps || gps_power_)) connected = selected;

    // A new code is recorded even if the connection stays the same, for instance none while RD0 is
    // high; on_routing hears only of a changed device.
    if (!history_.empty() && code == code_ && connected == connected_) return;
    const bool rerouted = connected != connected_;
    code_ = code;
    connected_ = connected;
    if (rerouted && on_routing) on_routing(connected_);
    history_.push_back(Routing{now, code, device_name(connected)});
    TimelineFacts f;
    f.what = TimelineFacts::What::mux_routing;
    f.code += (code & 2) ? '1' : '0';
    f.code += (code & 1) ? '1' : '0';
    f.channel = device_name(connected);
    std::string text = "code " + f.code + ": " + f.channel;
    timeline_.add(now, "mux", std::move(text), std::move(f));
}

ByteSink SerialMux::input(Device from) {
    return [this, from](std::uint8_t byte, double baud) { deliver(from, byte, baud); };
}

void SerialMux::connect(GpsReceiver& gps) { gps.set_sink(input(Device::Gps)); }

// Modules count from 1 and select codes from 0, so module 3 becomes code 2, Ble3.
void SerialMux::connect(BleModule& ble) { ble.set_sink(input(static_cast<Device>(ble.number() - 1))); }

void SerialMux::deliver(Device from, std::uint8_t byte, double baud) {
    int i = static_cast<int>(from);
    if (connected_ == from) {
        ++forwarded_[i];
        uart_.receive(byte, baud);
    } else {
        ++dropped_[i];
    }
}

}  // namespace sim
