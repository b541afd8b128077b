// Value-change dump (IEEE 1364 VCD, as GTKWave, PulseView and sigrok-cli open it) of the
// rover's lines: the motor, multiplexer, output and servo pins, each named by what it does and
// its pin (motor_A_forward_RE6); the serial lines U1TX (console), U2TX and U2RX (radio
// module), U6RX (the multiplexer's output) and U6TX (towards the GPS receiver), bit by bit as
// 8N1 frames at their real rates; and the I2C bus SCL4/SDA4 with its start, stop, data and
// acknowledge bits. Pins show their real level: 'z' while nothing drives them (an input, as
// every pin is at reset), 'x' while an output is driven from a latch bit never written; a
// UART's transmit pin is the port's while its transmitter is off (U2TX, U6TX), the UART's
// (idle high, its frames) while it is on. Signals are
// grouped in scopes under `rover` (rover.motors, rover.console, rover.i2c, ...); every name is
// unique on its own, as sigrok-cli names its channels by the bare name. The timescale is
// 1 ps (every edge at its exact simulated time), 1 ns or 1 us (times rounded to the nearest
// unit; a pulse shorter than one unit may vanish).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/i2c.h"
#include "chip/ports.h"
#include "chip/scheduler.h"
#include "chip/serial_frame.h"

namespace sim {

class Rover;
class SerialLine;
class SerialMux;
class Uart;

enum class VcdTimescale { Picosecond, Nanosecond, Microsecond };
// "1ps", "1ns", "1us".
std::optional<VcdTimescale> vcd_timescale_named(const std::string& name);
const char* vcd_timescale_name(VcdTimescale ts);
// One unit of the timescale, in ps.
Time vcd_timescale_unit(VcdTimescale ts);

struct PinName {
    Port port;
    int bit;
    // What the pin does (motor_A_forward); empty: the signal is named by its pin alone.
    std::string function = {};
    // The scope below `rover` the signal is listed in.
    std::string scope = "pins";
    std::string pin() const { return std::string("R") + port_letter(port) + std::to_string(bit); }
    std::string name() const { return function.empty() ? pin() : function + "_" + pin(); }
};

class VcdRecorder {
public:
    // One traced signal: its scope below `rover` and its name.
    struct Signal {
        std::string scope;
        std::string name;
    };

    // The rover's traced pins: motor lines, the outputs RE0, RE1, RF1, multiplexer lines and
    // the servo pulse.
    static std::vector<PinName> rover_pins();

    // Pins only: their levels now, then every change Ports reports.
    VcdRecorder(Ports& ports, const Scheduler& sched, std::vector<PinName> pins,
                VcdTimescale timescale = VcdTimescale::Picosecond);
    // Everything of the rover: its pins, U1TX, U2TX, U2RX, U6RX, U6TX, SCL4 and SDA4.
    explicit VcdRecorder(Rover& rover, VcdTimescale timescale = VcdTimescale::Picosecond);
    ~VcdRecorder();
    VcdRecorder(const VcdRecorder&) = delete;
    VcdRecorder& operator=(const VcdRecorder&) = delete;

    // Further signals, added before the header is written. A serial line idles high; a UART
    // with a transmit pin shows the pin's level from the port while its transmitter is off.
    void watch_uart_tx(Uart& uart, const std::string& scope, const std::string& name,
                       std::optional<PinId> pin = std::nullopt);
    void watch_line(SerialLine& line, const std::string& scope, const std::string& name);
    // UART6's receive pin behind the multiplexer: at each moment the line of the device
    // connected (idle high while none is). `lines` in the order of SerialMux::Device.
    void watch_mux_output(SerialMux& mux, const std::array<SerialLine*, 4>& lines, const std::string& scope,
                          const std::string& name);
    // The bus lines, both idle high. Each event's bits are drawn at its end (a byte read is
    // known only then), between the times it began and ended: a bit cell of one bus clock
    // period T holds SDA's change T/4 in, SCL's rise at T/2 and its fall at the cell's end.
    void watch_i2c(I2cMaster& i2c, const std::string& scope, const std::string& scl, const std::string& sda);

    const std::vector<Signal>& signals() const { return signals_; }
    VcdTimescale timescale() const { return timescale_; }

    // The whole dump of the run up to `end` (of a recorder whose changes were not written out).
    void write(std::ostream& out, Time end);
    // The same dump written as the run goes, so a long run's changes do not pile up: the
    // header and the levels at the start, then each time the changes so far (forgotten once
    // written), then the end. A change is written once nothing earlier can still come: the
    // frame bits still ahead on a serial line, and everything since an I2C event in progress
    // began, wait for a later call.
    void write_header(std::ostream& out);
    void write_changes(std::ostream& out);
    void write_end(std::ostream& out, Time end);
    // Changes recorded and not yet written out.
    std::size_t changes() const { return changes_.size(); }

private:
    struct Change {
        Time time;
        int signal;
        char level;  // '0', '1', 'x', 'z'
    };
    struct MuxOutput {
        int signal = -1;
        std::array<std::optional<SerialFrame>, 4> frames{};  // each device's last frame
        std::optional<int> connected;
    };
    int add_signal(const std::string& scope, const std::string& name, char level);
    int add_signal(const std::string& scope, const std::string& name, bool level) = delete;
    void change(Time t, int signal, char level);
    void change(Time t, int signal, bool level) { change(t, signal, level ? '1' : '0'); }
    void pins_changed(Port port, std::uint32_t changed);
    // The frame's bits from `from` on (the level of the bit under way at `from` included).
    void draw_frame(int signal, const SerialFrame& frame, Time from);
    // The line stops at `t`: its changes from then on are dropped, and it shows `level`.
    void cut(int signal, Time t, char level);
    void cut(int signal, Time t, bool level) = delete;
    void mux_frame(int device, const SerialFrame& frame);
    void mux_cut(int device, Time t);
    void mux_routed(std::optional<int> device);
    void i2c_event(int scl, int sda, const I2cMaster::TraceEntry& event, Time began);
    // Writes, in time order, the changes up to `last_time` whose time stamp comes before
    // `stamp_limit`.
    void write_until(std::ostream& out, Time last_time, Time stamp_limit);
    // A time in timescale units, rounded to the nearest.
    Time stamp(Time t) const { return (t + unit_ / 2) / unit_; }

    Ports& ports_;
    const Scheduler& sched_;
    VcdTimescale timescale_;
    Time unit_;
    std::vector<PinName> pins_;
    std::vector<Signal> signals_;
    std::vector<char> initial_;
    std::vector<char> tail_;     // each signal's level after its last recorded change
    std::vector<char> written_;  // each signal's level as written out so far
    std::vector<Change> changes_;
    bool header_written_ = false;
    Time written_stamp_ = 0;  // the last time stamp written, in timescale units

    // UART transmit pins traced: the pin and its signal.
    struct TxPin {
        PinId pin;
        int signal;
    };
    std::vector<TxPin> tx_pins_;

    // What the recorder watches, unhooked when it goes.
    std::vector<Uart*> uarts_;
    std::vector<SerialLine*> lines_;
    SerialMux* mux_ = nullptr;
    MuxOutput mux_output_;
    I2cMaster* i2c_ = nullptr;
};

}  // namespace sim
