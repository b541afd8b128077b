// GTKWave save file for a value-change dump of the rover: opening it (gtkwave FILE.gtkw)
// loads the dump with every signal shown, one group per scope (motors, outputs, multiplexer,
// servo, console, radio, i2c), and the view zoomed so the whole run fits the window.
#pragma once

#include <ostream>
#include <string>

#include "world/vcd.h"

namespace sim {

// The save file of `vcd`, written to `dump_file`, for a run that ended at `end`.
void write_gtkw(std::ostream& out, const VcdRecorder& vcd, const std::string& dump_file, Time end);
// Where the save file goes beside a dump: run.vcd gives run.gtkw, any other name gets
// ".gtkw" appended.
std::string gtkw_beside(const std::string& vcd_file);
// rover-sim's save file for the dump written to `vcd_file`: to `gtkw_file` if one is named,
// otherwise beside the dump when that is a regular file (not /dev/null or a pipe). False,
// with the reason on stderr, if it cannot be written.
bool write_gtkw_for(const VcdRecorder& vcd, const std::string& vcd_file, const std::string& gtkw_file, Time end);

}  // namespace sim
