// The requests of GDB's remote serial protocol, apart from any socket: what a stub answers to
// each packet GDB's MIPS target sends to a bare-metal target (registers, memory, breakpoints,
// watchpoints, the target description, resume, detach, kill, monitor commands), on a
// debug::Target. Every packet it knows gets an answer; a malformed one an error (E01), never an
// OK for something not done; one it does not know the empty reply ("not supported").
#pragma once

#include <optional>
#include <string>

#include "cpu/debug_target.h"

namespace sim::debug {

struct Answer {
    std::string output;                // console text for GDB before the reply (an O packet), if any
    std::optional<std::string> reply;  // the reply packet; none when the core resumes (its stop replies)
    std::optional<Resume> resume;      // continue, step, or detach (after the reply)
    bool kill = false;                 // the run ends here, no reply
    bool no_acks = false;              // acknowledgements end after the reply
};

// The answer to the packet `payload`; `last_stop` is the stop reply of where the core stands.
Answer answer_request(Target& target, const std::string& payload, const std::string& last_stop);

// The stop reply for `stop`: the signal (SIGINT for GDB's interrupt, SIGTRAP otherwise), the
// watched address of a watchpoint, and the PC and stack pointer where the core stands.
std::string stop_reply(Target& target, const Stop& stop);

// The text of GDB's 'O' packet for `text`.
std::string output_packet(const std::string& text);

}  // namespace sim::debug
