// GDB packet framing (see gdb_packets.h).
#include "gdb_packets.h"
#include "util/text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim::debug {
namespace {

// Where the next byte of one value lies in a piece, at or after a position (the piece's size
// when there is none): searched once and kept while the reading stays before it, so each
// value's search goes through the piece once, however many packets it holds.
class NextOf {
public:
    NextOf(const char* bytes, std::size_t n, char value) : bytes_(bytes), n_(n), value_(value) {}
    std::size_t at_or_after(std::size_t i) {
        if (!known_ || at_ < i) {
            const void* found = std::memchr(bytes_ + i, value_, n_ - i);
            at_ = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes_) : n_;
            known_ = true;
        }
        return at_;
    }

private:
    const char* bytes_;
    std::size_t n_;
    char value_;
    std::size_t at_ = 0;
    bool known_ = false;
};

}  // namespace

void PacketReader::feed(const char* bytes, std::size_t n) {
    NextOf dollar(bytes, n, '$'), hash(bytes, n, '#'), ack(bytes, n, '+'), nak(bytes, n, '-'), interrupt(bytes, n, 0x03);
    for (std::size_t i = 0; i < n; ++i) {
        // The bytes that mean nothing on their own are taken in one go: line noise between
        // packets skipped; a payload's ordinary bytes up to the next '#' or '$' summed and kept up
        // to the cap (beyond it the packet is too long).
        const char first = bytes[i];
        if (state_ == State::Between && first != '$' && first != '+' && first != '-' && first != 0x03) {
            i = std::min({dollar.at_or_after(i), ack.at_or_after(i), nak.at_or_after(i), interrupt.at_or_after(i)});
            if (i == n) break;
        } else if (state_ == State::Payload && first != '#' && first != '$') {
            const std::size_t end = std::min(dollar.at_or_after(i), hash.at_or_after(i));
            for (std::size_t k = i; k < end; ++k) sum_ += static_cast<unsigned char>(bytes[k]);
            const std::size_t room = kMaxPayload - std::min(payload_.size(), kMaxPayload);
            const std::size_t run = end - i;
            payload_.append(bytes + i, std::min(run, room));
            if (run > room) too_long_ = true;
            i = end;
            if (i == n) break;
        }
        const char c = bytes[i];
        switch (state_) {
        case State::Between:
            if (c == '$') {
                state_ = State::Payload;
                payload_.clear();
                too_long_ = false;
                sum_ = 0;
            } else if (c == '+') {
                events_.push_back({Event::Kind::Ack, {}});
            } else if (c == '-') {
                events_.push_back({Event::Kind::Nak, {}});
            } else if (c == 0x03) {
                events_.push_back({Event::Kind::Interrupt, {}});
            }  // anything else between packets is line noise
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Check1;
            } else if (c == '$') {
                // A packet begun again: GDB escapes '$' inside binary data, so this is a new one.
                payload_.clear();
                too_long_ = false;
                sum_ = 0;
            } else {
                sum_ += static_cast<unsigned char>(c);
                if (payload_.size() < kMaxPayload) payload_.push_back(c);
                else too_long_ = true;
            }
            break;
        case State::Check1:
            given_ = util::hex_digit(c);
            state_ = State::Check2;
            break;
        case State::Check2: {
            const int low = util::hex_digit(c);
            state_ = State::Between;
            if (too_long_) {
                events_.push_back({Event::Kind::TooLong, {}});
            } else if (given_ < 0 || low < 0 || static_cast<unsigned>(given_ * 16 + low) != (sum_ & 0xFF)) {
                events_.push_back({Event::Kind::BadChecksum, {}});
            } else {
                events_.push_back({Event::Kind::Packet, std::move(payload_)});
            }
            payload_.clear();
            break;
        }
        }
    }
}

bool PacketReader::next(Event& event) {
    if (events_.empty()) return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

std::size_t PacketReader::held() const {
    std::size_t n = payload_.size();
    for (const auto& e : events_) n += e.payload.size();
    return n;
}

void PacketReader::reset() {
    state_ = State::Between;
    payload_.clear();
    too_long_ = false;
    events_.clear();
}

std::string frame(const std::string& payload) {
    unsigned sum = 0;
    for (unsigned char c : payload) sum += c;
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    return "$" + payload + tail;
}

}  // namespace sim::debug
