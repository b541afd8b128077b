// The project's version and the commit it was built from, for the tools' --version.
#include "version.h"

#include "rover_commit.h"

namespace rover_tools {

std::string version_line(const char* tool) {
    return std::string(tool) + " " + ROVER_VERSION + " (commit " + ROVER_COMMIT + ")\n";
}

}  // namespace rover_tools
