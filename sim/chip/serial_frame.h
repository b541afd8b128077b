// What a watcher of a serial line (a trace such as the value-change dump) hears from its
// sender: each 8N1 frame as its start bit begins, and the line cut short in the middle of one.
// Watchers only look: they change nothing in the model that calls them.
#pragma once

#include <cstdint>
#include <functional>

#include "time.h"

namespace sim {

// One frame on the wire: ten bits of equal length (start, data least significant bit first,
// stop) from `start`, when the start bit begins, to `end`, when the stop bit ends, in ps.
struct SerialFrame {
    std::uint8_t byte;
    Time start;
    Time end;
    // When bit `k` (0 start, 1..8 data, 9 stop) begins.
    Time bit_start(int k) const { return start + (end - start) * k / 10; }
    // The line's level during bit `k`.
    bool bit_level(int k) const { return k == 0 ? false : k == 9 ? true : ((byte >> (k - 1)) & 1u) != 0; }
};

// What a receiver running at `receiver_baud` makes of one frame sent at `sender_baud` on a line
// idle before and after it: it starts at the start bit's falling edge and samples each bit in
// the middle of its own bit time. At rates a few per cent apart it reads the byte sent; further
// apart it reads other bits, and a stop bit sampled low is a framing error. (Frames sent back
// to back would put the next start bit where this model sees the idle line.)
struct SampledFrame {
    std::uint8_t byte;
    bool framing_error;
};
inline SampledFrame sample_frame(std::uint8_t byte, double sender_baud, double receiver_baud) {
    const SerialFrame sent{byte, 0, 0};
    auto level_at = [&](int k) {  // the sender's level in the middle of the receiver's bit k
        const int bit = static_cast<int>((k + 0.5) * sender_baud / receiver_baud);
        return bit > 9 || sent.bit_level(bit);  // after the stop bit the line idles high
    };
    SampledFrame got{0, !level_at(9)};
    for (int k = 1; k <= 8; ++k) {
        if (level_at(k)) got.byte = static_cast<std::uint8_t>(got.byte | (1u << (k - 1)));
    }
    return got;
}

struct SerialWatcher {
    // A frame's start bit begins now.
    std::function<void(const SerialFrame&)> frame;
    // The frame on the wire stops now (the sender was switched off or reset); the line idles.
    std::function<void(Time)> cut;
};

}  // namespace sim
