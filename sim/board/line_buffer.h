// Text lines out of a byte stream that may never end a line (a serial port flooding noise, a
// file with no line feed, a terminal), in a buffer that never holds more than one line's
// limit: a line longer than that is reported once, by its length, and dropped up to its end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace sim {

class LineBuffer {
public:
    // `max_line`: the longest line kept, in bytes, without its end. `ends`: the bytes that end
    // a line; when it holds LF but not CR, a CR just before the LF is removed too.
    explicit LineBuffer(std::size_t max_line, std::string ends = "\n");

    struct Sink {
        std::function<void(const std::string& line)> line;
        std::function<void(std::size_t length)> too_long;  // the dropped line's length (so far)
    };
    // Takes `n` bytes and hands each line they complete to `sink`.
    void feed(const char* bytes, std::size_t n, const Sink& sink);
    // At the end of the input: the last line without its end (empty when there is none),
    // unless it was too long (then reported as such). The buffer is empty afterwards.
    std::string finish(const Sink& sink);

    std::size_t buffered() const { return partial_.size(); }
    std::size_t max_line() const { return max_; }

private:
    std::size_t max_;
    std::string ends_;
    bool strip_cr_;
    std::string partial_;
    std::size_t dropping_ = 0;  // >0: the bytes of a too-long line so far, dropped until its end
    bool last_cr_ = false;      // the line's last byte so far is a CR
};

}  // namespace sim
