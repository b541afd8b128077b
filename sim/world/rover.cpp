// Wiring of one rover on the bench.
#include "rover.h"

#include <stdexcept>

namespace sim {

Rover::Rover(const EngineMaker& make_engine, FirmwareBuild build) : build_(std::move(build)) {
    chip.uart1.on_transmit = [this](std::uint8_t b) { console_byte(b); };
    chip.uart2.on_transmit = [this](std::uint8_t b) {
        radio_tx_.push_back(static_cast<char>(b));
        // The module reads the frame at its own rate: a rover whose clocks are not what its
        // baud divisors assume (a wrong configuration word) hands it other bytes.
        radio.from_host(sample_frame(b, chip.uart2.baud(), RadioModule::kBaud).byte);
    };
    radio.set_sink([this](std::uint8_t b, double baud) { chip.uart2.receive(b, baud); });
    chip.uart6.on_transmit = [this](std::uint8_t b) { gps.from_host(b); };
    // The radio module and the GPS receiver hear their receive lines' levels: the UART's idle
    // level while its transmitter drives the pin, else the port's.
    chip.ports.listen(kU2TxPin.port, kU2TxPin.bit, "radio module");
    chip.ports.listen(kU6TxPin.port, kU6TxPin.bit, "GPS receiver");
    chip.ports.observe_levels([this](Port p, std::uint32_t changed) {
        auto hit = [&](PinId pin) { return p == pin.port && ((changed >> pin.bit) & 1u); };
        auto low = [&](PinId pin) { return chip.ports.level(pin.port, pin.bit) == Level::Low; };
        if (hit(kU2TxPin)) radio.host_line(low(kU2TxPin));
        if (hit(kU6TxPin)) gps.host_line(low(kU6TxPin));
    });
    air.join(radio);
    mux.connect(gps);
    mux.connect(ble1);
    mux.connect(ble2);
    mux.connect(ble3);
    chip.i2c4.attach(Lidar::kAddress, &lidar);
    chip.i2c4.attach(Accelerometer::kAddress, &accelerometer);
    chip.i2c4.attach(Altimeter::kAddress, &altimeter);
    engine_ = make_engine(chip, build_);
    if (!engine_) throw std::logic_error("the engine maker made no engine");
    engine_->core_observer = [this](const CoreEvent& e) {
        const bool exception = e.kind == CoreEvent::Kind::Exception;
        ++(exception ? core_record_.exceptions : core_record_.resets);
        auto& first = exception ? core_record_.first_exception : core_record_.first_reset;
        if (!first) first = e;
        timeline.add(e.time, "cpu", e.text);
    };
}

Rover::~Rover() = default;

void Rover::run_until(Time t) {
    engine_->run_until(t);
    flush_console_line();
}

std::vector<std::uint8_t> Rover::global_bytes(const std::string& symbol, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (!engine_->read_global(symbol, bytes.data(), size)) throw std::runtime_error("no firmware global " + symbol);
    return bytes;
}

void Rover::console_byte(std::uint8_t byte) {
    console_.push_back(static_cast<char>(byte));
    close_quiet_console_line();
    if (byte == '\n' || byte == '\r') {
        flush_console_line();
    } else {
        console_line_.push_back(static_cast<char>(byte));
        console_line_time_ = chip.now();
    }
}

void Rover::close_quiet_console_line() {
    if (!console_line_.empty() && chip.now() - console_line_time_ >= kConsoleQuiet) flush_console_line();
}

void Rover::flush_console_line() {
    if (console_line_.empty()) return;
    if (auto report = console_report(console_line_, console_line_time_)) console_reports_.push_back(*report);
    timeline.add(console_line_time_, "console", console_line_);
    console_line_.clear();
}

}  // namespace sim
