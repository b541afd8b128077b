// The timeline's text form, as rover-sim prints it, the soak's trace writes it and a timeline
// file is read back: a time stamp in seconds with nine decimals, the kind of entry padded to
// eight characters, the entry's text:
//     "   12.345678901 s  radio    radio -> rover: radio_rx  D1"
#pragma once

#include <string>

#include "time.h"

namespace sim::util {

// Seconds with nine decimals (whole nanoseconds, cut), at least four places before the
// point: "   1.024026000".
std::string format_time(Time t);

// The same time without the leading spaces and with its unit, as text quotes it:
// "1.024026000 s".
std::string seconds_text(Time t);

// One timeline line with its line feed: the time stamp, " s  ", `kind` padded to eight
// characters, a space, `text`. Each of `kind` and `text` counts up to a NUL byte it may
// hold, as printf's %s reads it.
std::string timeline_line(Time t, const std::string& kind, const std::string& text);

}  // namespace sim::util
