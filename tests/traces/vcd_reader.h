// Reads a value-change dump back for the tests: the timescale, each signal by its full name
// (rover.console.U1TX) with its initial level and every change, and small decoders that read
// the serial lines and the I2C bus the way a logic analyser does, from the levels alone. A
// level is '0', '1', 'x' (undefined) or 'z' (not driven).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace traces {

struct Trace {
    bool initial = false;        // initial level 1
    char initial_level = '0';
    std::vector<std::pair<std::int64_t, bool>> changes;  // time stamp, level: the changes to 0 or 1
    std::vector<std::pair<std::int64_t, char>> levels;   // every change, to x and z as well
    // The level just after time stamp `t`.
    bool at(std::int64_t t) const {
        bool level = initial;
        for (const auto& c : changes) {
            if (c.first > t) break;
            level = c.second;
        }
        return level;
    }
};

struct Dump {
    std::string timescale;
    std::vector<std::string> names;  // full names, in the order declared
    std::map<std::string, Trace> signals;
    std::int64_t end = 0;  // the last time stamp
    bool well_formed = true;
    std::string problem;
};

inline Dump read_vcd(const std::string& text) {
    Dump dump;
    std::istringstream in(text);
    std::vector<std::string> scope;
    std::map<std::string, std::string> name_of;  // code -> full name
    std::string word;
    std::int64_t now = 0;
    bool in_dumpvars = false;
    auto fail = [&](const std::string& why) {
        if (dump.well_formed) dump.problem = why;
        dump.well_formed = false;
    };
    while (in >> word) {
        if (word == "$timescale") {
            in >> dump.timescale >> word;
        } else if (word == "$scope") {
            std::string kind, name;
            in >> kind >> name >> word;
            scope.push_back(name);
        } else if (word == "$upscope") {
            in >> word;
            if (scope.empty()) fail("$upscope without $scope");
            if (!scope.empty()) scope.pop_back();
        } else if (word == "$var") {
            std::string type, width, code, name;
            in >> type >> width >> code >> name >> word;
            std::string full;
            for (const auto& s : scope) full += s + ".";
            full += name;
            if (dump.signals.count(full)) fail("two signals named " + full);
            dump.names.push_back(full);
            dump.signals[full];
            name_of[code] = full;
        } else if (word == "$date" || word == "$version" || word == "$comment") {
            while (in >> word && word != "$end") {
            }
        } else if (word == "$enddefinitions") {
            in >> word;
            if (!scope.empty()) fail("scopes left open");
        } else if (word == "$dumpvars") {
            in_dumpvars = true;
        } else if (word == "$end") {
            in_dumpvars = false;
        } else if (word[0] == '#') {
            std::int64_t t = std::stoll(word.substr(1));
            if (t < now) fail("time stamp " + word + " goes back");
            now = t;
            dump.end = t;
        } else if (word[0] == '0' || word[0] == '1' || word[0] == 'x' || word[0] == 'z') {
            auto it = name_of.find(word.substr(1));
            if (it == name_of.end()) {
                fail("unknown code " + word);
                continue;
            }
            Trace& trace = dump.signals[it->second];
            bool level = word[0] == '1';
            if (in_dumpvars) {
                trace.initial = level;
                trace.initial_level = word[0];
            } else {
                trace.levels.push_back({now, word[0]});
                if (word[0] == '0' || word[0] == '1') trace.changes.push_back({now, level});
            }
        } else {
            fail("unexpected " + word);
        }
    }
    return dump;
}

// The bytes of an 8N1 line idling high, read as a UART receiver does: a falling edge starts a
// frame, each bit is sampled in its middle, `bit` time units long.
inline std::string decode_uart(const Trace& line, double bit) {
    std::string bytes;
    double free_from = 0;  // the receiver waits for a start bit from here on
    for (const auto& c : line.changes) {
        if (c.second || static_cast<double>(c.first) < free_from) continue;
        const double start = static_cast<double>(c.first);
        auto sample = [&](int k) { return line.at(static_cast<std::int64_t>(start + (k + 0.5) * bit)); };
        int byte = 0;
        for (int k = 1; k <= 8; ++k) byte |= (sample(k) ? 1 : 0) << (k - 1);
        if (!sample(9)) bytes += "<framing error>";
        bytes.push_back(static_cast<char>(byte));
        free_from = start + 9.5 * bit;
    }
    return bytes;
}

// The I2C bus as a logic analyser reads it: a START (SDA falls while SCL is high) and a STOP
// (SDA rises while SCL is high) with their time stamps, and each byte as nine bits sampled at
// SCL's rising edges (eight data bits, most significant first, then the acknowledge).
struct BusCondition {
    enum class Kind { Start, Stop, Byte };
    Kind kind;
    std::int64_t time;   // of the SDA edge, or of the byte's first SCL rise
    std::uint8_t byte;   // Byte: the eight data bits
    bool ack;            // Byte: SDA low in the ninth clock
    bool operator==(const BusCondition&) const = default;
};

inline std::vector<BusCondition> decode_i2c(const Trace& scl, const Trace& sda) {
    // Merge the two lines' changes in time order (SCL first at equal stamps: the dump never
    // moves both at once).
    std::vector<std::pair<std::int64_t, int>> edges;  // time, 0 = SCL, 1 = SDA
    for (std::size_t i = 0; i < scl.changes.size(); ++i) edges.push_back({scl.changes[i].first, 0});
    for (std::size_t i = 0; i < sda.changes.size(); ++i) edges.push_back({sda.changes[i].first, 1});
    std::stable_sort(edges.begin(), edges.end());
    std::vector<BusCondition> out;
    bool c = scl.initial, d = sda.initial;
    std::size_t ci = 0, di = 0;
    int bits = 0;
    std::uint8_t byte = 0;
    std::int64_t first_rise = 0;
    for (const auto& e : edges) {
        if (e.second == 0) {
            bool level = scl.changes[ci++].second;
            if (!c && level) {
                if (bits == 0) first_rise = e.first;
                if (bits < 8) byte = static_cast<std::uint8_t>((byte << 1) | (d ? 1 : 0));
                if (++bits == 9) {
                    out.push_back({BusCondition::Kind::Byte, first_rise, byte, !d});
                    bits = 0;
                    byte = 0;
                }
            }
            c = level;
        } else {
            bool level = sda.changes[di++].second;
            if (c && d && !level) {
                out.push_back({BusCondition::Kind::Start, e.first, 0, false});
                bits = 0;
                byte = 0;
            } else if (c && !d && level) {
                out.push_back({BusCondition::Kind::Stop, e.first, 0, false});
                bits = 0;
                byte = 0;
            }
            d = level;
        }
    }
    return out;
}

}  // namespace traces
