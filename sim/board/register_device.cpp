// Transfer logic of register-mapped I2C devices.
#include "register_device.h"

namespace sim {

// Turns each addressed transfer into register accesses: address() fixes the direction, and one
// stored pointer, kept from transfer to transfer, lets a write that only sets it choose where the
// next read starts.
bool RegisterDevice::address(bool read) {
    if (!present_) {
        mode_ = Mode::Idle;
        return false;
    }
    mode_ = read ? Mode::Read : Mode::Write;
    // Each write address makes the next byte a pointer again; a read leaves the pointer untouched.
    pointer_expected_ = !read;
    return true;
}

bool RegisterDevice::write_byte(std::uint8_t byte) {
    if (mode_ != Mode::Write) return false;
    if (pointer_expected_) {
        pointer_ = pointer_from(byte);
        pointer_expected_ = false;
        return true;
    }
    write_register(register_at(pointer_), byte);
    pointer_ = next_pointer(pointer_);
    return true;
}

std::uint8_t RegisterDevice::read_byte() {
    if (mode_ != Mode::Read) return 0xFF;  // nobody drives the bus: the pull-ups read high
    std::uint8_t value = read_register(register_at(pointer_));
    pointer_ = next_pointer(pointer_);
    return value;
}

}  // namespace sim
