// rover-ground: the ground station program for the rover's LoRa link, on the serial port of
// a radio module (or on the pseudo-terminal of rover-sim --ground-pty). It brings the module
// up and keeps it listening, sends each command typed on standard input (D1, AF, ...) and
// prints every packet received, decoding the rover's position reports.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ground_link.h"
#include "serial_port.h"
#include "version.h"

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rover-ground --device PATH | --help | --version\n"
                 "  --device  the radio module's serial port (57600 baud 8N1), e.g. /dev/ttyUSB0, or the\n"
                 "            pseudo-terminal rover-sim --ground-pty prints\n"
                 "Type a command as hex digit pairs (D1, D2, D3, AF, A5) and Enter; quit or end of input\n"
                 "ends the program.\n");
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string device;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") {
            usage(stdout);
            return 0;
        } else if (args[i] == "--version") {
            std::fputs(rover_tools::version_line("rover-ground").c_str(), stdout);
            return 0;
        } else if (args[i] == "--device" && i + 1 < args.size()) {
            device = args[++i];
        } else {
            std::fprintf(stderr, "rover-ground: unknown argument '%s'\n", args[i].c_str());
            usage(stderr);
            return 2;
        }
    }
    if (device.empty()) {
        std::fprintf(stderr, "rover-ground: --device PATH is needed\n");
        usage(stderr);
        return 2;
    }
    std::string error;
    ground::SerialPort port(device, error);
    if (!port.is_open()) {
        std::fprintf(stderr, "rover-ground: %s\n", error.c_str());
        return 1;
    }

    bool port_failed = false;
    ground::GroundLink link({
        [&](const std::string& line) {
            if (!port.write(line + "\r\n")) port_failed = true;
        },
        [](const std::string& text) {
            std::printf("%s\n", text.c_str());
            std::fflush(stdout);
        },
        [](const std::string& text) { std::fprintf(stderr, "rover-ground: %s\n", text.c_str()); },
    });
    link.start(wall_now());

    std::string from_module, typed;
    bool input_open = true;
    while (!link.failed() && !port_failed) {
        std::vector<pollfd> fds{{port.fd(), POLLIN, 0}};
        if (input_open) fds.push_back({STDIN_FILENO, POLLIN, 0});
        double wait = link.next_deadline() - wall_now();
        int timeout_ms = wait > 1.0 ? 1000 : wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::string bytes;
            if (!port.read(bytes)) {
                std::fprintf(stderr, "rover-ground: %s: the port closed\n", device.c_str());
                return 1;
            }
            from_module += bytes;
            for (std::size_t eol; (eol = from_module.find('\n')) != std::string::npos;) {
                std::string line = from_module.substr(0, eol);
                from_module.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                link.module_line(line, wall_now());
            }
        }
        if (input_open && fds.size() > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[1024];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input_open = false;
                typed += '\n';
            } else {
                typed.append(buffer, static_cast<std::size_t>(n));
            }
            for (std::size_t eol; (eol = typed.find('\n')) != std::string::npos;) {
                std::string line = typed.substr(0, eol);
                typed.erase(0, eol + 1);
                std::size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
                if (b == std::string::npos) continue;
                if (line.substr(b, e - b + 1) == "quit") return 0;
                link.typed(line, wall_now());
            }
            // End of input: the commands already typed still go out, then the program ends.
            if (!input_open && link.queued() == 0 && link.state() == ground::GroundLink::State::listening) return 0;
        }
        if (!input_open && link.queued() == 0 && link.state() == ground::GroundLink::State::listening) return 0;
        link.tick(wall_now());
    }
    if (port_failed) std::fprintf(stderr, "rover-ground: cannot write to %s\n", device.c_str());
    return 1;
}
