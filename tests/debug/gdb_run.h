// Runs `rover-sim --engine emu --gdb 0` with a scenario and the distribution's gdb-multiarch
// in batch mode against it, as a user debugging the image would: the port from rover-sim's
// stderr line, the GDB commands from a script, and both processes' output and exit status.
// Every wait is bounded, so a hang fails the test instead of stalling the suite.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engines/engine_factory.h"
#include "support/scratch_dir.h"

#ifndef ROVER_SIM_PATH
#error "ROVER_SIM_PATH must name the rover-sim binary"
#endif
#ifndef ROVER_SOURCE_DIR
#error "ROVER_SOURCE_DIR must name the root of the source tree"
#endif
#ifndef ROVER_GDB_PATH
#error "ROVER_GDB_PATH must name gdb-multiarch (empty where it is not installed)"
#endif

namespace support {

struct GdbOutcome {
    int sim_status = -1;     // rover-sim's exit status (-1: it did not exit by itself)
    std::string sim_out;     // its stdout (the timeline)
    std::string sim_err;     // its stderr
    std::string gdb;         // gdb's stdout and stderr
    int gdb_status = -1;
};

class GdbRun : public ScratchDirTest {
protected:
    // The protocol's own tests talk to the server without gdb.
    virtual bool needs_gdb() const { return true; }

    void SetUp() override {
        if (needs_gdb() && std::string(ROVER_GDB_PATH).empty()) {
            GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
        }
        if (!sim::emulator_available()) GTEST_SKIP() << sim::emulator_unavailable_reason();
#if !defined(ROVER_EMU_CROSS_IMAGES)
        GTEST_SKIP() << "the cross build is off (ROVER_CROSS=OFF): there are no images to debug";
#endif
        make_scratch_dir("rover-gdb-test-");
    }

    static std::string elf() { return sim::image_path(*sim::FirmwareBuild::from("rover_firmware", "production")); }

    // rover-sim on the emulator without a debugger: its stdout.
    std::string run_plain(const std::string& scenario) const {
        std::string cmd = std::string(ROVER_SIM_PATH) + " --engine emu --scenario " + scenario + " 2>/dev/null";
        FILE* p = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        ::pclose(p);
        return out;
    }

    // Starts rover-sim with --gdb 0 and `extra` arguments; the port it listens on (0: none
    // named, a failure is added).
    int start(const std::string& scenario, const std::string& extra = "") {
        int err_pipe[2];
        if (::pipe(err_pipe) != 0) {
            ADD_FAILURE() << "pipe";
            return 0;
        }
        const std::string out_file = path("sim-stdout.txt");
        std::vector<std::string> args = {ROVER_SIM_PATH, "--engine", "emu", "--gdb", "0", "--scenario", scenario};
        std::istringstream more(extra);
        for (std::string a; more >> a;) args.push_back(a);
        pid_ = ::fork();
        if (pid_ == 0) {
            int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err_pipe[1], 2);
            ::close(err_pipe[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(err_pipe[1]);
        err_fd_ = err_pipe[0];
        sim_err_.clear();
        // The port, from "rover-sim: gdb server listening on localhost:PORT".
        static const std::regex listening("rover-sim: gdb server listening on localhost:([0-9]+)\n");
        std::smatch m;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::regex_search(sim_err_, m, listening) && read_some(err_fd_, sim_err_, deadline)) {
        }
        if (!std::regex_search(sim_err_, m, listening)) {
            ADD_FAILURE() << "rover-sim named no port: " << sim_err_;
            return 0;
        }
        return std::stoi(m[1].str());
    }

    // Waits for the rover-sim that start() began to end by itself (killing it after two
    // minutes), and fills in its status and output.
    void finish(GdbOutcome& o) {
        const auto end_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (err_fd_ >= 0 && read_some(err_fd_, sim_err_, end_deadline)) {
        }
        if (err_fd_ >= 0) ::close(err_fd_);
        err_fd_ = -1;
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end_deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (done == 0) {
            ADD_FAILURE() << "rover-sim did not end";
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        } else {
            o.sim_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        o.sim_err = sim_err_;
        o.sim_out = read(path("sim-stdout.txt"));
    }

    // gdb-multiarch running `commands` (after its `target remote`) against the server on
    // `port`: its output, and its exit status in `status`.
    std::string run_gdb(int port, const std::string& commands, int& status) const {
        const std::string script = write("commands.gdb", "set pagination off\nset confirm off\ntarget remote localhost:" +
                                                             std::to_string(port) + "\n" + commands);
        // The image names its sources relative to the tree: gdb looks for them there.
        std::string cmd = "timeout 300 " + std::string(ROVER_GDB_PATH) + " -nx -batch -d " + ROVER_SOURCE_DIR + " -x " + script +
                          " " + elf() + " 2>&1";
        FILE* g = ::popen(cmd.c_str(), "r");
        std::string out;
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, g)) > 0;) out.append(buf, n);
        int gs = ::pclose(g);
        status = WIFEXITED(gs) ? WEXITSTATUS(gs) : -1;
        return out;
    }

    // rover-sim with --gdb 0 and `extra` arguments; gdb-multiarch runs `commands` (after its
    // `target remote`) against it.
    GdbOutcome debug(const std::string& scenario, const std::string& commands, const std::string& extra = "") {
        GdbOutcome o;
        const int port = start(scenario, extra);
        if (port != 0) {
            o.gdb = run_gdb(port, commands, o.gdb_status);
        } else {
            ::kill(pid_, SIGKILL);
        }
        finish(o);
        return o;
    }

private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    std::string sim_err_;

    // Appends what the pipe has; false at its end or at the deadline.
    static bool read_some(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[1024];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }
};

}  // namespace support
