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
#include "option_table.h"
#include "serial_port.h"

namespace {

// Connects the serial port, standard input and the protocol object in one poll loop on a steady
// clock. Module bytes go to the link, typed lines pass through their own line buffer, and the link
// writes and prints through callbacks. Each round handles input before tick(), so an answer that
// has arrived is seen before its time-out is judged. The exit status is 0 after quit, end of input
// or help, 2 for bad arguments and 1 when the port or the module fails.
double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::string device;
    try {
        const tools::OptionTable options(
            "rover-ground",
            {{"--device", "PATH", "the radio module's serial port",
              "the radio module's serial port (57600 baud 8N1), e.g. /dev/ttyUSB0, or the pseudo-terminal rover-sim "
              "--ground-pty prints",
              [&device](const std::string& v) { device = v; }, tools::Option::Usage::required}},
            "Type a command as hex digit pairs (D1, D2, D3, AF, A5) and Enter; quit or end of input\n"
            "ends the program.\n");
        if (!options.parse(argc, argv)) return 0;  // --help or --version
        if (device.empty()) throw tools::UsageError("--device PATH is needed");
    } catch (const tools::UsageError& e) {
        return tools::usage_error("rover-ground", e.what());
    }
    std::string error;
    ground::SerialPort port(device, error);
    if (!port.is_open()) {
        std::fprintf(stderr, "rover-ground: %s\n", error.c_str());
        return 1;
    }

    // Set by the callback below, which cannot return a failure through the link; the loop's
    // condition picks it up after the call.
    bool port_failed = false;
    ground::GroundLink link({
        [&](const std::string& line) {
            // The link's lines carry no line end; it is added here.
            if (!port.write(line + "\r\n")) port_failed = true;
        },
        [](const std::string& text) {
            std::printf("%s\n", text.c_str());
            // Flushed line by line, so a program reading through a pipe sees each packet as it
            // comes.
            std::fflush(stdout);
        },
        [](const std::string& text) { std::fprintf(stderr, "rover-ground: %s\n", text.c_str()); },
    });
    link.start(wall_now());
    bool quit = false;
    // Leaving: what the module sent that was not reported yet, counted.
    auto end = [&](int status) {
        link.finish();
        return status;
    };

    sim::LineBuffer typed(1024);
    const sim::LineBuffer::Sink typed_sink{
        [&](const std::string& line) {
            // Trimmed here just to recognise quit; the link trims the line itself.
            std::size_t b = line.find_first_not_of(" \t\r"), e = line.find_last_not_of(" \t\r");
            if (b == std::string::npos) return;
            // Lines after quit in the same read are ignored, and commands still queued are not
            // sent.
            if (line.substr(b, e - b + 1) == "quit") quit = true;
            else if (!quit) link.typed(line, wall_now());
        },
        [](std::size_t length) {
            std::fprintf(stderr, "rover-ground: a typed line of %zu characters is no command\n", length);
        }};
    // Once input has ended, its descriptor leaves the poll set; kept there, it would be ready at
    // once in each round.
    bool input_open = true;
    while (!link.failed() && !port_failed) {
        std::vector<pollfd> fds{{port.fd(), POLLIN, 0}};
        if (input_open) fds.push_back({STDIN_FILENO, POLLIN, 0});
        double wait = link.next_deadline() - wall_now();
        // Rounded up, so poll does not wake just before the deadline and spin: 0.25 s gives 251
        // ms. The 1 s cap keeps a deadline of 1e300 out of the int cast and lets tick() report
        // noise, which next_deadline() does not cover.
        int timeout_ms = wait > 1.0 ? 1000 : wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        if (::poll(fds.data(), fds.size(), timeout_ms) < 0) continue;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::string bytes;
            // False comes only with no bytes in hand, so what was read before a hang-up still
            // reaches the link and the closing shows up in a later round.
            if (!port.read(bytes)) {
                link.finish();
                std::fprintf(stderr, "rover-ground: %s: the port closed\n", device.c_str());
                return 1;
            }
            link.module_bytes(bytes.data(), bytes.size(), wall_now());
        }
        if (input_open && fds.size() > 1 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buffer[1024];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                input_open = false;
                // Whatever finish() returns is treated as one more line, so a last command without
                // a newline counts; the sink skips it when blank.
                const std::string last = typed.finish(typed_sink);
                typed_sink.line(last);
            } else {
                typed.feed(buffer, static_cast<std::size_t>(n), typed_sink);
            }
            if (quit) return end(0);
            // End of input: the commands already typed still go out, then the program ends.
            if (!input_open && link.queued() == 0 && link.state() == ground::GroundLink::State::listening) return end(0);
        }
        // Repeated outside the input branch, because the last transmission ends on module bytes
        // after standard input is closed. The listening state is needed as well as an empty queue,
        // since the command being sent has left the queue.
        if (!input_open && link.queued() == 0 && link.state() == ground::GroundLink::State::listening) return end(0);
        link.tick(wall_now());
    }
    // Reached on a failure alone; a failed link has already printed its reason.
    link.finish();
    if (port_failed) std::fprintf(stderr, "rover-ground: cannot write to %s\n", device.c_str());
    return 1;
}
