// The framing of GDB's remote serial protocol, apart from any socket: packets
// ($payload#checksum), the acknowledgements + and -, and GDB's interrupt byte (0x03), read out
// of whatever bytes arrive, in pieces of any size. It never holds more than one payload of
// kMaxPayload bytes: a longer packet is read to its end and reported as too long, unkept.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

namespace sim::debug {

class PacketReader {
public:
    // The longest payload taken: what the server advertises as PacketSize (hex 2000).
    static constexpr std::size_t kMaxPayload = 0x2000;

    struct Event {
        enum class Kind {
            Packet,       // a packet with its checksum right: `payload`
            BadChecksum,  // a packet whose checksum does not match (GDB sends it again after a -)
            TooLong,      // a packet longer than kMaxPayload (its bytes are not kept)
            Interrupt,    // 0x03 between packets
            Ack,          // +
            Nak,          // -
        };
        Kind kind;
        std::string payload;
    };

    // Takes the next bytes of the stream.
    void feed(const char* bytes, std::size_t n);
    // The oldest event not taken yet; false when there is none.
    bool next(Event& event);
    // Puts an event back in front (one taken too early).
    void put_back(Event event) { events_.push_front(std::move(event)); }
    // Whether a packet has begun and not yet ended: the client owes its rest.
    bool in_packet() const { return state_ != State::Between; }
    // Payload bytes held: of the packet under way and of the events not taken.
    std::size_t held() const;
    // Forgets everything (a new connection).
    void reset();

private:
    enum class State { Between, Payload, Check1, Check2 };
    State state_ = State::Between;
    std::string payload_;
    bool too_long_ = false;
    unsigned sum_ = 0;
    int given_ = 0;  // the checksum's first digit (-1: not a hex digit)
    std::deque<Event> events_;
};

// "$payload#checksum": a packet as it goes on the wire.
std::string frame(const std::string& payload);

}  // namespace sim::debug
