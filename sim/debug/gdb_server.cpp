// rover-sim's GDB server: the loopback socket, one session at a time, and the packet exchange
// (acknowledgements, time-outs) around the protocol's requests (gdb_requests.h).
#include "gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "gdb_requests.h"

namespace sim::debug {
namespace {

// How often a run without a debugger looks for one connecting (wall time).
constexpr auto kListenCheckEvery = std::chrono::milliseconds(50);

void note(const char* what) {
    std::fprintf(stderr, "rover-sim: gdb server: %s\n", what);
    std::fflush(stderr);
}

bool readable(int fd, int timeout_ms) {
    // A hang-up or an error also makes poll return a positive count, so true means that a call on
    // the socket will not wait, not that data is there.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

GdbServer::GdbServer(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error(std::string("gdb server: socket: ") + std::strerror(errno));
    // Lets a new run bind the port while connections of an earlier one still linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Bound to loopback only, so other machines cannot reach the server.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(listen_fd_, 4) < 0) {
        // Taken before close, which may overwrite errno.
        std::string why = std::strerror(errno);
        ::close(listen_fd_);
        throw std::runtime_error("gdb server: cannot listen on localhost:" + std::to_string(port) + ": " + why);
    }
    // Reads the port back from the socket: with port 0 the system picks a free one, and port_ must
    // hold the real number.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

GdbServer::~GdbServer() {
    close_connection();
    for (const Refused& r : refused_) ::close(r.fd);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

void GdbServer::close_connection(const char* why) {
    if (fd_ >= 0) {
        ::close(fd_);
        if (why) note(why);
    }
    // Resets the session state even if nothing was open, so calling this twice does no harm.
    // Acknowledgements come back on because each new connection starts with them, and running_
    // goes false so that the next debugger gets no stop reply it did not ask for.
    fd_ = -1;
    running_ = false;
    acks_ = true;
    reader_.reset();
}

bool GdbServer::receive() {
    char buffer[4096];
    for (;;) {
        // One read per call and never a wait. True means the connection still stands, even if
        // nothing had arrived; false means the peer closed it (0 bytes) or it failed.
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            reader_.feed(buffer, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

void GdbServer::refuse_other() {
    const int other = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (other < 0) return;
    note("refused a second debugger: one at a time");
    // Beyond this number a connection is closed at once without an explanation, which bounds the
    // sockets and readers held for refused clients.
    if (refused_.size() >= kMaxRefused) {
        ::close(other);
        return;
    }
    // Kept open rather than closed here, because the reason can only be given as the reply to a
    // request; serve_refused sends it when one arrives or gives up at the deadline.
    refused_.push_back({other, std::chrono::steady_clock::now() + std::chrono::seconds(kRefusalSeconds), {}});
}

void GdbServer::serve_refused() {
    const auto now = std::chrono::steady_clock::now();
    // i moves on only when nothing was erased, since erasing brings the next entry to the same
    // index.
    for (std::size_t i = 0; i < refused_.size();) {
        Refused& r = refused_[i];
        char buffer[256];
        ssize_t n = ::recv(r.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Once the peer has gone or its time is up, done skips the reply loop and the socket is
        // just closed.
        bool done = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || now > r.until;
        if (n > 0) r.reader.feed(buffer, static_cast<std::size_t>(n));
        PacketReader::Event e;
        while (!done && r.reader.next(e)) {
            // Neither of these is a request, so a reply to them would not be read as one; the wait
            // goes on.
            if (e.kind == PacketReader::Event::Kind::Ack || e.kind == PacketReader::Event::Kind::Interrupt) continue;
            // GDB shows the text of the failure reply to its first request.
            const std::string busy = "+" + frame("E.rover-sim's gdb server is serving another debugger (one at a time)");
            ::send(r.fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            done = true;
        }
        if (done) {
            ::close(r.fd);
            refused_.erase(refused_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

GdbServer::Read GdbServer::next_event(PacketReader::Event& event, int idle_ms) {
    auto deadline = std::chrono::steady_clock::now();
    bool bounded = false;
    for (;;) {
        // Events already read come before any polling: several packets can arrive in one read, and
        // poll would not wake for bytes that have left the socket.
        if (reader_.next(event)) return Read::Event;
        // In the middle of a packet the client owes its rest within the acknowledgement's time.
        const int limit = reader_.in_packet() ? kAckSeconds * 1000 : idle_ms;
        // The deadline is fixed once and not moved by each arriving byte. With idle_ms at -1 there
        // is none until a packet begins; then a client that sends "$g" and stops is timed out
        // after kAckSeconds, however slowly it trickles bytes.
        if (!bounded && limit >= 0) {
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
            bounded = true;
        }
        int wait_ms = -1;
        if (bounded) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return Read::TimedOut;
            wait_ms = static_cast<int>(left.count());
        }
        // The session is entry 0 and the listener entry 1, as the tests below expect. The refused
        // sockets are there only to wake the poll; serve_refused tries each of them itself.
        std::vector<pollfd> fds = {{fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const Refused& r : refused_) fds.push_back({r.fd, POLLIN, 0});
        if (!refused_.empty() && (wait_ms < 0 || wait_ms > 100)) wait_ms = 100;  // their time-outs
        int n = ::poll(fds.data(), fds.size(), wait_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Read::Closed;
        if (!refused_.empty()) serve_refused();
        if (fds[1].revents & POLLIN) refuse_other();
        // A hang-up or an error goes to receive too, whose recv turns it into a closed connection.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!receive()) return Read::Closed;
            if (!reader_.in_packet()) bounded = false;  // a packet ended: a new wait begins
        }
    }
}

void GdbServer::send_packet(const std::string& payload) {
    if (fd_ < 0) return;
    const std::string packet = frame(payload);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A short count is treated as a failed connection: the rest of a half-sent packet is not
        // tried again.
        if (::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size())) {
            close_connection("the debugger's connection failed");
            return;
        }
        // Without acknowledgements the packet is done once it is sent.
        if (!acks_) return;
        for (;;) {
            PacketReader::Event e;
            const Read r = next_event(e, kAckSeconds * 1000);
            if (r == Read::TimedOut) {
                close_connection("the debugger did not acknowledge a reply: its session ends");
                return;
            }
            if (r == Read::Closed) {
                close_connection();
                return;
            }
            if (e.kind == PacketReader::Event::Kind::Ack) return;
            // Leaves only the inner loop, so the same packet is sent again, up to three times in
            // all. Events read while waiting for the + are otherwise an interrupt, which is
            // dropped, or a request.
            if (e.kind == PacketReader::Event::Kind::Nak) break;
            if (e.kind != PacketReader::Event::Kind::Interrupt) {
                reader_.put_back(std::move(e));  // a request before the acknowledgement: taken next
                return;
            }
        }
    }
}

bool GdbServer::open_session(bool wait) {
    // Every connection that comes is a candidate; the first to send a packet within
    // kFirstPacketSeconds of its arrival becomes the session. One that closes or stays silent
    // is dropped; the others still waiting are told the server is busy.
    struct Candidate {
        // Owned by the list until the connection is dropped, becomes the session, or passes to
        // refused_.
        int fd;
        std::chrono::steady_clock::time_point until;
        PacketReader reader;
    };
    std::vector<Candidate> candidates;
    auto drop = [&](std::size_t i, const char* why) {
        ::close(candidates[i].fd);
        if (why) note(why);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
    };
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < candidates.size();) {
            // drop erases entry i, so the index stays where it is.
            if (now > candidates[i].until) drop(i, "a connection sent no packet in time: closed");
            else ++i;
        }
        // With wait false the run is held up only if somebody is connecting; once there is a
        // candidate, the loop stays until it speaks, closes or runs out of time.
        if (!wait && candidates.empty() && !readable(listen_fd_, 0)) return false;
        int wait_ms = candidates.empty() ? -1 : kFirstPacketSeconds * 1000;
        for (const Candidate& c : candidates) {
            // The cast cuts fractions of a millisecond, so one is added: otherwise poll could
            // return just before the deadline and the loop would spin until it passed.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.until - now).count() + 1;
            wait_ms = std::min(wait_ms, static_cast<int>(left));
        }
        std::vector<pollfd> fds = {{listen_fd_, POLLIN, 0}};
        for (const Candidate& c : candidates) fds.push_back({c.fd, POLLIN, 0});
        const int n = ::poll(fds.data(), fds.size(), wait_ms);
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        // The candidates first (their indices are those of the poll), then the newcomer.
        for (std::size_t k = candidates.size(); k-- > 0;) {
            // Entry 0 is the listener, so candidate k is entry k + 1. Going from the last to the
            // first keeps that true after a drop, which only shifts entries already visited.
            if (!(fds[k + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Candidate& c = candidates[k];
            char buffer[4096];
            const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                drop(k, nullptr);  // closed before it said anything: no session taken
                continue;
            }
            if (got < 0) continue;
            c.reader.feed(buffer, static_cast<std::size_t>(got));
            PacketReader::Event e;
            bool spoke = false;
            while (!spoke && c.reader.next(e)) {
                // Even a damaged or overlong packet shows that a client speaks the protocol; a
                // lone + or an interrupt byte does not.
                spoke = e.kind == PacketReader::Event::Kind::Packet || e.kind == PacketReader::Event::Kind::TooLong ||
                        e.kind == PacketReader::Event::Kind::BadChecksum;
            }
            if (!spoke) continue;
            // The event goes back, and the whole reader moves with it, so stopped answers this
            // first packet and any bytes read after it.
            c.reader.put_back(std::move(e));
            fd_ = c.fd;
            reader_ = std::move(c.reader);
            acks_ = true;
            // Replies are small and GDB waits for each one; without this, Nagle's algorithm could
            // hold them back.
            int one = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            for (std::size_t i = 0; i < candidates.size(); ++i) {
                if (i == k) continue;
                if (refused_.size() < kMaxRefused) {
                    note("refused a second debugger: one at a time");
                    // The reader moves along too, so a request partly received is completed in
                    // serve_refused rather than lost.
                    refused_.push_back({candidates[i].fd, std::chrono::steady_clock::now() + std::chrono::seconds(kRefusalSeconds),
                                        std::move(candidates[i].reader)});
                } else {
                    ::close(candidates[i].fd);
                }
            }
            return true;
        }
        if (fds[0].revents & POLLIN) {
            // Accepted without SOCK_NONBLOCK, unlike in refuse_other: this socket may become the
            // session, and send_packet relies on a send that waits for buffer space.
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (candidates.size() >= kMaxRefused) {
                ::close(fd);
                continue;
            }
            candidates.push_back({fd, std::chrono::steady_clock::now() + std::chrono::seconds(kFirstPacketSeconds), {}});
        }
    }
}

bool GdbServer::attach_requested() {
    if (fd_ >= 0) return false;
    const auto now = std::chrono::steady_clock::now();
    // Cheap enough to ask often during a run: between two checks it costs a clock reading. It only
    // looks; the connection is accepted by open_session once the core has stopped.
    if (now < next_listen_check_) return false;
    next_listen_check_ = now + kListenCheckEvery;
    return readable(listen_fd_, 0);
}

bool GdbServer::interrupt_requested() {
    if (fd_ < 0) return false;
    if (!refused_.empty()) serve_refused();
    // The zero timeout below keeps the running core from ever waiting for the debugger.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
    if (::poll(fds, 2, 0) > 0) {
        if (fds[1].revents & POLLIN) refuse_other();
        // Nothing more is read while a request that came early waits (at most one packet held).
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && reader_.held() < PacketReader::kMaxPayload && !receive()) {
            // Returning true stops the core, and stopped then finds no connection: it takes a
            // waiting debugger if there is one and otherwise returns Detach.
            close_connection();  // GDB went away: the stop that follows lets the run go on
            return true;
        }
    }
    PacketReader::Event e;
    std::deque<PacketReader::Event> kept;
    bool interrupt = false;
    // The queue is emptied to find an interrupt behind an early request. Acknowledgements are
    // dropped, as none is awaited during a run, and the rest is kept.
    while (reader_.next(e)) {
        if (e.kind == PacketReader::Event::Kind::Interrupt) interrupt = true;
        else if (e.kind != PacketReader::Event::Kind::Ack && e.kind != PacketReader::Event::Kind::Nak) kept.push_back(std::move(e));
    }
    // put_back inserts at the front, so the last one goes first: with A and B kept, B and then A
    // go back, and A is again the next.
    while (!kept.empty()) {
        reader_.put_back(std::move(kept.back()));
        kept.pop_back();
    }
    return interrupt;
}

Resume GdbServer::stopped(Target& target, const Stop& stop) {
    // Set before a session is opened, because a debugger that has just connected learns the state
    // by asking '?', which is answered from it.
    last_stop_ = stop_reply(target, stop);
    // Only the stop at the start waits for a debugger; at any other stop the run goes on if none
    // is connecting.
    if (fd_ < 0 && !open_session(stop.kind == StopKind::Start)) return Resume::Detach;
    // True only if this session resumed the core and is owed a stop reply. The halt message goes
    // first, since GDB takes console output only until that reply.
    if (running_) {
        if (stop.kind == StopKind::Halted) send_packet(output_packet("rover-sim: the core halted: " + stop.reason + "\n"));
        send_packet(last_stop_);
        running_ = false;
    }
    while (fd_ >= 0) {
        PacketReader::Event e;
        // No limit while idle, as a user may leave GDB at its prompt for hours; a packet left half
        // sent still times out and ends the session.
        if (next_event(e, -1) != Read::Event) break;
        switch (e.kind) {
        case PacketReader::Event::Kind::Ack:
        case PacketReader::Event::Kind::Nak:
        case PacketReader::Event::Kind::Interrupt:  // already stopped
            continue;
        case PacketReader::Event::Kind::BadChecksum:
            if (acks_) ::send(fd_, "-", 1, MSG_NOSIGNAL);
            continue;
        case PacketReader::Event::Kind::TooLong:
            // Acknowledged although it was not kept: a - would only bring the same overlong packet
            // again.
            if (acks_) ::send(fd_, "+", 1, MSG_NOSIGNAL);
            send_packet("E01");
            continue;
        case PacketReader::Event::Kind::Packet:
            break;
        }
        if (acks_) ::send(fd_, "+", 1, MSG_NOSIGNAL);
        const Answer a = answer_request(target, e.payload, last_stop_);
        if (!a.output.empty()) send_packet(output_packet(a.output));
        // Closed before the throw, so that a later run_ended finds no session and sends nothing.
        if (a.kill) {
            close_connection();
            throw RunEnded();
        }
        if (a.reply) send_packet(*a.reply);
        // Switched off only after the reply: GDB still acknowledges the OK, and send_packet must
        // wait for that + under the old rule.
        if (a.no_acks) acks_ = false;
        if (a.resume == Resume::Detach) {
            close_connection();
            return Resume::Detach;
        }
        if (a.resume) {
            // Marks a stop reply as owed, which the next call of stopped sends, or run_ended
            // replaces with an exit status.
            running_ = true;
            return *a.resume;
        }
    }
    // The connection closed: the run goes on without the debugger, until the next one comes.
    close_connection();
    return Resume::Detach;
}

void GdbServer::run_ended(int status) {
    if (fd_ < 0) return;
    // The exit packet answers a resume that is still pending; a debugger that has not resumed the
    // core is just disconnected. Only the low byte is sent, so status 259 gives W03.
    if (running_) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "W%02x", status & 0xFF);
        send_packet(buf);
    }
    close_connection();
}

}  // namespace sim::debug
