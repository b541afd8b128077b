// What a device on the virtual I2C bus offers the chip's I2C master. The master calls these
// at the simulated time each bus event ends; a device answers by 7-bit address.
#pragma once

#include <cstdint>

namespace sim {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // START or repeated START, then this device's address byte with the R/W bit: return
    // true to acknowledge.
    virtual bool address(bool read) = 0;
    // The master sent a data byte in a write transfer: return true to acknowledge.
    virtual bool write_byte(std::uint8_t byte) = 0;
    // The master clocks in one byte of a read transfer.
    virtual std::uint8_t read_byte() = 0;
    // The master's acknowledge of the byte just read (true = ACK, more bytes wanted).
    virtual void master_ack(bool /*ack*/) {}
    // STOP condition: the transaction is over.
    virtual void stop() {}
};

}  // namespace sim
