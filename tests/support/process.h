// Programs run as a person runs them, for the live tests: with pipes for standard input,
// output and error, or on a pseudo-terminal (all three on the terminal, as in a terminal
// window). Output is read as it comes, waiting for a text with a generous wall-clock limit
// that only ends a hung test; the tests assert what was printed, never how fast.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace support {

// What a wait gives up after: a hung program, not a slow one.
inline constexpr double kHungSeconds = 60;

// Output of a running program, read as it comes.
class Stream {
public:
    explicit Stream(int fd = -1) : fd_(fd) {}
    int fd() const { return fd_; }
    const std::string& text() const { return text_; }
    bool closed() const { return closed_; }

    // Reads what is there, waiting at most `seconds`; false at end of file.
    bool read_some(double seconds) {
        if (closed_ || fd_ < 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
        char buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) {
            closed_ = true;  // end of file (a pipe) or EIO (a pseudo-terminal whose program ended)
            return false;
        }
        text_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Waits until `needle` has appeared (from `from` on); returns where, or npos after the
    // limit or at the end of the output.
    std::size_t wait_for(const std::string& needle, std::size_t from = 0, double limit = kHungSeconds) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        for (;;) {
            std::size_t at = text_.find(needle, from);
            if (at != std::string::npos) return at;
            if (std::chrono::steady_clock::now() > give_up) return std::string::npos;
            if (!read_some(0.2) && closed_) return text_.find(needle, from);
        }
    }
    // Reads to the end (the program closed it, or ended).
    void drain(double limit = kHungSeconds) {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        while (fd_ >= 0 && !closed_ && std::chrono::steady_clock::now() < give_up) read_some(0.2);
    }

private:
    int fd_;
    std::string text_;
    bool closed_ = false;
};

class Process {
public:
    // Starts `argv` with pipes (pty = false) or on a new pseudo-terminal (pty = true; `out`
    // then carries standard output and error, and what is written goes to its input).
    Process(const std::vector<std::string>& argv, bool pty = false) : pty_(pty) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (pty) {
            int master = -1;
            pid_ = ::forkpty(&master, nullptr, nullptr, nullptr);
            if (pid_ == 0) {
                ::execv(args[0], args.data());
                ::_exit(127);
            }
            in_ = master;
            out = Stream(master);
            return;
        }
        int in[2], o[2], e[2];
        if (::pipe(in) != 0 || ::pipe(o) != 0 || ::pipe(e) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        for (int fd : {in[0], in[1], o[0], o[1], e[0], e[1]}) posix_spawn_file_actions_addclose(&fa, fd);
        if (::posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(o[1]);
        ::close(e[1]);
        in_ = in[1];
        out = Stream(o[0]);
        err = Stream(e[0]);
    }
    ~Process() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (pty_) {
            if (in_ >= 0) ::close(in_);  // the terminal's one descriptor
        } else {
            for (int fd : {in_, out.fd(), err.fd()}) {
                if (fd >= 0) ::close(fd);
            }
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void write(const std::string& text) const {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }
    // Ends standard input (pipes only).
    void close_input() {
        if (!pty_ && in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
    }
    // Waits for the program to end and returns its exit status (-1 for a signal, or after
    // the limit, when it is killed); output still coming is read meanwhile.
    int wait(double limit = kHungSeconds) {
        if (status_) return *status_;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                out.drain(5);
                err.drain(5);
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                return *status_;
            }
            if (std::chrono::steady_clock::now() > give_up) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                status_ = -1;
                return -1;
            }
            out.read_some(0.05);
            err.read_some(0.0);
        }
    }

    Stream out, err;

private:
    bool pty_;
    pid_t pid_ = -1;
    int in_ = -1;
    std::optional<int> status_;
};

}  // namespace support
