// Model of the laser range finder on the I2C bus (LIDAR-Lite register map, 7-bit address
// 0x62). Called by the chip's I2C master at the simulated end of each bus event; a measurement
// runs on the scheduler and ends with the distance set by the scenario at that moment.
#pragma once

#include <array>
#include <cstdint>

#include "board/timeline.h"
#include "board/register_device.h"
#include "chip/scheduler.h"

namespace sim {

class Lidar : public RegisterDevice {
public:
    static constexpr std::uint8_t kAddress = 0x62;

    static constexpr std::uint8_t kRegCommand = 0x00;
    static constexpr std::uint8_t kRegStatus = 0x01;
    static constexpr std::uint8_t kRegDistanceHigh = 0x0F;
    static constexpr std::uint8_t kRegDistanceLow = 0x10;
    static constexpr std::uint8_t kAutoIncrement = 0x80;  // pointer bit 7

    static constexpr std::uint8_t kCommandReset = 0x00;
    static constexpr std::uint8_t kCommandMeasure = 0x03;          // without bias correction
    static constexpr std::uint8_t kCommandMeasureCorrected = 0x04;  // with receiver bias correction

    static constexpr std::uint8_t kStatusBusy = 0x01;
    static constexpr std::uint8_t kStatusHealth = 0x20;  // reference and receiver working

    // Typical acquisition time (about 270 measurements a second) and reset time.
    static constexpr Time kMeasurementTime = 3'700 * kMicrosecond;
    static constexpr Time kResetTime = 22 * kMillisecond;

    explicit Lidar(Scheduler& sched);
    ~Lidar() override;
    Lidar(const Lidar&) = delete;
    Lidar& operator=(const Lidar&) = delete;

    // Distance in cm the next measurement ends with; clamped to 0..65535.
    void set_distance(int cm);
    int distance() const { return distance_; }
    void set_measurement_time(Time t) { measurement_time_ = t; }
    Time measurement_time() const { return measurement_time_; }

    // Faults: an absent device acknowledges nothing; a stuck one reports busy for ever.
    void set_stuck_busy(bool stuck) { stuck_busy_ = stuck; }

    // Optional "lidar" timeline entries, one per finished measurement (off by default: the
    // firmware measures every 64 ms).
    void trace_to(Timeline* timeline) { timeline_ = timeline; }

    bool busy() const { return busy_ || stuck_busy_; }
    int measurements_started() const { return started_; }
    int measurements_finished() const { return finished_; }

private:
    // Bit 7 of the pointer asks for auto-increment; without it the pointer stays.
    std::uint8_t register_at(std::uint8_t pointer) const override { return pointer & 0x7F; }
    std::uint8_t next_pointer(std::uint8_t pointer) const override;
    std::uint8_t read_register(std::uint8_t reg) override;
    void write_register(std::uint8_t reg, std::uint8_t value) override;
    void start_busy(Time duration, bool measuring);
    void finish();

    Scheduler& sched_;
    Timeline* timeline_ = nullptr;
    std::array<std::uint8_t, 0x80> regs_{};
    bool stuck_busy_ = false;
    bool busy_ = false;
    bool measuring_ = false;
    int distance_ = 0;
    Time measurement_time_ = kMeasurementTime;
    Scheduler::Id done_event_ = 0;
    int started_ = 0;
    int finished_ = 0;
};

}  // namespace sim
