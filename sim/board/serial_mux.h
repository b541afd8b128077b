// The serial device multiplexer in front of UART6: it watches the select pins (RB7 RB6), the
// GPS path enable (RB9) and the enable RD0, and passes the bytes of the selected device's serial
// line to UART6 as they arrive. Runs in scheduler callbacks and in register writes of the chip.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/serial_line.h"
#include "board/timeline.h"
#include "chip/ports.h"
#include "chip/scheduler.h"
#include "chip/uart.h"

namespace sim {

class BleModule;
class GpsReceiver;

// The multiplexer. Select code = RB7 (high bit) RB6 (low bit): 11 GPS receiver, 00 module 1,
// 01 module 2, 10 module 3. RD0 is its enable, active low: while RD0 is high no device is
// connected. RB9 powers the GPS path: code 11 connects the receiver only while RB9 is high.
// The pins are read as levels (PORT), each change at the simulated time of the write.
//
// A byte reaches UART6 when its sender is connected at the moment the byte's stop bit ends,
// whatever the routing was while its earlier bits were on the line; otherwise it is dropped.
// A code that only lasts between two pin writes connects its device for that long.
class SerialMux {
public:
    enum class Device { Ble1 = 0, Ble2 = 1, Ble3 = 2, Gps = 3 };  // value = select code

    static constexpr int kSelectLowPin = 6;   // RB6
    static constexpr int kSelectHighPin = 7;  // RB7
    static constexpr int kGpsPowerPin = 9;    // RB9
    static constexpr int kEnablePin = 0;      // RD0, active low

    // One change of what the multiplexer connects: select code at that moment and the device
    // connected ("gps", "ble1", "ble2", "ble3", or "none").
    struct Routing {
        Time time;
        int code;
        std::string device;
        bool operator==(const Routing&) const = default;
    };
    struct PinLevel {
        Time time;
        bool high;
    };

    // Starts observing `ports` and records the routing the pins give now. The multiplexer
    // must live as long as `ports` and every device connected to it.
    SerialMux(Scheduler& sched, Ports& ports, Uart& uart, Timeline& timeline);
    SerialMux(const SerialMux&) = delete;
    SerialMux& operator=(const SerialMux&) = delete;

    // The input for `from`'s transmit line.
    ByteSink input(Device from);
    void connect(GpsReceiver& gps);
    // Module 1, 2 or 3 by its number.
    void connect(BleModule& ble);

    int select_code() const { return code_; }
    std::optional<Device> connected() const { return connected_; }
    const std::vector<Routing>& routing_history() const { return history_; }
    // Levels of RD0, starting with the level at construction.
    const std::vector<PinLevel>& rd0_history() const { return rd0_; }

    std::uint64_t forwarded(Device d) const { return forwarded_[static_cast<int>(d)]; }
    std::uint64_t dropped(Device d) const { return dropped_[static_cast<int>(d)]; }

    static const char* device_name(std::optional<Device> d);

    // Watcher of the routing (a trace of UART6's receive pin): told at each change of the
    // device connected, after the change.
    std::function<void(std::optional<Device>)> on_routing;

private:
    void pins_changed();
    void deliver(Device from, std::uint8_t byte, double baud);

    Scheduler& sched_;
    Ports& ports_;
    Uart& uart_;
    Timeline& timeline_;
    int code_ = -1;
    bool enabled_ = false;
    bool gps_power_ = false;
    std::optional<Device> connected_;
    std::vector<Routing> history_;
    std::vector<PinLevel> rd0_;
    std::array<std::uint64_t, 4> forwarded_{};
    std::array<std::uint64_t, 4> dropped_{};
};

}  // namespace sim
