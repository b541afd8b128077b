// Model of the LoRa radio module (915 MHz variant) behind the chip's UART2: it takes the host's
// command lines, answers on its serial line at 57600 baud 8N1, listens and transmits on the air
// in simulated time. Runs in scheduler callbacks, in the world's forwarding of UART2 bytes and
// in the port observer that gives it the level of its receive line (the chip's U2TX pin).
//
// Breaks (from the module's interface facts): its UART takes the receive line held low for
// longer than one character (173.6 us at 57600 baud) as the start of automatic baud-rate
// detection, and measures the rate from the edges of the next character, which must be 0x55
// for the right rate. Any other character sets a wrong rate: the module understands nothing
// more until it is reset, or given a break and 0x55 again. The measuring character is no part
// of a command. What the module sends at a wrong rate is not among those facts: the model
// keeps sending at 57600 baud (it only ever answers what it understood, so a module at a wrong
// rate sends nothing but what was already under way: a reception, a transmission's end).
// A module booting does not listen; a line low when it starts listening is a break one
// character later. A line the chip drives from an undefined latch is a chip fault (Ports),
// and no break.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/lora_air.h"
#include "board/lora_airtime.h"
#include "board/serial_break.h"
#include "board/serial_line.h"
#include "board/timeline.h"
#include "chip/scheduler.h"

namespace sim {

// A packet on the air: when its preamble began, when its last symbol ended, and its bytes.
struct AirPacket {
    Time start = 0;
    Time end = 0;
    std::vector<std::uint8_t> payload;
};

// Timing: a command takes effect the moment its line feed arrives, and its first answer
// starts on the line then. A receive window of W symbols (W x symbol time) and the radio
// watchdog count from that moment; so does a transmission, whose "radio_tx_ok" starts exactly
// one time on air later. Answers queue behind each other, back to back.
class RadioModule {
public:
    static constexpr int kBaud = 57600;  // 8N1: a byte is 10 bit times
    // From reset to the version line (the module's own start-up).
    static constexpr Time kBootTime = 100 * kMillisecond;
    static constexpr std::string_view kVersionLine = "RoverLink 1.0.5 Nov 06 2018 10:45:27";
    // Idle LoRaWAN stack: the longest pause it grants, in ms.
    static constexpr std::string_view kMacPauseAnswer = "4294967245";
    static constexpr int kDefaultPower = 2;            // dBm, lowest of the 2..20 range
    static constexpr std::uint32_t kDefaultWatchdogMs = 15000;
    static constexpr std::size_t kMaxCommandLength = 600;  // "radio tx " + 510 digits fits
    static constexpr std::size_t kMaxPayload = 255;

    enum class State { booting, idle, receiving, transmitting };
    // The rate its UART receives at: its own, being measured after a break, or a wrong one.
    enum class RxRate { right, measuring, wrong };

    // Command lines and answers are recorded in `timeline` under `source`, the host named
    // `host` ("rover -> radio: mac pause"). Until the first boot() the module is taken to be
    // running already (its version line went out before anyone listened).
    RadioModule(Scheduler& sched, Timeline& timeline, std::string source = "radio", std::string host = "rover");
    ~RadioModule();
    RadioModule(const RadioModule&) = delete;
    RadioModule& operator=(const RadioModule&) = delete;

    // Where the answers go (the world connects the chip's UART2 receiver); called as each
    // stop bit ends.
    void set_sink(ByteSink sink) { out_.set_sink(std::move(sink)); }
    // Its transmit line, for a watcher of the wire.
    SerialLine& line() { return out_; }

    // Power-up or reset: everything in progress (answer bytes on the line included) is
    // dropped, settings return to their
    // power-up values, and after kBootTime the version line is sent. Bytes from the host are
    // ignored meanwhile.
    void boot();

    // One byte from the host, now (its stop bit just ended). The world forwards UART2's
    // transmitted bytes here.
    void from_host(std::uint8_t byte);

    // The host's transmit line is low now, or not (the world follows the U2TX pin). A low
    // lasting a character is a break (above); the bytes of frames come through from_host.
    void host_line(bool low) { rx_break_.line(low); }
    RxRate rx_rate() const { return rx_rate_; }
    // Bytes heard at a wrong rate since power-up: not understood.
    std::uint64_t bytes_not_understood() const { return not_understood_; }

    // Fault injection: a silent module hears no commands and sends no answers; a radio
    // operation already under way still runs to its end (its answer is not sent).
    void set_silent(bool silent);
    bool silent() const { return silent_; }

    // Fault injection: sends `text` + CR LF, after whatever is being sent, silent or not.
    void send_raw_line(std::string text);
    // Fault injection: sends `bytes` as they are (no line ending), after whatever is being
    // sent, at the module's baud rate: noise on the line towards the host.
    void send_raw_bytes(const std::vector<std::uint8_t>& bytes);

    // The air the module sends on and hears from (LoraAir::join); without one its packets
    // reach nobody. A packet cut short by the radio watchdog or a reset reaches nobody either.
    const LoraAir* air() const { return air_; }

    // A packet sent with `sender` settings begins on the air now. The module locks on to it
    // if it is receiving, not already locked, and its spreading factor and bandwidth match;
    // returns whether it did. Once locked, the end of a receive window waits for the packet.
    bool begin_reception(const LoraSettings& sender);
    // The packet begun above ends now: delivered as "radio_rx  <HEX>" if the module is still
    // locked on (no rxstop, watchdog or reset in between). Returns whether it was delivered:
    // a silent module leaves reception with the packet but writes no line.
    bool end_reception(const std::vector<std::uint8_t>& payload);
    // The packet begun above was cut short by its sender: the module unlocks, and a receive
    // window that ran out meanwhile ends now with "radio_err".
    void lose_reception();

    State state() const { return state_; }
    bool receiving() const { return state_ == State::receiving; }
    const LoraSettings& settings() const { return settings_; }
    int power() const { return power_; }
    std::uint32_t watchdog_ms() const { return watchdog_ms_; }

    // Answer bytes queued or on the line towards the host.
    std::size_t bytes_pending() const { return out_.bytes_pending(); }

    // Upper-case hex of `bytes`, two digits each, as in "radio tx" and "radio_rx".
    static std::string hex(const std::vector<std::uint8_t>& bytes);

private:
    friend class LoraAir;
    void execute(const std::string& line);
    void answer(std::string_view text);
    void queue_line(std::string_view text);
    void cancel_operation();
    void start_receive(std::uint32_t window_symbols);
    void start_transmit(std::vector<std::uint8_t> payload);
    void end_operation(std::string_view answer_text);
    void watchdog_expired();
    void on_break(Time fell);
    // The character after a break: the rate measured from it.
    void measure_rate(std::uint8_t byte);
    std::string radio_get(std::string_view what) const;
    Time now() const { return sched_.now(); }

    Scheduler& sched_;
    Timeline& timeline_;
    std::string source_, host_;
    LoraAir* air_ = nullptr;
    SerialLine out_;  // answers towards the host, back to back
    BreakDetector rx_break_;
    RxRate rx_rate_ = RxRate::right;
    std::uint64_t not_understood_ = 0;

    State state_ = State::idle;
    bool silent_ = false;
    LoraSettings settings_;
    int power_ = kDefaultPower;
    std::uint32_t watchdog_ms_ = kDefaultWatchdogMs;

    std::string line_;
    bool line_too_long_ = false;

    // Receive: a packet locked on, the window's end, the radio watchdog.
    bool locked_ = false;
    bool window_over_ = false;  // the window ran out while locked on
    Scheduler::Id window_event_ = 0;
    Scheduler::Id watchdog_event_ = 0;
    // Transmit: the packet on the air and the event at its end.
    AirPacket tx_packet_;
    LoraAir::Receivers tx_receivers_;
    Scheduler::Id tx_event_ = 0;
    Scheduler::Id boot_event_ = 0;
};

}  // namespace sim
