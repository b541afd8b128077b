// rover-ground's line handling: any bytes from the radio module's port, typed lines and the
// passing of time through GroundLink (no port, no terminal). The input is a list of steps, each
// chosen by its first byte:
//   0x00-0xBF  that many (1..192) following bytes from the module, as they are
//   0xC0-0xDF  a line from the module: "radio_rx  " and the next 1..32 bytes as hex, CR LF
//   0xE0-0xEF  a typed line: the next 1..16 bytes
//   0xF0-0xFD  time passes: 1..14 x 0.7 s
//   0xFE N B   byte B, N x 64 times, from the module (lines beyond the limit)
//   0xFF       the module's start-up answers in turn (version, mac pause, ok, ok, ok)
// Invariants: no crash; the line buffer never holds more than its limit; of the unexpected
// lines only kNoiseShown are printed one by one, the rest in at most one count per
// kNoiseSummaryEvery s (and one at the end); every line sent to the module is a command of its
// set, a transmission at most 255 bytes; every position report decodes to a place on Earth.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_rover.h"
#include "ground_link.h"

namespace {

using fuzz::fail;
using ground::GroundLink;

bool is_command(const std::string& line) {
    if (line == "sys get ver" || line == "mac pause" || line == "radio rxstop" || line == "radio set wdt 0" ||
        line == "radio rx 0") {
        return true;
    }
    if (line.rfind("radio tx ", 0) != 0) return false;
    auto bytes = ground::parse_hex(line.substr(9));
    return bytes && !bytes->empty() && bytes->size() <= 255;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int one_by_one = 0, summaries = 0;
    double now = 0;
    GroundLink link({[](const std::string& line) {
                         if (!is_command(line)) fail(nullptr, "sent to the module: '" + line.substr(0, 60) + "'");
                     },
                     [](const std::string& text) {
                         // On its own line after the packet (whose own text may read the same).
                         const std::size_t at = text.find("\nposition report: ");
                         if (at == std::string::npos) return;
                         double lat = 0, lon = 0;
                         const std::size_t open = text.find('(', at);
                         if (open == std::string::npos || std::sscanf(text.c_str() + open, "(%lf, %lf)", &lat, &lon) != 2 ||
                             lat < -90 || lat > 90 || lon < -180 || lon > 180) {
                             fail(nullptr, "a position report off the Earth: " + text);
                         }
                     },
                     [&](const std::string& text) {
                         if (text.rfind("unexpected line", 0) == 0 || text.rfind("a line of ", 0) == 0 ||
                             text.rfind("the module reported a packet", 0) == 0) {
                             ++one_by_one;
                         } else if (text.find(" more unexpected line") != std::string::npos) {
                             ++summaries;
                         }
                     }});
    link.start(now);
    auto module = [&](const char* bytes, std::size_t n) {
        link.module_bytes(bytes, n, now);
        if (link.buffered() > GroundLink::kMaxModuleLine + 1) {
            fail(nullptr, "the module's line buffer holds " + std::to_string(link.buffered()) + " bytes");
        }
    };
    const char* start_up[] = {"RN2903 1.0.5 Nov 06 2018 10:45:27\r\n", "4294967245\r\n", "ok\r\n", "ok\r\n", "ok\r\n"};
    std::size_t next_answer = 0;
    for (std::size_t i = 0; i < size;) {
        const std::uint8_t step = data[i++];
        if (step < 0xC0) {
            const std::size_t n = std::min<std::size_t>(step + 1u, size - i);
            module(reinterpret_cast<const char*>(data + i), n);
            i += n;
        } else if (step < 0xE0) {
            const std::size_t n = std::min<std::size_t>(step - 0xC0u + 1u, size - i);
            static const char digits[] = "0123456789ABCDEF";
            std::string line = "radio_rx  ";
            for (std::size_t k = 0; k < n; ++k) {
                line += digits[data[i + k] >> 4];
                line += digits[data[i + k] & 15];
            }
            line += "\r\n";
            module(line.data(), line.size());
            i += n;
        } else if (step < 0xF0) {
            const std::size_t n = std::min<std::size_t>(step - 0xE0u + 1u, size - i);
            link.typed(std::string(reinterpret_cast<const char*>(data + i), n), now);
            i += n;
        } else if (step < 0xFE) {
            now += 0.7 * (step - 0xF0 + 1);
            link.tick(now);
        } else if (step == 0xFE && i + 2 <= size) {
            const std::string run(static_cast<std::size_t>(data[i]) * 64, static_cast<char>(data[i + 1]));
            module(run.data(), run.size());
            i += 2;
        } else if (step == 0xFF) {
            const char* answer = start_up[next_answer++ % 5];
            module(answer, std::strlen(answer));
        }
    }
    link.finish();
    if (one_by_one > GroundLink::kNoiseShown) {
        fail(nullptr, std::to_string(one_by_one) + " unexpected lines printed one by one");
    }
    const int allowed = 1 + static_cast<int>(now / GroundLink::kNoiseSummaryEvery) + 1;
    if (summaries > allowed) fail(nullptr, std::to_string(summaries) + " counts of unexpected lines in " + std::to_string(now) + " s");
    return 0;
}
