// rover-ground's serial port: termios set-up and non-blocking I/O.
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ground {

// Opens a terminal device without blocking, sets it raw at 57600 baud 8N1 and moves bytes both
// ways. fd_ is set as the last step of the set-up, so a failure on the way closes the descriptor
// and leaves the object not open. Reading takes what is waiting and returns; writing stays until
// everything is out or the port fails.
SerialPort::SerialPort(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    termios t{};
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
        error = path + " is not a serial port (not a terminal device)";
        ::close(fd);
        return;
    }
    ::cfmakeraw(&t);
    // CSIZE covers several bits, so it must be cleared before CS8 is set. No parity and one stop
    // bit complete 8N1.
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CSIZE | CRTSCTS);
    // CLOCAL ignores the modem control lines, which a three-wire link may leave unconnected; CREAD
    // turns the receiver on.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when nothing waits, 0 only at a hang-up
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, B57600) != 0 || ::cfsetospeed(&t, B57600) != 0 || ::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = "cannot set " + path + " to 57600 baud 8N1: " + std::strerror(errno);
        ::close(fd);
        return;
    }
    // Whatever the module sent before this session is stale.
    ::tcflush(fd, TCIOFLUSH);
    fd_ = fd;
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool SerialPort::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take just part: if 5 of 12 bytes go, the next round offers the other 7.
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Waits up to 100 ms for room, then tries again with no overall limit, so the caller
            // is held for as long as the device takes nothing.
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

bool SerialPort::read(std::string& bytes) {
    bytes.clear();
    char buffer[1024];
    // Reads until nothing waits, so one call can return more than the buffer holds.
    for (;;) {
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return true;
        } else {
            return !bytes.empty();  // end of file or an error: the port is gone
        }
    }
}

}  // namespace ground
