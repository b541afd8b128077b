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
#include <vector>

#include "support/scratch_dir.h"

#ifndef ROVER_SIM_PATH
#error "ROVER_SIM_PATH must name the rover-sim binary"
#endif

namespace support {

// The lines of a program's output, without their newlines.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Where the source begins in a timeline line ("   1.000000000 s  source   text"); 0 for
// any other line of the output.
inline std::size_t source_at(const std::string& line) {
    std::size_t s = line.find(" s  ");
    if (s == std::string::npos || s == 0) return 0;
    for (std::size_t i = 0; i < s; ++i) {
        if (line[i] != ' ' && line[i] != '.' && (line[i] < '0' || line[i] > '9')) return 0;
    }
    return s + 4;
}

// The timeline's lines of a run's output.
inline std::vector<std::string> timeline_of(const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& l : lines_of(out)) {
        if (source_at(l) != 0) lines.push_back(l);
    }
    return lines;
}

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
