// GDB packet framing (see gdb_packets.h).
#include "gdb_packets.h"
#include "util/text.h"

#include <cstdio>

namespace sim::debug {
void PacketReader::feed(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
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
