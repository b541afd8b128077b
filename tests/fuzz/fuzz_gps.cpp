// GPS: any byte stream into UART6 while the capture is armed, beside the GPS model's own
// sentences, in flight mode (every completed capture is reported to the ground). The first
// byte chooses the build (rover_firmware: 21 characters; rover_firmware_two production: 25,
// with the altitude); then steps, each chosen by its first byte:
//   0x00-0x3F  1..64 raw bytes at the receiver's 9600 baud
//   0x40-0x7F  1..64 raw bytes dropped into UART6's receiver at once (an overrun)
//   0x80-0x9F  a GGA sentence from the GPS model, its latitude, longitude and altitude fields
//              taken from the input (any length, any characters), with its checksum
//   0xA0-0xBF  the same with a wrong checksum and without its line end
//   0xC0-0xFF  a pause of 1..64 x 2 ms
// Checked as the characters arrive: after each character the UART6 handler takes, the
// capture's state (the window, the GGA flag, the comma count, the recording flag, the number
// of characters recorded) and the payload are the ones the capture's rules give for the
// characters taken so far; a capture completes exactly when the rules say, with exactly the
// payload they make; and every position report the ground station receives is one of those
// captures.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "board/nmea.h"
#include "board/serial_line.h"
#include "chip/regmap/intc.h"
#include "chip/regmap/uart.h"
#include "fuzz_rover.h"

namespace {

using namespace fuzz;
namespace map = sim::regmap;

constexpr std::size_t kMaxSteps = 24;
constexpr int kGpsVector = 50;
const std::uint32_t kU6Sta = reg::uart(6, map::uart::STA);
const std::uint32_t kIec2 = reg::intc(map::intc::IEC(2));
const std::uint32_t kU6RxIe = map::intc::mask_of(map::intc::irq::kU6Rx);

// The capture's rules, character by character, for one build: the window of the last three
// characters, the GGA sentence flag, commas counted, recording, and the recorded fields
// (latitude, N/S, longitude, E/W, and with the altitude field 9), at most kFieldRoom characters
// in all (the rest dropped). A comma pair, a line end or a '$' abandons the sentence. At the
// completing comma the payload is made: coordinate decimals beyond four cut, then (with the
// altitude) altitude decimals, its point with the last of them, then coordinate decimals down
// to one each, the one with more first (latitude on a tie); a hemisphere field of other than
// one character, or fields that cannot fit, refuse the sentence.
struct ReferenceCapture {
    static constexpr int kFieldRoom = 48;
    int length = 21;
    bool altitude = false;
    char window[3] = {'X', 'X', 'X'};
    bool reading = false;
    int commas = 0;
    bool recording = false;
    int index = 0;  // characters recorded
    int field = -1;  // the field being recorded
    std::string fields[5];
    std::string payload;
    bool completed = false;  // by the last character taken

    void reset() {
        reading = false;
        commas = 0;
        recording = false;
        index = 0;
        field = -1;
        for (auto& f : fields) f.clear();
    }
    int field_after(int comma) const {
        if (comma >= 2 && comma <= 5) return comma - 2;
        return altitude && comma == 9 ? 4 : -1;
    }
    static int decimals(const std::string& f) {
        const std::size_t point = f.rfind('.');
        return point == std::string::npos ? -1 : static_cast<int>(f.size() - point - 1);
    }
    bool make_payload() {
        std::string lat = fields[0], lon = fields[2], alt = altitude ? fields[4] : "";
        if (fields[1].size() != 1 || fields[3].size() != 1) return false;
        // The point is looked for in the whole field, as received: cutting never moves it.
        const std::size_t lat_point = lat.rfind('.'), lon_point = lon.rfind('.'), alt_point = alt.rfind('.');
        auto dec = [](const std::string& f, std::size_t point) {
            return point == std::string::npos ? -1 : static_cast<int>(f.size()) - static_cast<int>(point) - 1;
        };
        while (dec(lat, lat_point) > 4) lat.pop_back();
        while (dec(lon, lon_point) > 4) lon.pop_back();
        auto total = [&] { return static_cast<int>(lat.size() + lon.size() + alt.size()) + 2; };
        while (total() > length && dec(alt, alt_point) > 0) {
            alt.pop_back();
            if (dec(alt, alt_point) == 0) alt.pop_back();
        }
        while (total() > length) {
            std::string& f = dec(lon, lon_point) > dec(lat, lat_point) ? lon : lat;
            if (dec(f, &f == &lon ? lon_point : lat_point) <= 1) return false;
            f.pop_back();
        }
        payload = lat + fields[1] + lon + fields[3] + alt;
        payload.resize(static_cast<std::size_t>(length), '\0');
        return true;
    }
    void take(char c) {
        completed = false;
        window[0] = window[1];
        window[1] = window[2];
        window[2] = c;
        if ((window[1] == ',' && c == ',') || c == '\r' || c == '\n' || c == '$') reset();
        if (window[0] == 'G' && window[1] == 'G' && window[2] == 'A') reading = true;
        if (!reading) return;
        if (c == ',' && ++commas == 2) recording = true;
        if (!recording) return;
        if (c != ',') {
            if (field >= 0 && index < kFieldRoom) {
                fields[field] += c;
                ++index;
            }
            return;
        }
        field = field_after(commas);
        if (commas == (altitude ? 10 : 6)) {
            completed = make_payload();
            reset();
        }
    }
};

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// A field of the GPS model's sentence from the input: a length byte, then that many characters.
std::string field(Input& in) {
    std::vector<std::uint8_t> b = in.bytes(in.byte() % 24u);
    return std::string(b.begin(), b.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const bool two = in.byte() & 1;
    const sim::FirmwareBuild build{two ? "rover_firmware_two" : "rover_firmware", "production"};
    auto rover = power_up(build);
    Rover& r = *rover;
    ReferenceCapture ref;
    ref.length = build.payload_length();
    ref.altitude = two;
    ref.payload.assign(static_cast<std::size_t>(ref.length), '\0');
    std::vector<std::string> captures;  // each completed capture's payload, in order

    // Whose code runs: the vectors of the handlers entered and not yet returned.
    std::vector<int> handlers;
    r.engine().handler_observer = [&](const sim::HandlerEvent& e) {
        if (e.entry) {
            handlers.push_back(e.vector);
            return;
        }
        handlers.pop_back();
        if (e.vector != kGpsVector || !handlers.empty()) return;
        // The handler has returned: its state must be the rules' state.
        char window[3];
        std::string firmware_payload(static_cast<std::size_t>(ref.length), '\0');
        if (!r.engine().read_global("GPS_state_check", window, 3) ||
            !r.engine().read_global("totalAttempt", firmware_payload.data(), firmware_payload.size())) {
            fail(&r, "capture globals unreadable");
        }
        const bool reading = r.global<bool>("readGPSData"), recording = r.global<bool>("startRecording");
        const int commas = r.global<int>("countCommas"), index = r.global<int>("readDataIndex");
        if (std::memcmp(window, ref.window, 3) != 0 || reading != ref.reading || recording != ref.recording ||
            commas != ref.commas || index != ref.index) {
            fail(&r, "capture state: window \"" + printable(std::string(window, 3)) + "\" reading " +
                         std::to_string(reading) + " commas " + std::to_string(commas) + " recording " +
                         std::to_string(recording) + " index " + std::to_string(index) + "; the rules give \"" +
                         printable(std::string(ref.window, 3)) + "\" " + std::to_string(ref.reading) + " " +
                         std::to_string(ref.commas) + " " + std::to_string(ref.recording) + " " +
                         std::to_string(ref.index));
        }
        // The payload changes only when a capture completes.
        if (firmware_payload != ref.payload) {
            fail(&r, "the payload holds \"" + printable(firmware_payload) + "\", the rules give \"" +
                         printable(ref.payload) + "\"");
        }
    };
    r.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) {
        const bool in_gps_handler = !handlers.empty() && handlers.back() == kGpsVector;
        if (addr == reg::kU1txreg && in_gps_handler) {
            ref.take(static_cast<char>(value & 0xFF));  // the handler echoes each character it took
        } else if (addr == kU6Sta + reg::kClr && (value & map::uart::STA_OERR) && in_gps_handler) {
            // An overrun: the sentence in progress is abandoned with the window.
            ref.reset();
            std::memset(ref.window, 'X', 3);
        } else if (addr == kIec2 + reg::kSet && (value & kU6RxIe)) {
            ref.reset();  // armed: the capture starts from its initial state
        } else if (addr == kIec2 + reg::kClr && (value & kU6RxIe)) {
            if (in_gps_handler) {
                if (!ref.completed) fail(&r, "the capture ended where the rules do not end it");
                std::string firmware_payload(static_cast<std::size_t>(ref.length), '\0');
                r.engine().read_global("totalAttempt", firmware_payload.data(), firmware_payload.size());
                if (firmware_payload != ref.payload) {
                    fail(&r, "captured \"" + printable(firmware_payload) + "\", the rules give \"" +
                                 printable(ref.payload) + "\"");
                }
                captures.push_back(ref.payload);
                ref.completed = false;
            } else {
                ref.reset();  // the main loop's time-out disarmed it
            }
        }
    };
    // A capture the rules complete must end at once: the handler disarms before it returns.
    auto completion_kept = [&] {
        if (ref.completed) fail(&r, "the rules completed a capture that the firmware did not end");
    };

    sim::SerialLine noise(r.chip.sched, 9600);
    noise.set_sink([&](std::uint8_t b, double baud) { r.chip.uart6.receive(b, baud); });
    r.gps.power_off();
    r.radio.boot();
    r.run_until(180 * kMillisecond);  // the link listens from 0.17 s on
    // Flight mode: every capture is reported; AF arms the capture (both builds).
    const Time af = deliver(r, 0xAF, 2 * kSecond);
    r.run_until(std::max(r.now(), af + 20 * kMillisecond));
    if (!(r.chip.bus.peek(kIec2) & kU6RxIe)) fail(&r, "AF did not arm the capture");
    r.gps.power_on();

    // Flight mode costs an interrupt every 0.3 ms (the servo's alternation): the input's part
    // of the run is held to 1 s of simulated time.
    const Time input_end = r.now() + 1000 * kMillisecond;
    for (std::size_t step = 0; step < kMaxSteps && !in.empty() && r.now() < input_end; ++step) {
        std::uint8_t op = in.byte();
        if (op < 0x40) {
            auto b = in.bytes((op & 0x3F) + 1u);
            noise.send(std::string(b.begin(), b.end()));
        } else if (op < 0x80) {
            for (std::uint8_t b : in.bytes((op & 0x3F) + 1u)) r.chip.uart6.receive(b, 9600);
        } else if (op < 0xC0) {
            std::string lat = field(in), lon = field(in), alt = field(in);
            std::string body = "GPGGA,093015.000," + lat + ",N," + lon + ",W,1,09,0.95," + alt + ",M,47.0,M,,";
            std::string line = sim::nmea::sentence(body);
            line = line.substr(0, line.size() - 2);  // the receiver adds CR LF
            if (op >= 0xA0) line[line.size() - 1] ^= 0x01;
            r.gps.send_raw_line(line);
            r.run_for(static_cast<Time>(line.size() + 2) * 10 * kSecond / 9600);  // on the wire
        } else {
            r.run_for(((op & 0x3F) + 1) * 2 * kMillisecond);
        }
        r.run_for(2 * kMillisecond);
        completion_kept();
    }
    // The last bytes in, and the report of a capture completed at the end handed to the module
    // (250 ms after the capture, then the command line).
    while (noise.busy()) r.run_for(10 * kMillisecond);
    r.gps.power_off();
    r.run_for(300 * kMillisecond);
    completion_kept();
    check_board(r);

    // Each report: the payload in a "radio tx" command to the module, and what reached the
    // ground station; both must be a capture's characters.
    auto known = [&](const std::string& payload, const char* where) {
        for (const auto& c : captures) {
            if (c == payload) return;
        }
        fail(&r, std::string(where) + " \"" + printable(payload) + "\", which no capture recorded");
    };
    const std::string& tx = r.radio_tx();
    for (auto p = tx.find("radio tx "); p != std::string::npos; p = tx.find("radio tx ", p + 1)) {
        std::string payload;
        std::size_t i = p + 9;
        for (; i + 1 < tx.size() && std::isxdigit(static_cast<unsigned char>(tx[i])) &&
               std::isxdigit(static_cast<unsigned char>(tx[i + 1]));
             i += 2) {
            payload.push_back(static_cast<char>(std::stoi(tx.substr(i, 2), nullptr, 16)));
        }
        if (i < tx.size()) known(payload, "the rover reported");  // a complete command line
    }
    for (const auto& packet : r.ground.packets()) {
        known(std::string(packet.payload.begin(), packet.payload.end()), "the ground received");
    }
    if (std::getenv("ROVER_FUZZ_VERBOSE")) {
        std::fprintf(stderr, "%s: %zu captures, %zu packets at the ground, %zu bytes to the module\n",
                     build.name().c_str(), captures.size(), r.ground.packets().size(), tx.size());
        for (const auto& c : captures) std::fprintf(stderr, "  capture \"%s\"\n", printable(c).c_str());
    }
    r.engine().handler_observer = nullptr;
    r.chip.bus.write_observer = nullptr;
    return 0;
}
