// The GPS receiver of the rover: NMEA 0183 at 9600 baud 8N1 towards the serial multiplexer.
// Once a second it sends a burst RMC, VTG, GGA, GSA, GSV (three lines, or one without a fix),
// GLL. Scenarios and tests set its fix, clock, talker and power; runs in scheduler callbacks.
//
// Its receive line is the chip's U6TX pin. The receiver's interface facts say nothing of its
// input, and the firmware never sends to it: the model hears the line (bytes of frames, and
// breaks: the line low for longer than a character while powered) and records what it heard,
// acting on none of it. The line's undefined levels are chip faults (Ports).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/nmea.h"
#include "board/serial_break.h"
#include "board/serial_line.h"
#include "board/timeline.h"
#include "chip/scheduler.h"

namespace sim {

class GpsReceiver {
public:
    static constexpr int kBaud = 9600;
    static constexpr Time kFirstBurstDelay = 1 * kSecond;  // power on to the first burst
    static constexpr Time kBurstPeriod = 1 * kSecond;

    // Powered on at construction (first burst kFirstBurstDelay later), talker "GP", with the
    // fix 5129.3051 N 00007.6543 W, 41.7 m; the clock reads 2023-05-12 09:30:15.000 at
    // simulated time kFirstBurstDelay. Timeline source "gps": one entry per line sent (the line
    // without CR LF, stamped when its LF has been sent), and one per power change.
    GpsReceiver(Scheduler& sched, Timeline& timeline);
    GpsReceiver(const GpsReceiver&) = delete;
    GpsReceiver& operator=(const GpsReceiver&) = delete;
    ~GpsReceiver();

    // Where the bytes go (the multiplexer's input); called as each stop bit ends.
    void set_sink(ByteSink sink) { line_.set_sink(std::move(sink)); }
    // Its transmit line, for a watcher of the wire.
    SerialLine& line() { return line_; }

    // Power on starts the once-a-second bursts kFirstBurstDelay from now; already on, nothing
    // changes. Power off silences the receiver at once: the byte on the wire and everything
    // queued are lost.
    void power_on();
    void power_off();
    bool powered() const { return powered_; }

    // "GP" (GPS only) or "GN" (several constellations). GSV keeps "GP": satellites in view
    // are listed per constellation. Takes effect from the next burst.
    void set_talker(std::string talker) { talker_ = std::move(talker); }
    const std::string& talker() const { return talker_; }

    // Position fix used from the next burst: latitude ddmm.mmmm, longitude dddmm.mmmm and
    // altitude above mean sea level in metres, written into the sentences as given.
    void set_fix(std::string latitude, char north_south, std::string longitude, char east_west,
                 std::string altitude_m);
    // Altitude formatted with one decimal ("41.7").
    void set_fix(std::string latitude, char north_south, std::string longitude, char east_west,
                 double altitude_m);
    // No fix: empty position fields. with_time false: time fields empty as well
    // ("$GPGGA,,,,,,0,00,99.99,,,,,,"); true: the UTC time filled ("$GPGGA,093015.000,,,,,0,0,,,M,,M,,").
    void set_no_fix(bool with_time);
    bool has_fix() const { return fix_; }

    // The receiver's clock reads `utc` at simulated time `at` and runs with simulated time.
    // Each burst carries the clock's reading at the moment the burst starts.
    void set_utc(const nmea::UtcDateTime& utc, Time at);
    nmea::UtcDateTime utc_at(Time t) const;

    // Sends `text` + CR LF as it is (no checksum added), behind whatever is queued. Nothing
    // while powered off.
    void send_raw_line(std::string text);

    // Its receive line is low now, or not (the world follows the U6TX pin); a low lasting a
    // character is a break, entered in the timeline ("gps: break on its receive line ...").
    void host_line(bool low) { rx_break_.line(low); }
    // One byte from the chip's UART6 (its stop bit just ended): heard while powered, no more.
    void from_host(std::uint8_t) {
        if (powered_) ++bytes_heard_;
    }
    std::uint64_t bytes_heard() const { return bytes_heard_; }
    std::uint64_t breaks_heard() const { return rx_break_.breaks(); }

    // Start of the next burst; kNever while powered off.
    Time next_burst_time() const;
    std::uint64_t bytes_sent() const { return line_.bytes_sent(); }

private:
    void burst();
    void send_line(std::string line);
    std::vector<std::vector<std::string>> burst_fields(const nmea::UtcDateTime& utc) const;

    Scheduler& sched_;
    Timeline& timeline_;
    SerialLine line_;
    BreakDetector rx_break_;
    std::uint64_t bytes_heard_ = 0;
    bool powered_ = false;
    Scheduler::Id burst_event_ = 0;
    Time next_burst_ = kNever;
    std::string talker_ = "GP";
    bool fix_ = true;
    bool no_fix_time_ = false;
    std::string latitude_ = "5129.3051";
    char north_south_ = 'N';
    std::string longitude_ = "00007.6543";
    char east_west_ = 'W';
    std::string altitude_ = "41.7";
    std::int64_t clock_ms_;        // clock reading, ms since 1970, at clock_ref_
    Time clock_ref_ = kFirstBurstDelay;
};

}  // namespace sim
