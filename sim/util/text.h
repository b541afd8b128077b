// Small text helpers every layer of the bench shares: hex digits and bytes as hex, and
// trimming. No dependencies; the lowest layer of sim/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::util {

// The value of one hex digit, either case; -1 for any other character.
int hex_digit(char c);

// Pairs of hex digits (either case) as bytes: nullopt for an empty text, an odd number of
// digits or any other character.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text);

// Bytes as pairs of hex digits, upper case unless `lower`.
std::string to_hex(const std::uint8_t* bytes, std::size_t n, bool lower = false);
inline std::string to_hex(const std::vector<std::uint8_t>& bytes, bool lower = false) {
    return to_hex(bytes.data(), bytes.size(), lower);
}

// The text without the white space at its two ends.
std::string trimmed(std::string_view text);

}  // namespace sim::util
