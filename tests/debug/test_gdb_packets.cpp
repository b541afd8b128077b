// The GDB packet framing on its own: what a stream of bytes gives (packets, checksum errors,
// packets beyond the cap, acknowledgements, interrupts, line noise), the same whether the bytes
// arrive in one piece, byte by byte or in pieces of any other size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "debug/gdb_packets.h"

namespace {

using sim::debug::frame;
using sim::debug::PacketReader;
using Kind = PacketReader::Event::Kind;

struct Expected {
    Kind kind;
    std::string payload;
};

// Everything the reader gives for `stream` fed in pieces of `piece` bytes (0: one piece), the
// events taken after each piece; and the most it held once they were taken.
std::vector<Expected> read(const std::string& stream, std::size_t piece, std::size_t* held = nullptr) {
    PacketReader reader;
    std::vector<Expected> out;
    if (held) *held = 0;
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        reader.feed(stream.data() + at, std::min(step, stream.size() - at));
        PacketReader::Event e;
        while (reader.next(e)) out.push_back({e.kind, e.payload});
        if (held) *held = std::max(*held, reader.held());
    }
    return out;
}

std::string describe(const std::vector<Expected>& events) {
    std::string s;
    for (const auto& e : events) {
        s += std::to_string(static_cast<int>(e.kind)) + ":" + std::to_string(e.payload.size()) + ":" +
             e.payload.substr(0, 16) + " ";
    }
    return s;
}

TEST(GdbPackets, StreamsGiveTheirEventsInPiecesOfAnySize) {
    const std::string cap(PacketReader::kMaxPayload, 'a');
    const std::string beyond(PacketReader::kMaxPayload + 1, 'b');
    struct Case {
        const char* name;
        std::string stream;
        std::vector<Expected> events;
    };
    const std::vector<Case> cases = {
        {"a packet", frame("g"), {{Kind::Packet, "g"}}},
        {"noise, acknowledgements and an interrupt between packets",
         "xx+yy-zz\x03" + frame("m0,4") + "--", {{Kind::Ack, ""}, {Kind::Nak, ""}, {Kind::Interrupt, ""},
                                                  {Kind::Packet, "m0,4"}, {Kind::Nak, ""}, {Kind::Nak, ""}}},
        {"acknowledgements inside a payload are payload", frame("a+b-c\x03"), {{Kind::Packet, "a+b-c\x03"}}},
        {"a '$' begins the packet again", "$ab" + frame("cd"), {{Kind::Packet, "cd"}}},
        {"a wrong checksum", "$m0,4#00", {{Kind::BadChecksum, ""}}},
        {"checksum digits that are not hex", "$g#6x", {{Kind::BadChecksum, ""}}},
        {"a payload of the cap", frame(cap), {{Kind::Packet, cap}}},
        {"a payload one beyond the cap, then a packet", frame(beyond) + frame("g"),
         {{Kind::TooLong, ""}, {Kind::Packet, "g"}}},
        {"a long payload begun again", "$" + beyond + frame("s"), {{Kind::Packet, "s"}}},
        {"an unfinished packet", "+$qSupported", {{Kind::Ack, ""}}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
            std::size_t held = 0;
            const auto got = read(c.stream, piece, &held);
            EXPECT_EQ(describe(got), describe(c.events)) << c.name << ", pieces of " << piece;
            ASSERT_EQ(got.size(), c.events.size()) << c.name;
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].payload, c.events[i].payload) << c.name << ", event " << i;
            }
            EXPECT_LE(held, PacketReader::kMaxPayload) << c.name;
        }
    }
}

// Every split of one stream in two gives the same events as the stream in one piece.
TEST(GdbPackets, EverySplitInTwoGivesTheSameEvents) {
    const std::string stream = "x+" + frame("g") + "$a$" + frame("m0,4") + "$g#00-\x03" + frame("c") + "$vCont";
    const auto whole = describe(read(stream, 0));
    EXPECT_EQ(whole, describe({{Kind::Ack, ""}, {Kind::Packet, "g"}, {Kind::Packet, "m0,4"}, {Kind::BadChecksum, ""},
                               {Kind::Nak, ""}, {Kind::Interrupt, ""}, {Kind::Packet, "c"}}));
    for (std::size_t split = 1; split < stream.size(); ++split) {
        PacketReader reader;
        reader.feed(stream.data(), split);
        reader.feed(stream.data() + split, stream.size() - split);
        std::vector<Expected> got;
        PacketReader::Event e;
        while (reader.next(e)) got.push_back({e.kind, e.payload});
        EXPECT_EQ(describe(got), whole) << "split at " << split;
        EXPECT_TRUE(reader.in_packet()) << "split at " << split;  // "$vCont" has not ended
    }
}

}  // namespace
