// The serial device multiplexer in front of UART6 and the devices behind it: it watches the
// select pins (RB7 RB6), the GPS path enable (RB9) and the enable RD0, and passes the selected
// device's bytes to UART6 as they arrive. Also the transmit line that the GPS receiver and the
// three Bluetooth modules share as a building block, and the Bluetooth module model.
// Everything runs in scheduler callbacks and in register writes of the chip, single-threaded.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/timeline.h"
#include "chip/ports.h"
#include "chip/scheduler.h"
#include "chip/uart.h"

namespace sim {

class GpsReceiver;

// Far end of a device's transmit line: called as each byte's stop bit ends, with the rate the
// device sends at (the receiving UART judges framing by it).
using ByteSink = std::function<void(std::uint8_t byte, double baud)>;

// A device's transmit line: 8N1 frames sent back to back at a whole-number baud rate. Frame n
// of a run of back-to-back frames ends exactly at run start + n x 10 / baud seconds, rounded
// down to the picosecond, so long runs do not drift.
class SerialSender {
public:
    static constexpr int kBitsPerFrame = 10;  // start, 8 data, stop

    SerialSender(Scheduler& sched, int baud);
    SerialSender(const SerialSender&) = delete;
    SerialSender& operator=(const SerialSender&) = delete;
    ~SerialSender();

    void set_sink(ByteSink sink) { sink_ = std::move(sink); }

    // Queues `bytes` behind whatever is waiting; `done` runs right after the sink has heard
    // the last of them. Starting from an idle line, the first stop bit ends one frame from now.
    void send(std::string bytes, std::function<void()> done = {});
    // The line goes dead (power loss): the byte on the wire and everything queued are lost.
    void stop();

    bool busy() const { return !queue_.empty(); }
    int baud() const { return baud_; }
    std::uint64_t bytes_sent() const { return sent_; }

private:
    struct Chunk {
        std::string bytes;
        std::size_t next = 0;
        std::function<void()> done;
    };
    Time frame_end(std::int64_t n) const;
    void frame_done();

    Scheduler& sched_;
    int baud_;
    ByteSink sink_;
    std::deque<Chunk> queue_;
    Time run_start_ = 0;
    std::int64_t run_frames_ = 0;  // frames finished since run_start_
    Scheduler::Id event_ = 0;
    std::uint64_t sent_ = 0;
};

// One Bluetooth Low Energy module behind the multiplexer. The firmware never talks to one;
// a scenario can make a module send a line (text + CR LF at 9600 baud).
class BleModule {
public:
    static constexpr int kBaud = 9600;

    // `number` is 1, 2 or 3 (select codes 00, 01, 10); the timeline source is "ble<number>".
    BleModule(Scheduler& sched, Timeline& timeline, int number);

    int number() const { return number_; }
    const std::string& name() const { return name_; }

    void set_sink(ByteSink sink) { line_.set_sink(std::move(sink)); }
    // Sends text + CR LF, queued behind a line still being sent.
    void send_line(std::string text);
    bool busy() const { return line_.busy(); }

private:
    Scheduler& sched_;
    Timeline& timeline_;
    int number_;
    std::string name_;
    SerialSender line_;
};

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
