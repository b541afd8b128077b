// What the tools take from their users, bounded and checked before a run starts: the words an
// error message echoes (cut short, unprintable bytes escaped), the files they read (regular
// files only: a FIFO with no writer or a device such as /dev/zero would block or never end)
// and the files they write (opened at once, so a missing folder or a FIFO with no reader is
// refused before the run rather than after it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sim {

// The most characters of a user's word an error message shows, and of a file name.
inline constexpr std::size_t kShownLength = 40;
inline constexpr std::size_t kShownPathLength = 256;

// `word` as an error message quotes it: at most `limit` characters, then "..." and its
// length; a byte outside printable ASCII as \xNN.
std::string shown(const std::string& word, std::size_t limit = kShownLength);
// A file name as an error message quotes it (shown() with kShownPathLength).
inline std::string shown_path(const std::string& path) { return shown(path, kShownPathLength); }

// A decimal number as a person writes it ("-1.5", "41.7", at most 32 characters): digits, an
// optional sign and point, nothing else strtod would also take (nan, inf, exponents, hex),
// finite and within [lo, hi]; nothing otherwise.
std::optional<double> parse_decimal(const std::string& text, double lo, double hi);

// Checks that `path` names a regular file this process can read; on failure fills `why` with
// "WHAT PATH is a directory, not a file", "WHAT PATH is not a regular file (a FIFO, a socket or
// a device)" or "cannot read WHAT PATH: <reason>" (PATH as shown_path()).
bool check_input_file(const std::string& path, const std::string& what, std::string& why);

// Opens `path` for writing now (creating or emptying it) without waiting: a regular file,
// /dev/null, or a FIFO that has a reader. On failure fills `why` ("cannot write PATH: <reason>",
// "... is not a regular file ...") and returns false. With `held`, the descriptor stays open
// there until the caller has opened its own stream and closes it: a FIFO's reader would
// otherwise see its end in between.
bool check_output_file(const std::string& path, std::string& why, int* held = nullptr);

}  // namespace sim
