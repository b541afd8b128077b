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

#ifndef ROVER_SIM_PATH
#error "ROVER_SIM_PATH must name the rover-sim binary"
#endif

namespace support {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class RoverSimRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("rover-sim-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name)) << text;
        return path(name);
    }
    static std::string read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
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

    std::filesystem::path dir;
};

}  // namespace support
