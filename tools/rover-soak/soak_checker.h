// The soak's oracle: fed what a soak saw (commands the radio module delivered, settled motions,
// servo frames, pins, position reports, the world it made: fixes, ranges, radio faults), each
// with its simulated time, it judges, all the way, what the rover must do:
//   - no motor ever has both its direction lines high;
//   - after a command that stops the motors, none runs until a command starts them again;
//   - every command the radio module delivered is obeyed: the motors, servo widths and pins
//     it sets show within kGrace, and its timed actions end when they must; a command that is
//     not obeyed is classified with its reason (a fault on the radio line as it was delivered,
//     or superseded before it could show), never passed over;
//   - the deploy drive turns away from an obstacle, drives where the way is clear and stops
//     without a range reading;
//   - every position report the ground station receives equals the capture of a position the
//     GPS receiver sent;
//   - the radio module is back in reception within kRecoveryBound of any fault.
// It knows no rover: the soak (soak.h) feeds it, and tests feed it made-up runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/motors.h"
#include "chip/time.h"

namespace soak {


using sim::Time;

// How long after its delivery a command's effect may take to show: the module's reception line
// (about 2.4 ms at 57600 baud), the firmware's echo of it on the console (about 5 ms), an
// obstacle check's message printed by a handler in between; with a wide margin.
inline constexpr Time kGrace = 100 * sim::kMillisecond;
// A servo width written now shows from the next frame (19.9808 ms).
inline constexpr Time kServoFrame = 19'980'800 * sim::kNanosecond;
// The deploy drive's obstacle check runs every 64.0256 ms (each prints the distance or that the
// range finder did not answer, and decides after its reading); a handler or a busy range
// finder may hold one back a little. The first check of a deploy drive comes once Timer 4's
// count, which a command may have stopped anywhere, next meets 2500: at most 65536 ticks of
// 25.6 us after the command.
inline constexpr Time kCheckPeriod = 64'025'600 * sim::kNanosecond;
inline constexpr Time kCheckLate = 70 * sim::kMillisecond;
inline constexpr Time kFirstCheckBound = 65536 * 25'600 * sim::kNanosecond + kGrace;
// A check's message (about 7 ms of console) may end after the motion it decided.
inline constexpr Time kCheckMessage = 10 * sim::kMillisecond;
// The range a check read: the range finder's state throughout this long before its message.
inline constexpr Time kCheckReading = 30 * sim::kMillisecond;
// Longest off stretch of a deploy drive on a clear way: the one-third pattern's 16 ms off
// period, or a period stretched to 60.43 ms by a late period-register write.
inline constexpr Time kDeployStall = 150 * sim::kMillisecond;
// The firmware's own time-outs, chained: the module's version line (3 s), a handshake of three
// answers (2 s each), a GPS capture (3.5 s), the report's 250 ms pause and time on air (under
// 4 s), its end (5 s), the receive command's answer (2 s) and a retry after "busy" (1 s).
inline constexpr Time kRecoveryBound = 30 * sim::kSecond;
// In flight mode with a fix and no fault, a report reaches the ground at least this often
// (one transmit and one 10.9 s receive window take under 20 s).
inline constexpr Time kReportBound = 60 * sim::kSecond;

// Timed actions of the firmware.
inline constexpr Time kTimedDrive = 1'536'025'600 * sim::kNanosecond;   // D1: 1.5360256 s
inline constexpr Time kServoMoveA5 = 742'425'600 * sim::kNanosecond;    // A5: 0.7424256 s
inline constexpr Time kServoMoveAD = 1'664'025'600 * sim::kNanosecond;  // AD: 1.6640256 s
// Servo widths in Timer 2 ticks of 0.8 us.
inline constexpr Time kWidthRest = 1872 * 800 * sim::kNanosecond;  // 1.4976 ms
inline constexpr Time kWidthLow = 1807 * 800 * sim::kNanosecond;   // 1.4456 ms
inline constexpr Time kWidthHigh = 1935 * 800 * sim::kNanosecond;  // 1.548 ms

// The position payload the firmware captures from a GGA sentence with this fix: latitude,
// hemisphere, longitude, hemisphere (and, where the build captures it, the altitude), cut to
// the payload length and padded with zero bytes.
std::vector<std::uint8_t> expected_payload(const std::string& latitude, char north_south, const std::string& longitude,
                                           char east_west, const std::string& altitude, int payload_length,
                                           bool captures_altitude);

// The oracle. It is fed what the soak saw, each with its simulated time, in any order within
// one pause; settle() then takes every observation up to a time in time order. Tests feed it
// made-up observations.
class Checker {
public:
    struct Outcomes {
        std::int64_t delivered = 0;
        std::int64_t obeyed = 0;
        std::int64_t reports = 0;
        std::map<std::string, std::int64_t> not_obeyed;  // delivered, not obeyed: why
        std::vector<std::string> not_obeyed_commands;     // which (the first kKeptViolations)
        std::map<std::string, std::int64_t> notes;       // outcomes worth counting
        std::int64_t violation_count = 0;
        std::vector<std::string> violations;  // the first kKeptViolations, with their times
    };
    static constexpr std::size_t kKeptViolations = 50;

    // What the range finder lets the firmware read.
    enum class Range { Clear, Obstacle, NoReading };

    explicit Checker(int payload_length);

    // Observations.
    void delivered(Time t, const std::vector<std::uint8_t>& payload);
    void motion(Time t, sim::Motion m);                  // a settled motion begins
    void servo_frame(Time rise, Time width);             // one servo pulse
    void pin(Time t, const std::string& name, bool high);  // RE0, RE1
    void report(Time t, const std::vector<std::uint8_t>& payload);
    // The GPS receiver's position from now on (its captured payload), or none (no fix, off).
    void gps(Time t, std::optional<std::vector<std::uint8_t>> payload);
    void range(Time t, Range r);
    // The deploy drive's obstacle check has decided (its console message ends now).
    void obstacle_check(Time t);
    // A fault on the radio or its line, from `t` to `end` (== t for a moment's noise).
    void radio_fault(Time t, Time end, const std::string& kind);
    // The radio module is (or is not) receiving, sampled at `t`.
    void listening(Time t, bool receiving);
    // Seen by the soak itself, as it happens (both lines of a motor high, a chip fault).
    void violation(Time t, const std::string& what);

    // Takes every observation up to `until`, in time order, and runs the checks due by then.
    void settle(Time until);
    // The end of the soak at `end`: settles and closes the last command's checks.
    void finish(Time end);

    const Outcomes& outcomes() const { return outcomes_; }

private:
    enum class Motors { Stop, TimedDrive, Deploy };
    enum class Servo { Rest, Low, HighThenRest, Flight };
    // What the last acting command asks of the rover from its delivery on.
    struct Window {
        int id = 0;
        Time start = 0;
        std::string command;
        Motors motors = Motors::Stop;
        Servo servo = Servo::Rest;
        Time servo_high_for = 0;
        int checks = 0;
        std::vector<std::string> failures;
        std::string first_miss;  // the first failure, without the command
        Time last_forward = -1;  // deploy drive: the latest forward motion began here
        Time last_check = -1;    // deploy drive: the latest obstacle check decided here
        bool saw_left = false;   // deploy drive: it turned
        bool saw_low = false, saw_rest = false;  // servo widths seen after the grace time
    };
    struct Observation {
        Time t;
        int order;  // among equal times: world changes, then deliveries, then what the rover did
        std::uint64_t seq;
        std::function<void()> apply;
    };
    struct Due {
        Time at;
        std::uint64_t seq;
        int window;
        std::function<void()> check;
    };

    void add(Time t, int order, std::function<void()> apply);
    void run_due(Time until);
    void at(Time t, std::function<void()> check);  // for the current window
    void open_window(Time t, const std::string& command);
    void close_window(Time end);
    // Why a delivered command was not obeyed: the reason counted, and the short tag its listing
    // carries ("superseded", "at a fault", "out of step").
    struct Miss {
        const char* tag;
        std::string why;
    };
    void not_obeyed(const Miss& miss);  // the open command's, counted and kept
    void fail(Time t, const std::string& what);
    void violate(Time t, const std::string& what);
    // Motions the current window allows at `t`; none: any.
    std::optional<std::set<sim::Motion>> allowed_motions(Time t) const;
    std::optional<std::set<Time>> allowed_widths(Time rise) const;
    // The range finder's state throughout [from, to], if it held one.
    std::optional<Range> range_throughout(Time from, Time to) const;
    void check_motion_now(Time t, const char* when);
    // In flight mode: a report at least every kReportBound while a fix holds and no fault comes.
    void schedule_report_watch(Time when);
    // Why a command delivered at `t` may not have been obeyed: a radio fault then, or one just
    // before; none when there was none.
    std::optional<Miss> fault_near(Time t) const;

    int payload_length_;
    Outcomes outcomes_;
    std::vector<Observation> pending_;
    std::vector<Due> due_;
    std::uint64_t seq_ = 0;
    Time settled_ = 0;

    Window window_;
    int next_window_ = 1;
    sim::Motion motion_ = sim::Motion::Off;
    std::map<std::string, bool> pins_;
    std::map<std::string, Time> pin_wanted_;  // pins a command set high: since when
    struct RangeSpan {
        Time from;
        Range range;
    };
    std::vector<RangeSpan> ranges_{{0, Range::Clear}};
    struct FixSpan {
        Time from;
        Time to;  // kNever while in force
        std::optional<std::vector<std::uint8_t>> payload;
    };
    std::vector<FixSpan> fixes_;
    struct FaultSpan {
        Time from, to;
    };
    std::vector<FaultSpan> faults_;
    Time fix_since_ = -1;       // the fix in force began here (-1: none)
    Time last_fault_end_ = 0;   // the latest end of a radio fault
    Time last_heard_ = 0;       // the radio module was last seen receiving here
    bool recovery_reported_ = false;
    Time last_report_ = 0;
};

}  // namespace soak
