// One end of a board serial line on a pseudo-terminal, so a program on the host (rover-ground,
// picocom, screen) talks to a device model as it would through a USB serial adapter. The
// model's bytes are written to the pseudo-terminal as their stop bits end; what the program
// writes is read between run slices (poll(), never blocking) and framed towards the model on
// a SerialLine at the port's baud rate, starting at the simulated time it is read. The
// terminal side is raw (no echo, no line editing, no CR/LF translation), 8N1.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "board/serial_line.h"
#include "chip/scheduler.h"

namespace sim {

class PtyPort {
public:
    // Opens a pseudo-terminal; throws std::runtime_error when the system has none to give.
    PtyPort(Scheduler& sched, int baud);
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // The terminal a program opens, e.g. /dev/pts/3.
    const std::string& path() const { return path_; }
    // The descriptor to wait on (readable when the program has written).
    int fd() const { return master_; }

    // Where the program's bytes go, each as its stop bit ends.
    void set_sink(ByteSink sink) { in_.set_sink(std::move(sink)); }
    // Bytes from the model towards the program. While no program reads, the terminal keeps
    // what fits in its buffer and the rest is dropped, as on a line nobody listens to.
    void write(const std::string& bytes);
    void write(std::uint8_t byte) { write(std::string(1, static_cast<char>(byte))); }

    // Waits until a program has opened the terminal (or *stop is set, e.g. by a signal
    // handler); false when stopped first.
    bool wait_for_peer(const volatile std::sig_atomic_t* stop);

    // Takes what the program wrote since the last call and queues it on the line towards the
    // model. Returns the number of bytes taken.
    std::size_t poll();
    // Bytes dropped because the terminal's buffer was full.
    std::uint64_t bytes_dropped() const { return dropped_; }

private:
    int master_ = -1;
    int slave_ = -1;  // kept open, so the terminal stays up between the programs that open it
    std::string path_;
    SerialLine in_;
    std::uint64_t dropped_ = 0;
};

}  // namespace sim
