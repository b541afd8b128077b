// rover-sim's trace files (see trace_files.h).
#include "trace_files.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "board/radio_module.h"
#include "world/duration.h"
#include "world/gtkw.h"
#include "world/user_input.h"

namespace rover_sim {

// Carries a run's output files from a check before the start to the last flush at the end.
// open_trace_paths opens each named path through check_output_file and parks the descriptors in
// HeldFiles, whose destructor closes them. TraceFiles opens its own streams on the console, radio
// and dump paths, take() drains the rover into them, and finish() adds what is only complete at
// the end. finish() does not drain the rover, so a last take() has to come before it.
HeldFiles::~HeldFiles() {
    for (int fd : fds) ::close(fd);
}

bool open_trace_paths(const TracePaths& paths, HeldFiles& held, std::string& why) {
    for (const std::string* path : {&paths.console, &paths.radio, &paths.ground, &paths.vcd, &paths.gtkw}) {
        if (path->empty()) continue;
        int fd = -1;
        if (!sim::check_output_file(*path, why, &fd)) return false;
        held.fds.push_back(fd);
    }
    // The save file beside a dump that is a regular file (gtkw.h).
    std::error_code error;
    // The loop above has already created a new dump, so it counts as regular here. With the
    // error_code overload a path that cannot be examined gives false instead of throwing.
    if (!paths.vcd.empty() && paths.gtkw.empty() && std::filesystem::is_regular_file(paths.vcd, error)) {
        int fd = -1;
        if (!sim::check_output_file(sim::gtkw_beside(paths.vcd), why, &fd)) return false;
        held.fds.push_back(fd);
    }
    return true;
}

TraceFiles::TraceFiles(sim::Rover& rover, TracePaths paths) : paths_(std::move(paths)) {
    if (!paths_.console.empty()) console_.open(paths_.console, std::ios::binary);
    if (!paths_.radio.empty()) radio_.open(paths_.radio, std::ios::binary);
    if (!paths_.vcd.empty()) {
        vcd_out_.open(paths_.vcd, std::ios::binary);
        vcd_.emplace(rover, paths_.vcd_timescale);
        vcd_->write_header(vcd_out_);
    }
}

std::string TraceFiles::take(sim::Rover& rover) {
    std::string console = rover.take_console();
    if (console_.is_open()) console_.write(console.data(), static_cast<std::streamsize>(console.size()));
    std::string radio = rover.take_radio_tx();
    if (radio_.is_open()) radio_.write(radio.data(), static_cast<std::streamsize>(radio.size()));
    if (vcd_) vcd_->write_changes(vcd_out_);
    rover.forget_device_records();
    rover.forget_console_reports();  // nobody here reads them
    return console;
}

bool TraceFiles::finish(sim::Rover& rover) {
    bool ok = true;
    auto check = [&](const std::string& path, std::ofstream& out) {
        // A path that was not named has a stream that was never opened, which the test below would
        // take for a failure.
        if (path.empty()) return;
        out.flush();
        if (out.is_open() && out.good()) return;
        std::fprintf(stderr, "rover-sim: cannot write %s\n", path.c_str());
        ok = false;
    };
    check(paths_.console, console_);
    check(paths_.radio, radio_);
    if (!paths_.ground.empty()) {
        std::ofstream ground(paths_.ground, std::ios::binary);
        for (const auto& p : rover.ground.packets()) {
            std::string at = sim::format_time(p.end);  // the packet's last symbol: its reception
            ground << at.substr(at.find_first_not_of(' ')) << " " << sim::RadioModule::hex(p.payload) << "\n";
        }
        ground.flush();
        if (!ground) {
            std::fprintf(stderr, "rover-sim: cannot write %s\n", paths_.ground.c_str());
            ok = false;
        }
    }
    // Written before check() flushes the stream, so a failure in these last bytes is still
    // reported.
    if (vcd_) vcd_->write_end(vcd_out_, rover.now());
    check(paths_.vcd, vcd_out_);
    if (vcd_ && !sim::write_gtkw_for(*vcd_, paths_.vcd, paths_.gtkw, rover.now())) ok = false;
    return ok;
}

}  // namespace rover_sim
