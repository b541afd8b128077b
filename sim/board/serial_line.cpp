// A device's serial line: the byte times of a run of back-to-back 8N1 frames and the queue
// behind them. Runs in scheduler callbacks and in the owning device's calls.
#include "serial_line.h"

#include <stdexcept>

namespace sim {

SerialLine::SerialLine(Scheduler& sched, int baud) : sched_(sched), baud_(baud) {
    if (baud <= 0) throw std::invalid_argument("a serial line needs a positive baud rate");
    baud_divisor_ = FixedDivisor(baud);
    step_whole_ = (kBitsPerFrame * kSecond) / baud;
    step_remainder_ = (kBitsPerFrame * kSecond) % baud;
}

void SerialLine::step_cursor() {
    ++cursor_frame_;
    cursor_offset_ += step_whole_;
    cursor_remainder_ += step_remainder_;
    if (cursor_remainder_ >= baud_) {
        cursor_remainder_ -= baud_;
        ++cursor_offset_;
    }
}

SerialLine::~SerialLine() { clear(); }

Time SerialLine::frame_end(std::int64_t n) const {
    // Split n so the products stay far inside 64 bits however long the run lasts.
    const Time frame_bits = kBitsPerFrame * kSecond;
    const std::int64_t whole = baud_divisor_.quotient(n), rest = n - whole * baud_;
    return run_start_ + whole * frame_bits + baud_divisor_.quotient(rest * frame_bits);
}

void SerialLine::send(std::string bytes, std::function<void()> done) {
    if (bytes.empty()) {
        if (done) done();
        return;
    }
    const bool idle = queue_.empty();
    pending_ += bytes.size();
    queue_.push_back(Chunk{std::move(bytes), 0, std::move(done)});
    if (idle) {
        run_start_ = sched_.now();
        run_frames_ = 0;
        cursor_frame_ = 0;
        cursor_offset_ = 0;
        cursor_remainder_ = 0;
        step_cursor();
        event_ = sched_.at(run_start_ + cursor_offset_, [this] { frame_done(); });
        frame_begins(0);
    }
}

void SerialLine::frame_begins(std::int64_t n) {
    if (!watcher_.frame) return;
    const Chunk& chunk = queue_.front();
    watcher_.frame(SerialFrame{static_cast<std::uint8_t>(chunk.bytes[chunk.next]), frame_end(n), frame_end(n + 1)});
}

void SerialLine::clear() {
    if (event_ && watcher_.cut) watcher_.cut(sched_.now());
    if (event_) sched_.cancel(event_);
    event_ = 0;
    queue_.clear();
    pending_ = 0;
}

void SerialLine::frame_done() {
    event_ = 0;
    ++run_frames_;
    ++sent_;
    --pending_;
    Chunk& chunk = queue_.front();
    auto byte = static_cast<std::uint8_t>(chunk.bytes[chunk.next++]);
    std::function<void()> done;
    if (chunk.next == chunk.bytes.size()) {
        done = std::move(chunk.done);
        queue_.pop_front();
    }
    // The next frame follows at once; schedule it before the callbacks, which may queue more.
    if (!queue_.empty()) {
        step_cursor();  // from frame run_frames_ to the next
        event_ = sched_.at(run_start_ + cursor_offset_, [this] { frame_done(); });
        frame_begins(run_frames_);
    }
    if (sink_) sink_(byte, static_cast<double>(baud_));
    if (done) done();
}

}  // namespace sim
