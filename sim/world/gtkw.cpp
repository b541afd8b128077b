// GTKWave save file: dump file, window, zoom and the signals in their groups.
#include "gtkw.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace sim {
namespace {
// The window the save file asks for, and the part of it the waves get (the signal tree and
// the name column take the rest), in pixels.
constexpr int kWindowWidth = 1400;
constexpr int kWindowHeight = 900;
constexpr int kTreeWidth = 200;
constexpr int kNamesWidth = 240;
constexpr int kWaveWidth = kWindowWidth - kTreeWidth - kNamesWidth - 120;

// Trace flags of a save file's "@" lines: a signal shown in binary, right-justified; the
// blank rows that open and close a group.
constexpr const char* kSignalFlags = "28";
constexpr const char* kGroupBegin = "800200";
constexpr const char* kGroupEnd = "1000200";
}  // namespace

std::string gtkw_beside(const std::string& vcd_file) {
    const std::string suffix = ".vcd";
    if (vcd_file.size() > suffix.size() && vcd_file.compare(vcd_file.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return vcd_file.substr(0, vcd_file.size() - suffix.size()) + ".gtkw";
    }
    return vcd_file + ".gtkw";
}

void write_gtkw(std::ostream& out, const VcdRecorder& vcd, const std::string& dump_file, Time end) {
    std::error_code error;
    std::filesystem::path dump = std::filesystem::absolute(dump_file, error);
    if (error) dump = dump_file;
    // GTKWave draws 2^-zoom / 200 time units per pixel (the 200 is its own constant, the one
    // its "zoom best fit" uses): the zoom that fits the run into the waves' width.
    const double units = std::max<double>(1.0, static_cast<double>(end / vcd_timescale_unit(vcd.timescale())));
    const double zoom = -std::log2(units / kWaveWidth * 200.0);

    out << "[*] rover-sim: the rover's pins, serial lines and I2C bus, one group per scope\n";
    out << "[dumpfile] \"" << dump.string() << "\"\n";
    out << "[timestart] 0\n";
    out << "[size] " << kWindowWidth << ' ' << kWindowHeight << "\n[pos] -1 -1\n";
    out << '*' << std::to_string(zoom) << " 0\n";
    out << "[treeopen] rover.\n";
    out << "[sst_width] " << kTreeWidth << "\n[signals_width] " << kNamesWidth << "\n[sst_expanded] 1\n";
    std::vector<std::string> scopes;
    for (const auto& s : vcd.signals()) {
        if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
    }
    for (const auto& scope : scopes) {
        out << '@' << kGroupBegin << "\n-" << scope << '\n';
        out << '@' << kSignalFlags << '\n';
        for (const auto& s : vcd.signals()) {
            if (s.scope == scope) out << "rover." << scope << '.' << s.name << '\n';
        }
        out << '@' << kGroupEnd << "\n-" << scope << '\n';
    }
}

bool write_gtkw_for(const VcdRecorder& vcd, const std::string& vcd_file, const std::string& gtkw_file, Time end) {
    std::string path = gtkw_file;
    if (path.empty()) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(vcd_file, error)) return true;
        path = gtkw_beside(vcd_file);
    }
    std::ofstream out(path, std::ios::binary);
    write_gtkw(out, vcd, vcd_file, end);
    out.flush();
    if (out) return true;
    std::fprintf(stderr, "rover-sim: cannot write %s\n", path.c_str());
    return false;
}

}  // namespace sim
