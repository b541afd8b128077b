// One Bluetooth Low Energy module behind the serial multiplexer. The firmware never talks to
// one; a scenario can make a module send a line. Runs in scenario calls and scheduler callbacks.
#pragma once

#include <string>

#include "board/serial_line.h"
#include "board/timeline.h"
#include "chip/scheduler.h"

namespace sim {

// Sends text + CR LF at 9600 baud 8N1 on its line; the timeline entry under "ble<number>" is
// stamped when the line feed has been sent.
class BleModule {
public:
    static constexpr int kBaud = 9600;

    // `number` is 1, 2 or 3 (select codes 00, 01, 10); the timeline source is "ble<number>".
    BleModule(Scheduler& sched, Timeline& timeline, int number);
    BleModule(const BleModule&) = delete;
    BleModule& operator=(const BleModule&) = delete;

    int number() const { return number_; }
    const std::string& name() const { return name_; }

    // Where the bytes go (the multiplexer's input); called as each stop bit ends.
    void set_sink(ByteSink sink) { line_.set_sink(std::move(sink)); }
    // Its transmit line, for a watcher of the wire.
    SerialLine& line() { return line_; }
    // Sends text + CR LF, queued behind a line still being sent.
    void send_line(std::string text);
    bool busy() const { return line_.busy(); }

private:
    Scheduler& sched_;
    Timeline& timeline_;
    int number_;
    std::string name_;
    SerialLine line_;
};

}  // namespace sim
