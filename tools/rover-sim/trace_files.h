// The files a rover-sim run writes besides its timeline, batch or live alike: the exact UART1
// and UART2 bytes (--console, --radio-tx) and the value-change dump (--vcd, its timescale and
// GTKWave save file), written as the run goes; the ground station's packets (--ground) at its end.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "world/rover.h"
#include "world/vcd.h"

namespace rover_sim {

struct TracePaths {
    std::string console, radio, ground, vcd;  // empty: not written
    sim::VcdTimescale vcd_timescale = sim::VcdTimescale::Picosecond;
    std::string gtkw;  // --gtkw (else beside the dump)
};

// Descriptors of the output files, held open from their check to the end of the run.
struct HeldFiles {
    std::vector<int> fds;
    HeldFiles() = default;
    HeldFiles(const HeldFiles&) = delete;
    HeldFiles& operator=(const HeldFiles&) = delete;
    ~HeldFiles();
};

// Opens every file `paths` names (creating or emptying it, the save file beside the dump too)
// before the run starts, so that a file that cannot be written is refused before it: false
// with the reason, one line, in `why` (sim::check_output_file).
bool open_trace_paths(const TracePaths& paths, HeldFiles& held, std::string& why);

class TraceFiles {
public:
    // Opens the files named and writes the dump's header.
    TraceFiles(sim::Rover& rover, TracePaths paths);

    // At each pause: what the rover sent since the last one goes into the files, and what the
    // devices keep for tests and the console's reports are dropped, so a long run takes no more
    // memory than a short one.
    // Returns the console bytes taken (for a pseudo-terminal that shows them too).
    std::string take(sim::Rover& rover);

    // At the end: the ground file ("TIME HEX" per packet, at its reception), the dump's end and
    // its save file. False, with a line on stderr for each file, if any could not be written.
    bool finish(sim::Rover& rover);

private:
    TracePaths paths_;
    std::ofstream console_, radio_, vcd_out_;
    std::optional<sim::VcdRecorder> vcd_;
};

}  // namespace rover_sim
