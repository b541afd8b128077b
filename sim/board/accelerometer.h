// Model of the accelerometer of the inertial sensor on the I2C bus (7-bit address 0x6B).
// Called by the chip's I2C master at the simulated end of each bus event; samples are taken
// on the scheduler at the output data rate set in register 0x20.
#pragma once

#include <array>
#include <cstdint>

#include "board/register_device.h"
#include "chip/scheduler.h"

namespace sim {

class Accelerometer : public RegisterDevice {
public:
    static constexpr std::uint8_t kAddress = 0x6B;

    static constexpr std::uint8_t kRegWhoAmI = 0x0F;
    static constexpr std::uint8_t kRegAxisEnable = 0x1F;  // bits 5..3: Z, Y, X on
    static constexpr std::uint8_t kRegRate = 0x20;        // bits 7..5: output data rate
    static constexpr std::uint8_t kRegStatus = 0x27;      // bit 0: new sample ready
    static constexpr std::uint8_t kRegSample = 0x28;      // X high, X low, Y high, Y low, Z high, Z low
    static constexpr int kSampleBytes = 6;

    static constexpr std::uint8_t kWhoAmI = 0x68;
    static constexpr std::uint8_t kAxisEnableReset = 0x38;
    static constexpr std::uint8_t kStatusReady = 0x01;

    // Sample words: bit 15 sign, bits 14..0 magnitude, 32767 = kFullScale g.
    static constexpr double kFullScale = 2.0;
    static constexpr std::uint16_t kMagnitudeMax = 0x7FFF;
    static constexpr std::uint16_t kSignBit = 0x8000;

    explicit Accelerometer(Scheduler& sched);
    ~Accelerometer() override;
    Accelerometer(const Accelerometer&) = delete;
    Accelerometer& operator=(const Accelerometer&) = delete;

    // Acceleration in g along each axis for the samples taken from now on; beyond ±2 g the
    // magnitude saturates. A negative zero gives the word 0x8000.
    void set_acceleration(double x, double y, double z);
    // The three sample words exactly as the device will present them.
    void set_raw(std::uint16_t x, std::uint16_t y, std::uint16_t z);
    static std::uint16_t encode(double g);

    // Faults: an absent device acknowledges nothing; one never ready keeps status bit 0 low.
    void set_never_ready(bool never) { never_ready_ = never; }

    // Time between samples at the rate now configured; kNever when powered down.
    Time sample_period() const;
    int samples_taken() const { return samples_; }

private:
    // The pointer has seven bits and steps on after every byte (auto-increment).
    std::uint8_t pointer_from(std::uint8_t byte) const override { return byte & 0x7F; }
    std::uint8_t next_pointer(std::uint8_t pointer) const override { return (pointer + 1) & 0x7F; }
    std::uint8_t read_register(std::uint8_t reg) override;
    void write_register(std::uint8_t reg, std::uint8_t value) override;
    void reschedule();
    void take_sample();

    Scheduler& sched_;
    std::array<std::uint8_t, 0x80> regs_{};
    std::array<std::uint16_t, 3> input_{};
    bool never_ready_ = false;
    bool ready_ = false;
    Scheduler::Id sample_event_ = 0;
    int samples_ = 0;
};

}  // namespace sim
