// Bounded line splitting (see line_buffer.h).
#include "line_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace sim {

LineBuffer::LineBuffer(std::size_t max_line, std::string ends)
    : max_(max_line), ends_(std::move(ends)),
      strip_cr_(ends_.find('\n') != std::string::npos && ends_.find('\r') == std::string::npos) {}

void LineBuffer::feed(const char* bytes, std::size_t n, const Sink& sink) {
    // Where the next byte of each end value lies, at or after the reading (n: none; kUnknown: not
    // searched yet): searched once and kept while the reading stays before it, so each value's
    // search goes through the bytes once, however many lines they hold.
    constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::vector<std::size_t> next(ends_.size(), kUnknown);
    for (std::size_t i = 0; i < n;) {
        // The next line end in what is left, if any.
        std::size_t end = n;
        for (std::size_t k = 0; k < ends_.size(); ++k) {
            if (next[k] == kUnknown || next[k] < i) {
                const void* found = std::memchr(bytes + i, ends_[k], n - i);
                next[k] = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) : n;
            }
            end = std::min(end, next[k]);
        }
        const std::size_t run = end - i;
        if (run > 0) last_cr_ = bytes[end - 1] == '\r';
        if (dropping_ > 0) {
            dropping_ += run;
        } else if (partial_.size() + run > max_ + (strip_cr_ ? 1 : 0)) {
            // One CR beyond the limit may still be the end's CR LF: only more than that is too long.
            dropping_ = partial_.size() + run;
            partial_.clear();
        } else {
            partial_.append(bytes + i, run);
        }
        if (end == n) break;
        if (dropping_ > 0) {
            if (strip_cr_ && bytes[end] == '\n' && last_cr_) --dropping_;  // its CR LF is no part of it
            if (sink.too_long) sink.too_long(dropping_);
            dropping_ = 0;
        } else {
            std::string line = std::move(partial_);
            partial_.clear();
            if (strip_cr_ && bytes[end] == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
            if (line.size() > max_) {
                if (sink.too_long) sink.too_long(line.size());
            } else if (sink.line) {
                sink.line(line);
            }
        }
        last_cr_ = false;
        i = end + 1;
    }
}

std::string LineBuffer::finish(const Sink& sink) {
    std::string last;
    if (dropping_ > 0) {
        if (sink.too_long) sink.too_long(dropping_);
    } else if (partial_.size() > max_) {
        if (sink.too_long) sink.too_long(partial_.size());
    } else {
        last = std::move(partial_);
    }
    partial_.clear();
    dropping_ = 0;
    return last;
}

}  // namespace sim
