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

struct SerialWatcher {
    // A frame's start bit begins now.
    std::function<void(const SerialFrame&)> frame;
    // The frame on the wire stops now (the sender was switched off or reset); the line idles.
    std::function<void(Time)> cut;
};

}  // namespace sim
