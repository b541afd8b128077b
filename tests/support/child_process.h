// What a test gives a program it starts, and takes from what the program printed, so the same
// test holds in the plain build and in the sanitizer build.
#pragma once

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace support {

// This process's environment with AddressSanitizer's quarantine off for the child: in a
// sanitizer build the quarantine holds freed blocks back by design (up to 256 MB), and a test
// that measures a program's own memory must not measure that.
inline std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    const char* asan = std::getenv("ASAN_OPTIONS");
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=0");
    return env;
}

// A program's standard error without the one note AddressSanitizer prints in every process
// that switches stacks with swapcontext (the host engine does, to run the firmware's main):
// "==PID==WARNING: ASan doesn't fully support makecontext/swapcontext functions ...".
inline std::string without_sanitizer_notes(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        const bool note = line.rfind("==", 0) == 0 &&
                          line.find("WARNING: ASan doesn't fully support makecontext/swapcontext") != std::string::npos;
        if (!note) kept += line;
        start = end;
    }
    return kept;
}

// How a program a test started ended: its exit status (-1 unless it exited by itself) and its
// largest resident set in kilobytes (-1 when it did not run).
struct ChildExit {
    int status = -1;
    long peak_kilobytes = -1;
};

// Runs `args` (the program first) in child_environment(), its standard streams as `files`
// arrange them, and waits for it.
inline ChildExit run_child(std::vector<std::string> args, const posix_spawn_file_actions_t* files) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment();
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    ChildExit exit;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], files, nullptr, argv.data(), env.data()) != 0) return exit;
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return exit;
    exit.peak_kilobytes = usage.ru_maxrss;
    if (WIFEXITED(status)) exit.status = WEXITSTATUS(status);
    return exit;
}

}  // namespace support
