// The line every tool prints for --version: "rover-sim 0.1.0 (commit 23829d5abcde)".
#pragma once

#include <string>

namespace rover_tools {

// `tool`'s version line, newline included.
std::string version_line(const char* tool);

}  // namespace rover_tools
