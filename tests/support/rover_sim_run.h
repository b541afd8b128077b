// Runs the rover-sim binary as a user would (arguments, stdout, stderr, exit status) in a
// scratch directory of its own for each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/scratch_dir.h"

#ifndef ROVER_SIM_PATH
#error "ROVER_SIM_PATH must name the rover-sim binary"
#endif

namespace support {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class RoverSimRun : public ScratchDirTest {
protected:
    void SetUp() override { make_scratch_dir("rover-sim-test-"); }

    Outcome run(const std::string& args) const {
        std::string err_file = path("stderr.txt");
        std::string cmd = std::string(ROVER_SIM_PATH) + " " + args + " 2>" + err_file;
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        int status = ::pclose(p);
        return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read(err_file)};
    }

};

}  // namespace support
