// Model of the barometric altimeter on the I2C bus (MPL3115A2 register map, 7-bit address
// 0x60). Called by the chip's I2C master at the simulated end of each bus event; conversions
// run on the scheduler at the oversampling ratio's sample time.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "board/register_device.h"
#include "chip/scheduler.h"

namespace sim {

class Altimeter : public RegisterDevice {
public:
    static constexpr std::uint8_t kAddress = 0x60;

    static constexpr std::uint8_t kRegStatus = 0x00;  // mirrors DR_STATUS
    static constexpr std::uint8_t kRegOutPMsb = 0x01;
    static constexpr std::uint8_t kRegOutPCsb = 0x02;
    static constexpr std::uint8_t kRegOutPLsb = 0x03;
    static constexpr std::uint8_t kRegOutTMsb = 0x04;
    static constexpr std::uint8_t kRegOutTLsb = 0x05;
    static constexpr std::uint8_t kRegDrStatus = 0x06;
    static constexpr std::uint8_t kRegWhoAmI = 0x0C;
    static constexpr std::uint8_t kRegFSetup = 0x0F;
    static constexpr std::uint8_t kRegSysmod = 0x11;
    static constexpr std::uint8_t kRegPtDataCfg = 0x13;
    static constexpr std::uint8_t kRegBarInMsb = 0x14;
    static constexpr std::uint8_t kRegBarInLsb = 0x15;
    static constexpr std::uint8_t kRegCtrl1 = 0x26;
    static constexpr std::uint8_t kRegLast = 0x2D;

    static constexpr std::uint8_t kWhoAmI = 0xC4;

    // DR_STATUS bits.
    static constexpr std::uint8_t kTdr = 0x02;
    static constexpr std::uint8_t kPdr = 0x04;
    static constexpr std::uint8_t kPtdr = 0x08;
    static constexpr std::uint8_t kTow = 0x20;
    static constexpr std::uint8_t kPow = 0x40;
    static constexpr std::uint8_t kPtow = 0x80;

    // CTRL_REG1 bits.
    static constexpr std::uint8_t kSbyb = 0x01;
    static constexpr std::uint8_t kOst = 0x02;
    static constexpr std::uint8_t kRst = 0x04;
    static constexpr std::uint8_t kAlt = 0x80;

    // For set_refuse_writes: the register refuses every write from now on.
    static constexpr int kForever = -1;

    explicit Altimeter(Scheduler& sched);
    ~Altimeter() override;
    Altimeter(const Altimeter&) = delete;
    Altimeter& operator=(const Altimeter&) = delete;

    // What the next conversions measure: altitude in metres (altimeter mode), pressure in
    // pascals (barometer mode), temperature in degrees Celsius.
    void set_altitude(double metres) { altitude_ = metres; }
    void set_pressure(double pascals) { pressure_ = pascals; }
    void set_temperature(double celsius) { temperature_ = celsius; }

    // Altitude as the three OUT_P bytes present it: signed Q16.4 metres in the top 20 bits,
    // saturating at -32768 and 32767.9375 m.
    static std::array<std::uint8_t, 3> encode_altitude(double metres);
    // Pressure as unsigned Q18.2 pascals in the top 20 bits.
    static std::array<std::uint8_t, 3> encode_pressure(double pascals);

    // Faults: the next `count` writes to `reg` are ignored (kForever: all of them, 0: none
    // again); an absent device acknowledges nothing.
    void set_refuse_writes(std::uint8_t reg, int count);
    int writes_refused() const { return refused_; }

    // Time of one conversion at the oversampling ratio now configured.
    Time sample_time() const;
    bool active() const;
    int samples_taken() const { return samples_; }
    std::uint8_t peek_register(std::uint8_t reg) const { return reg <= kRegLast ? regs_[reg] : 0; }

private:
    std::uint8_t next_pointer(std::uint8_t pointer) const override { return next_register(pointer); }
    std::uint8_t read_register(std::uint8_t reg) override;
    void write_register(std::uint8_t reg, std::uint8_t value) override;
    void write_ctrl1(std::uint8_t value);
    static std::uint8_t next_register(std::uint8_t reg);
    void reset();
    void schedule_conversion();
    void convert();

    Scheduler& sched_;
    std::array<std::uint8_t, kRegLast + 1> regs_{};
    std::map<std::uint8_t, int> refuse_;
    double altitude_ = 0.0;
    double pressure_ = 101'325.0;
    double temperature_ = 20.0;
    Scheduler::Id conversion_ = 0;
    int samples_ = 0;
    int refused_ = 0;
};

}  // namespace sim
