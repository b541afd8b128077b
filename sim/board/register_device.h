// What register-mapped I2C devices share: the first byte of a write transfer sets the
// register pointer, further bytes write registers, a read transfer returns registers, and the
// pointer steps after each byte as the device's own map says. An absent device acknowledges
// nothing, and a read from it gives 0xFF, as a released bus does. Called by the chip's I2C
// master at the simulated end of each bus event.
#pragma once

#include <cstdint>

#include "chip/i2c_device.h"

namespace sim {

class RegisterDevice : public I2cDevice {
public:
    void set_present(bool present) { present_ = present; }
    bool present() const { return present_; }

    bool address(bool read) final;
    bool write_byte(std::uint8_t byte) final;
    std::uint8_t read_byte() final;
    void stop() final { mode_ = Mode::Idle; }

protected:
    // The pointer a write transfer's first byte sets.
    virtual std::uint8_t pointer_from(std::uint8_t byte) const { return byte; }
    // The register a pointer value designates.
    virtual std::uint8_t register_at(std::uint8_t pointer) const { return pointer; }
    // The pointer after a byte has been read or written at `pointer`.
    virtual std::uint8_t next_pointer(std::uint8_t pointer) const = 0;
    virtual std::uint8_t read_register(std::uint8_t reg) = 0;
    virtual void write_register(std::uint8_t reg, std::uint8_t value) = 0;

private:
    enum class Mode { Idle, Write, Read };
    std::uint8_t pointer_ = 0;
    Mode mode_ = Mode::Idle;
    bool pointer_expected_ = false;
    bool present_ = true;
};

}  // namespace sim
