// A board serial line's end on a pseudo-terminal (POSIX openpt, raw termios, non-blocking I/O).
#include "pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

std::runtime_error system_error(const std::string& what) {
    return std::runtime_error("pseudo-terminal: " + what + ": " + std::strerror(errno));
}

}  // namespace

PtyPort::PtyPort(Scheduler& sched, int baud) : in_(sched, baud) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0) throw system_error("posix_openpt");
    if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        ::close(master_);
        throw system_error("grantpt/unlockpt");
    }
    const char* name = ::ptsname(master_);
    if (!name) {
        ::close(master_);
        throw system_error("ptsname");
    }
    path_ = name;
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) {
        ::close(master_);
        throw system_error("open " + path_);
    }
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyPort::~PtyPort() {
    ::close(slave_);
    ::close(master_);
}

void PtyPort::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // full (EAGAIN): nobody is reading
        }
    }
    dropped_ += bytes.size() - done;
}

bool PtyPort::wait_for_peer(const volatile std::sig_atomic_t* stop) {
    // While no program has the terminal open, its master end polls as hung up; our own
    // terminal end is closed for the wait so that it does not count, and opened again after.
    ::close(slave_);
    bool opened = false;
    while (!(stop && *stop)) {
        pollfd p{master_, 0, 0};
        if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
            opened = true;
            break;
        }
        ::usleep(20 * 1000);
    }
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    return opened;
}

std::size_t PtyPort::poll() {
    std::size_t taken = 0;
    char buffer[512];
    for (;;) {
        ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            in_.send(std::string(buffer, static_cast<std::size_t>(n)));
            taken += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return taken;  // nothing more now (EAGAIN)
        }
    }
}

}  // namespace sim
