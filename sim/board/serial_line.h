// A serial line from one device of the board towards whatever listens at its far end (a chip
// UART's receiver, the multiplexer): bytes framed 8N1 at a whole-number baud rate, sent back to
// back in simulated time. Runs in scheduler callbacks and in the calls of the device owning it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "chip/scheduler.h"
#include "chip/serial_frame.h"

namespace sim {

// Far end of a line: called as each byte's stop bit ends, with the rate the device sends at
// (a receiving UART judges framing by it).
using ByteSink = std::function<void(std::uint8_t byte, double baud)>;

// Frame n of a run of back-to-back frames ends exactly at run start + n x 10 / baud seconds,
// rounded down to the picosecond, so long runs do not drift. A run lasts while bytes are
// waiting; bytes sent into an idle line start a new run, their first stop bit ending one frame
// after the call.
class SerialLine {
public:
    static constexpr int kBitsPerFrame = 10;  // start, 8 data, stop

    SerialLine(Scheduler& sched, int baud);
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    ~SerialLine();

    // Where the bytes go; without a sink they are sent all the same and lost.
    void set_sink(ByteSink sink) { sink_ = std::move(sink); }
    // Who watches the wire: each frame as its start bit begins, and a line cleared mid-frame.
    void set_watcher(SerialWatcher watcher) { watcher_ = std::move(watcher); }

    // Queues `bytes` behind whatever is waiting; `done` runs right after the sink has heard
    // the last of them (never, if the line is cleared first). Empty `bytes`: `done` runs now.
    void send(std::string bytes, std::function<void()> done = {});
    // Power loss or reset of the device: the byte on the wire and everything queued are lost,
    // their `done` callbacks with them.
    void clear();

    // Whether a byte is on the wire (and maybe more queued behind it).
    bool busy() const { return pending_ != 0; }
    // Bytes queued or on the wire.
    std::size_t bytes_pending() const { return pending_; }
    // Bytes whose stop bit has ended since construction, cleared lines included.
    std::uint64_t bytes_sent() const { return sent_; }
    int baud() const { return baud_; }

private:
    struct Chunk {
        std::string bytes;
        std::size_t next = 0;
        std::function<void()> done;
    };
    Time frame_end(std::int64_t n) const;
    // Moves the cursor on to the end of the next frame of the run.
    void step_cursor();
    void frame_done();
    // Tells the watcher that frame n + 1 of the run, the next queued byte, begins now.
    void frame_begins(std::int64_t n);

    Scheduler& sched_;
    int baud_;
    FixedDivisor baud_divisor_;
    ByteSink sink_;
    SerialWatcher watcher_;
    std::deque<Chunk> queue_;
    std::size_t pending_ = 0;
    Time run_start_ = 0;
    std::int64_t run_frames_ = 0;  // frames finished since run_start_
    // The end of the frame the pending event ends, kept from frame to frame without a
    // division: n x 10 s / baud as its whole picoseconds and the remainder (of n x 10 s by
    // the baud rate), and the step from one frame to the next as the same two parts.
    std::int64_t cursor_frame_ = 0;
    Time cursor_offset_ = 0;
    std::int64_t cursor_remainder_ = 0;
    Time step_whole_ = 0;
    std::int64_t step_remainder_ = 0;
    Scheduler::Id event_ = 0;
    std::uint64_t sent_ = 0;
};

}  // namespace sim
