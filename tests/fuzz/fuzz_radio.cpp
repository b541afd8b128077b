// Radio: whatever reaches the rover over the LoRa link. The input is a list of steps, each
// chosen by its first byte:
//   0x00-0x2F  a ground packet of 1..16 bytes (heard only while the module listens)
//   0x30-0x3F  the module silent for 1..16 x 50 ms: it hears no command, and a packet it
//              takes meanwhile is never handed to the rover
//   0x40-0x5F  1..32 raw bytes from the module on UART2, at its 57600 baud
//   0x60-0x7F  1..32 raw bytes dropped into UART2's receiver at once, faster than the handler
//   0x80-0xBF  a real command from the ground (D1, D2, D3, A9, A1, A5, AD, AF, C1, C2)
//   0xC0-0xFF  a pause of 1..64 x 5 ms
// The raw bytes cover stray bytes, NUL, lines without a line feed and over-long lines. After
// the input (at most 0.8 s of simulated time, the last silence over): no motor had both lines
// high, the chip saw no unmodelled access, and the rover obeys a D3, delivered behind noise
// that holds a reception line of a D2 without its line end, and then a D1 from the ground.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_rover.h"

namespace {

using namespace fuzz;

constexpr std::uint8_t kCommands[] = {0xD1, 0xD2, 0xD3, 0xA9, 0xA1, 0xA5, 0xAD, 0xAF, 0xC1, 0xC2};
constexpr std::size_t kMaxSteps = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rover = power_up();
    Rover& r = *rover;
    r.gps.power_off();  // its bursts would only slow the run; the GPS target covers UART6
    r.radio.boot();
    r.run_until(200 * kMillisecond);  // handshake done (0.17 s), continuous reception

    Input in(data, size);
    // The input's part of the run is held to 0.8 s of simulated time (a deploy drive started
    // by it reads the lidar every 16 ms until the D3 after the input).
    const Time input_end = r.now() + 800 * kMillisecond;
    for (std::size_t step = 0; step < kMaxSteps && !in.empty() && r.now() < input_end; ++step) {
        std::uint8_t op = in.byte();
        if (op < 0x30) {
            r.ground.send(in.bytes((op & 0x0F) + 1u));
        } else if (op < 0x40) {
            r.radio.set_silent(true);
            r.run_for(((op & 0x0F) + 1) * 50 * kMillisecond);
            r.radio.set_silent(false);
        } else if (op < 0x60) {
            r.radio.send_raw_bytes(in.bytes((op & 0x1F) + 1u));
        } else if (op < 0x80) {
            for (std::uint8_t b : in.bytes((op & 0x1F) + 1u)) r.chip.uart2.receive(b, 57600);
        } else if (op < 0xC0) {
            r.ground.send({kCommands[(op & 0x3F) % sizeof kCommands]});
        } else {
            r.run_for(((op & 0x3F) + 1) * 5 * kMillisecond);
        }
        r.run_for(1 * kMillisecond);
    }
    r.run_for(50 * kMillisecond);
    check_board(r);
    // In flight mode a command reaches the rover only in the receive window that follows a
    // report, or the capture's 3.5 s time-out: while the capture waits, the GPS receiver gives
    // it one sentence, and the window comes sooner.
    const std::string gga = "$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F";
    const std::uint32_t iec2 = reg::kIec2, u6rxie = 1u << 7;
    auto feed_capture = [&] {
        if (r.gps.powered() || !(r.chip.bus.peek(iec2) & u6rxie) || r.global<bool>("newDataRead")) return;
        r.gps.power_on();
        r.gps.send_raw_line(gga);
        r.run_for(static_cast<Time>(gga.size() + 2) * 10 * kSecond / 9600);
        r.gps.power_off();
    };
    // Noise that holds "radio_rx  D2" with no line end, then whatever line the module sends
    // next: the command is the module's own, never the noise's.
    r.radio.send_raw_bytes({'r', 'a', 'd', 'i', 'o', '_', 'r', 'x', ' ', ' ', 'D', '2'});
    check_obeys_d3_then_d1(r, 60 * kSecond, feed_capture);
    return 0;
}
