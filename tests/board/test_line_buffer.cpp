// Lines out of a byte stream with a bounded buffer: the lines a stream gives, those too long
// reported by their length, the CR of a CR LF dropped, the last line without an end given at
// the finish; the same whether the bytes arrive in one piece or in pieces of any size.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "board/line_buffer.h"

namespace {

// The lines (and "<too long N>" for each line reported too long) of `stream` fed in pieces
// of `piece` bytes (0: one piece), then "|" and what the finish gives.
std::string lines(std::size_t max, const std::string& ends, const std::string& stream, std::size_t piece) {
    sim::LineBuffer buffer(max, ends);
    std::string out;
    sim::LineBuffer::Sink sink{[&](const std::string& line) { out += "[" + line + "]"; },
                               [&](std::size_t n) { out += "<too long " + std::to_string(n) + ">"; }};
    const std::size_t step = piece == 0 ? stream.size() : piece;
    for (std::size_t at = 0; at < stream.size(); at += step) {
        buffer.feed(stream.data() + at, std::min(step, stream.size() - at), sink);
        EXPECT_LE(buffer.buffered(), max + 1);
    }
    out += "|" + buffer.finish(sink);
    return out;
}

TEST(LineBuffer, StreamsGiveTheirLinesInPiecesOfAnySize) {
    struct Case {
        std::size_t max;
        std::string ends, stream, expected;
    };
    const Case cases[] = {
        {8, "\n", "ab\ncd\r\nef", "[ab][cd]|ef"},
        {8, "\n", "\n\n", "[][]|"},
        {8, "\r\n", "a\rb\nc\r\n", "[a][b][c][]|"},
        {4, "\n", "abcdef\nab\n", "<too long 6>[ab]|"},
        {4, "\n", "abcd\r\nabcde\r\n", "[abcd]<too long 5>|"},
        {4, "\n", "abcd\rx\n", "<too long 6>|"},
        {4, "\n", "abcdefgh", "<too long 8>|"},
        {4, "\r\n", "abcd\r\n", "[abcd][]|"},
        {3, ";,", "a;bc,,defg;h", "[a][bc][]<too long 4>|h"},
    };
    for (const auto& c : cases) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
            EXPECT_EQ(lines(c.max, c.ends, c.stream, piece), c.expected) << c.stream << ", pieces of " << piece;
        }
    }
}

}  // namespace
