// Checks of the users' words and files (see user_input.h).
#include "user_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

// /dev/null: the character device 1,3 on Linux.
bool is_dev_null(const struct stat& st) { return S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3; }

}  // namespace

// The limit counts bytes of the word, not of the result: an escaped byte takes one of the limit
// but four characters of output. With a limit of 40, a word of 50 bytes gives its first 40, then
// "... (50 characters)".
std::string shown(const std::string& word, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    for (; i < word.size() && i < limit; ++i) {
        // Unsigned, since a plain char may be signed: byte 0xE9 would turn negative and print as
        // FFFFFFE9 instead of E9.
        const auto c = static_cast<unsigned char>(word[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    if (i < word.size()) out += "... (" + std::to_string(word.size()) + " characters)";
    return out;
}

// The loop settles the form before strtod sees the text, so strtod can't stop halfway and leave a
// tail unread. "5." and ".5" pass; "1.2.3" fails at its second point.
std::optional<double> parse_decimal(const std::string& text, double lo, double hi) {
    std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    bool digits = false, point = false;
    for (; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') digits = true;
        else if (text[i] == '.' && !point) point = true;
        else return std::nullopt;
    }
    // Refuses an empty text, a lone sign and a lone point, which all get through the loop without
    // a digit. The 32 characters include sign and point.
    if (!digits || text.size() > 32) return std::nullopt;
    const double v = std::strtod(text.c_str(), nullptr);
    // Both bounds are themselves accepted.
    if (!std::isfinite(v) || v < lo || v > hi) return std::nullopt;
    return v;
}

bool check_input_file(const std::string& path, const std::string& what, std::string& why) {
    const std::string named = what + " " + shown_path(path);
    // Without O_NONBLOCK a FIFO with no writer would hold the open itself.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno == EISDIR ? named + " is a directory, not a file" : "cannot read " + named + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Asks the open descriptor, not the path again, so the type checked is that of the very file
    // that was opened.
    const bool stat_ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!stat_ok) {
        why = "cannot read " + named + ": " + std::strerror(errno);
        return false;
    }
    // Opening a directory for reading succeeds on Linux, so it is recognised here by its type.
    if (S_ISDIR(st.st_mode)) {
        why = named + " is a directory, not a file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = named + " is not a regular file (a FIFO, a socket or a device)";
        return false;
    }
    return true;
}

// The type is checked before the open, so a refused device is never opened. A path that stat can't
// find goes on to the open, which creates it. Success means an existing regular file has already
// been emptied.
bool check_output_file(const std::string& path, std::string& why, int* held) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            why = "cannot write " + shown_path(path) + ": it is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !is_dev_null(st)) {
            why = "cannot write " + shown_path(path) + ": not a regular file, /dev/null or a FIFO";
            return false;
        }
    }
    // A FIFO without a reader: ENXIO at once instead of a wait for one.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        why = errno == ENXIO ? "cannot write " + shown_path(path) + ": a FIFO with no reader"
                             : "cannot write " + shown_path(path) + ": " + std::strerror(errno);
        return false;
    }
    // Written only on success, so a caller must not close `held` after a false return.
    if (held) *held = fd;
    else ::close(fd);
    return true;
}

}  // namespace sim
