// One rover on the bench: the virtual chip, the board around it, a CPU front-end running one
// firmware build from power-up, and the traces a test or rover-sim reads (console bytes,
// radio bytes, timeline). Every Rover is a fresh power-up. The world knows the front-end only
// as an Engine; the caller chooses it (engines/engine_factory.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "board/accelerometer.h"
#include "board/altimeter.h"
#include "board/ble_module.h"
#include "board/gps_receiver.h"
#include "board/ground_station.h"
#include "board/lidar.h"
#include "board/motors.h"
#include "board/radio_module.h"
#include "board/serial_mux.h"
#include "board/servo.h"
#include "board/timeline.h"
#include "chip/chip.h"
#include "console_reports.h"
#include "firmware_build.h"
#include "cpu/engine.h"

namespace sim {

// Builds a rover's CPU front-end: a fresh power-up of `build` against `chip`. Called once,
// by the Rover's constructor, once the board is wired; may throw std::runtime_error.
using EngineMaker = std::function<std::unique_ptr<Engine>(Chip& chip, const FirmwareBuild& build)>;

class Rover {
public:
    explicit Rover(const EngineMaker& make_engine, FirmwareBuild build = {});
    ~Rover();
    Rover(const Rover&) = delete;
    Rover& operator=(const Rover&) = delete;

    const FirmwareBuild& build() const { return build_; }
    Time now() const { return chip.now(); }
    // Runs to simulated time `t`; a console line still open then is entered in the timeline
    // as it stands.
    void run_until(Time t);
    void run_for(Time dt) { run_until(chip.now() + dt); }
    // Runs to `t` as a pause in a longer run: an open console line stays open.
    void run_slice_until(Time t) { engine_->run_until(t); }
    Engine& engine() { return *engine_; }
    const Engine& engine() const { return *engine_; }

    // Firmware globals by name, for tests.
    template <typename T>
    T global(const std::string& symbol) {
        T value{};
        if (!engine_->read_global(symbol, &value, sizeof value)) throw std::runtime_error("no firmware global " + symbol);
        return value;
    }
    std::vector<std::uint8_t> global_bytes(const std::string& symbol, std::size_t size);

    Chip chip;
    Timeline timeline;

    // The board around the chip. The air carries the rover's radio module, the ground
    // station, and any other radio a caller puts on it (LoraAir::join).
    LoraAir air;
    RadioModule radio{chip.sched, timeline};
    GroundStation ground{chip.sched, air, radio, timeline};
    GpsReceiver gps{chip.sched, timeline};
    BleModule ble1{chip.sched, timeline, 1};
    BleModule ble2{chip.sched, timeline, 2};
    BleModule ble3{chip.sched, timeline, 3};
    SerialMux mux{chip.sched, chip.ports, chip.uart6, timeline};
    Lidar lidar{chip.sched};
    Accelerometer accelerometer{chip.sched};
    Altimeter altimeter{chip.sched};
    Motors motors{chip.ports, chip.sched, &timeline};
    Servo servo{chip.ports, chip.sched, &timeline};

    // The core's exceptions and resets since power-up (each also a "cpu" line in the
    // timeline): how many, and the first of each, for the summary.
    struct CoreRecord {
        std::uint64_t exceptions = 0, resets = 0;
        std::optional<CoreEvent> first_exception, first_reset;
    };
    const CoreRecord& core_record() const { return core_record_; }

    // Exact byte streams the rover sent: UART1 (console) and UART2 (radio module), since the
    // last take.
    const std::string& console() const { return console_; }
    const std::string& radio_tx() const { return radio_tx_; }
    // The bytes sent since the last take, forgotten here: a long run's reader writes them out
    // as it goes, so memory stays flat.
    std::string take_console() { return std::exchange(console_, {}); }
    std::string take_radio_tx() { return std::exchange(radio_tx_, {}); }
    // What the devices keep for tests to read back (servo frames, the motors' history, the I2C
    // trace), forgotten: a long run's reader that does not read them keeps memory flat.
    void forget_device_records() {
        servo.forget_frames();
        motors.forget_history();
        chip.i2c4.clear_trace();
    }

    // Every timeline entry still to come carries this time or a later one, but for the console
    // line still open: a settled motion is entered Motors::kSettleTime after it began, stamped
    // with its start; the servo's summary (if asked for) enters its lines once the frames after
    // them are known; every other device enters what it sees as it happens.
    Time timeline_settled_until() const {
        Time settled = chip.now() - Motors::kSettleTime;
        if (auto servo_since = servo.report_undecided_since()) settled = std::min(settled, *servo_since - 1);
        return settled;
    }
    // The console line still open, if one is: the time of its last byte so far. It is entered
    // when its end comes, when it has been quiet for kConsoleQuiet (the firmware echoes a GPS
    // sentence up to its capture and goes on with something else) or when the run stops,
    // stamped with its last byte: this time or later. The split depends on the bytes' times
    // alone, so a batch and a live run of the same scenario give the same console lines.
    std::optional<Time> open_console_line() const {
        return console_line_.empty() ? std::nullopt : std::optional<Time>(console_line_time_);
    }
    static constexpr Time kConsoleQuiet = 50 * kMillisecond;
    // The firmware's reports (world/console_reports.h) in the console lines entered since the
    // last forget, in the order the lines were entered, each stamped as its line.
    const std::vector<ConsoleReport>& console_reports() const { return console_reports_; }
    // A long run's reader that has taken them forgets them, so memory stays flat.
    void forget_console_reports() { console_reports_.clear(); }
    // Enters the open console line now if it has been quiet for kConsoleQuiet (at a pause of
    // a run, so a reader sees it without waiting for the next byte).
    void close_quiet_console_line();

private:
    void console_byte(std::uint8_t byte);
    void flush_console_line();

    FirmwareBuild build_;
    std::unique_ptr<Engine> engine_;
    std::string console_;
    std::string console_line_;
    Time console_line_time_ = 0;  // when the line's last byte left UART1
    std::vector<ConsoleReport> console_reports_;
    std::string radio_tx_;
    CoreRecord core_record_;
};

}  // namespace sim
