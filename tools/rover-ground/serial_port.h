// The serial port rover-ground talks to the radio module on: a terminal device (a USB serial
// adapter, or the pseudo-terminal rover-sim --ground-pty prints) set raw, 57600 baud 8N1, no
// flow control, read and written without blocking.
#pragma once

#include <string>

namespace ground {

class SerialPort {
public:
    // Opens and sets up `path`; on failure leaves the reason in `error` and is not open.
    SerialPort(const std::string& path, std::string& error);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Writes all of `bytes` (waiting for room if it must); false when the port fails.
    bool write(const std::string& bytes);
    // What has arrived (empty when nothing); false when the port fails or hangs up.
    bool read(std::string& bytes);

private:
    int fd_ = -1;
};

}  // namespace ground
