// The GDB remote protocol's requests (see gdb_requests.h), and the target description GDB
// reads instead of guessing the register layout.
#include "gdb_requests.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "gdb_packets.h"
#include "util/text.h"

namespace sim::debug {
namespace {

// GDB's MIPS target with this core's registers; `regnum` gives the remote numbers (debug::reg).
std::string target_xml() {
    // The XML spells each number out in regnum, so the order of the elements carries nothing. The
    // numbers must agree with the layout of 'g' and 'G': $0-$31 as 0 to 31, then Status 32, LO 33,
    // HI 34, BadVAddr 35, Cause 36, PC 37. If one is changed here alone, GDB shows one register's
    // value under another's name.
    std::string x =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
        "<architecture>mips:isa32r2</architecture>\n<feature name=\"org.gnu.gdb.mips.cpu\">\n";
    for (int i = 0; i < 32; ++i) x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" regnum=\"" + std::to_string(i) + "\"/>\n";
    x += "<reg name=\"lo\" bitsize=\"32\" regnum=\"33\"/>\n<reg name=\"hi\" bitsize=\"32\" regnum=\"34\"/>\n"
         "<reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>\n</feature>\n<feature name=\"org.gnu.gdb.mips.cp0\">\n"
         "<reg name=\"status\" bitsize=\"32\" regnum=\"32\"/>\n<reg name=\"badvaddr\" bitsize=\"32\" regnum=\"35\"/>\n"
         "<reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>\n<reg name=\"epc\" bitsize=\"32\" type=\"code_ptr\" regnum=\"72\"/>\n"
         "<reg name=\"count\" bitsize=\"32\" type=\"uint32\" regnum=\"73\"/>\n"
         "<reg name=\"compare\" bitsize=\"32\" type=\"uint32\" regnum=\"74\"/>\n"
         "</feature>\n<feature name=\"org.gnu.gdb.mips.fpu\">\n";
    // The FPRs are numbered from reg::kFirstFpr and lie outside the 'g' packet, which ends at the
    // PC; GDB fetches them one at a time with 'p'.
    for (int i = 0; i < 32; ++i) {
        x += "<reg name=\"f" + std::to_string(i) + "\" bitsize=\"32\" type=\"ieee_single\" regnum=\"" +
             std::to_string(reg::kFirstFpr + i) + "\"/>\n";
    }
    x += "<reg name=\"fcsr\" bitsize=\"32\" group=\"float\" regnum=\"70\"/>\n"
         "<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>\n</feature>\n</target>\n";
    return x;
}

std::string hex_bytes(const std::uint8_t* p, std::size_t n) { return util::to_hex(p, n, true); }

// A register as the target's memory holds it: little-endian.
std::string hex_register(std::optional<std::uint32_t> v) {
    // Eight x's, as wide as a value, so in a 'g' reply the registers after this one keep their
    // offsets.
    if (!v) return "xxxxxxxx";
    // Lowest byte first, whatever the host's own byte order: 0x80001234 becomes 34 12 00 80 and
    // goes out as "34120080".
    std::uint8_t b[4] = {static_cast<std::uint8_t>(*v), static_cast<std::uint8_t>(*v >> 8),
                         static_cast<std::uint8_t>(*v >> 16), static_cast<std::uint8_t>(*v >> 24)};
    return hex_bytes(b, 4);
}

// Pairs of hex digits as bytes; an empty text is no bytes.
bool parse_hex_bytes(const std::string& s, std::vector<std::uint8_t>& out) {
    out.clear();
    // Answered before util::parse_hex is asked, so that an 'M' packet of length 0, with nothing
    // after its colon, counts as zero bytes and not as malformed.
    if (s.empty()) return true;
    auto bytes = util::parse_hex(s);
    if (!bytes) return false;
    out = std::move(*bytes);
    return true;
}

// A number in hex at s[pos...], up to the first character that is not a hex digit.
std::optional<std::uint32_t> parse_number(const std::string& s, std::size_t& pos) {
    // 64 bits wide so that the digit that overflows can be seen: "100000000" passes 0xFFFFFFFF at
    // its ninth digit and is refused, while leading zeros may run to any length.
    std::uint64_t v = 0;
    std::size_t start = pos;
    while (pos < s.size() && util::hex_digit(s[pos]) >= 0) {
        v = v * 16 + static_cast<std::uint64_t>(util::hex_digit(s[pos]));
        if (v > 0xFFFFFFFFu) return std::nullopt;
        ++pos;
    }
    // No digit at all is an error, not a zero. On success pos stands on the first character after
    // the number, and the callers check what is there (a comma, a colon, an equals sign or the
    // end).
    if (pos == start) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> register_value(const std::string& hex) {
    std::vector<std::uint8_t> b;
    // The length is checked first because the four bytes are indexed below without another look.
    // "34120080" gives 0x80001234, the inverse of hex_register.
    if (hex.size() != 8 || !parse_hex_bytes(hex, b)) return std::nullopt;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 | static_cast<std::uint32_t>(b[2]) << 16 |
           static_cast<std::uint32_t>(b[3]) << 24;
}

// "addr,length" from s[pos...]; pos ends after the length.
bool parse_range(const std::string& s, std::size_t& pos, std::uint32_t& address, std::uint32_t& length) {
    // For "80001000,20" this gives address 0x80001000 and length 0x20. On failure address and
    // length are left untouched, though pos may have moved, so callers give up on the packet.
    auto a = parse_number(s, pos);
    if (!a || pos >= s.size() || s[pos] != ',') return false;
    ++pos;
    auto l = parse_number(s, pos);
    if (!l) return false;
    address = *a;
    length = *l;
    return true;
}

// 0x1000 bytes make 0x2000 hex digits, exactly PacketReader::kMaxPayload, so the longest 'm' reply
// just fills the advertised packet size.
constexpr std::uint32_t kMaxTransfer = 0x1000;  // bytes of memory in one packet: in hex, the PacketSize

// 'G': every register of the 'g' packet's layout ($0-$31, Status, LO, HI, BadVAddr, Cause, PC),
// 8 hex digits each (xxxxxxxx: left as it is); all checked before any is written.
bool write_registers(Target& target, const std::string& p) {
    constexpr std::size_t kCount = reg::kPc + 1;
    // With 38 registers the packet must be 1 + 8 * 38 = 305 characters long, which also keeps
    // every substr below in range.
    if (p.size() != 1 + 8 * kCount) return false;
    std::vector<std::optional<std::uint32_t>> values;
    for (std::size_t r = 0; r < kCount; ++r) {
        const std::string digits = p.substr(1 + 8 * r, 8);
        if (digits == "xxxxxxxx") {
            values.emplace_back();
            continue;
        }
        auto v = register_value(digits);
        if (!v) return false;
        values.push_back(v);
    }
    // A register that does not take its value (BadVAddr) refuses the whole packet: the ones
    // written before it get their old values back.
    std::vector<std::pair<int, std::uint32_t>> written;
    for (std::size_t r = 0; r < kCount; ++r) {
        const int n = static_cast<int>(r);
        const auto old = target.read_register(n);
        // GDB sends back registers it did not change. Skipping the equal ones lets a packet
        // through that merely repeats BadVAddr, and leaves the unchanged registers unwritten.
        if (!values[r] || values[r] == old) continue;
        // A register that cannot be read is refused as well, since there would be no old value to
        // put back if a later one failed.
        if (!old || !target.write_register(n, *values[r])) {
            for (const auto& [m, v] : written) target.write_register(m, v);
            return false;
        }
        written.emplace_back(n, *old);
    }
    return true;
}

std::string monitor(Target& target, const std::string& command) {
    if (command == "time") {
        char buf[64];
        // Whole nanoseconds, cut as rover-sim's timeline cuts them (not rounded through a double).
        Time t = target.now();
        // The padding to nine digits keeps the fraction right: 5 ms past 1 s prints as
        // 1.005000000, not 1.5000000.
        std::snprintf(buf, sizeof buf, "simulated time: %lld.%09lld s\n", static_cast<long long>(t / kSecond),
                      static_cast<long long>((t % kSecond) / kNanosecond));
        return buf;
    }
    // Only "on" ends in n. After the change control goes on to the next test, so the reply reports
    // the setting now in force.
    if (command == "step-into-interrupts on" || command == "step-into-interrupts off") {
        target.set_step_into_interrupts(command.back() == 'n');
    }
    // Matches by prefix: the bare command, or one with any other ending, reports the setting
    // without changing it.
    if (command.rfind("step-into-interrupts", 0) == 0) {
        return std::string("step-into-interrupts: ") + (target.step_into_interrupts() ? "on" : "off") +
               " (on: a step where an interrupt is due stops in its vector slot; off: its handler runs unseen)\n";
    }
    return "monitor commands: time (the simulated time where the core stands),\n"
           "  step-into-interrupts [on|off] (whether a step enters an interrupt that is due)\n";
}

}  // namespace

std::string stop_reply(Target& target, const Stop& stop) {
    char buf[96];
    // The number goes out as two hex digits, giving T02 or T05.
    int signal = stop.kind == StopKind::Interrupt ? 2 : 5;  // SIGINT for GDB's own interrupt, else SIGTRAP
    int n = std::snprintf(buf, sizeof buf, "T%02x", signal);
    std::string s(buf, static_cast<std::size_t>(n));
    if (stop.kind == StopKind::Watchpoint) {
        // The address is a plain hex number with its high digits first, unlike the register values
        // below, which are in target byte order.
        std::snprintf(buf, sizeof buf, "watch:%x;", stop.watch_address);
        s += buf;
    }
    // Register numbers are in hex too: the PC, 37, is written 25, and the stack pointer, $29, is
    // 1d. With the PC at 0x80001000 a breakpoint's reply starts "T0525:00100080;". Sending both
    // spares GDB a register request at each stop.
    std::snprintf(buf, sizeof buf, "%02x:", reg::kPc);
    s += buf + hex_register(target.read_register(reg::kPc)) + ";";
    std::snprintf(buf, sizeof buf, "%02x:", 29);
    s += buf + hex_register(target.read_register(29)) + ";";
    return s;
}

std::string output_packet(const std::string& text) {
    // "hi" becomes "O6869"; as hex digits the text can hold no character that has a meaning in the
    // framing.
    return "O" + hex_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

Answer answer_request(Target& target, const std::string& p, const std::string& last_stop) {
    Answer a;
    std::string reply;
    // Just past the command letter, where the arguments of the one-letter requests begin. The
    // longer names are matched by prefix or whole and find their own start.
    std::size_t pos = 1;
    const char kind = p.empty() ? '\0' : p[0];
    if (kind == '?') {
        reply = last_stop;
    } else if (kind == 'g') {
        for (int r = 0; r <= reg::kPc; ++r) reply += hex_register(target.read_register(r));
    } else if (kind == 'G') {
        reply = write_registers(target, p) ? "OK" : "E01";
    } else if (kind == 'p') {
        auto n = parse_number(p, pos);
        // An unknown number or trailing text gives E01, but a known register that cannot be read
        // is answered with x's by hex_register.
        reply = n && pos == p.size() && *n < static_cast<std::uint32_t>(reg::kRegisterCount)
                    ? hex_register(target.read_register(static_cast<int>(*n)))
                    : "E01";
    } else if (kind == 'P') {
        auto n = parse_number(p, pos);
        // "P25=00100080" sets register 0x25, the PC, to 0x80001000. v is only filled when n is
        // valid, so the *n below is reached with a number in it.
        auto v = n && *n < static_cast<std::uint32_t>(reg::kRegisterCount) && pos < p.size() && p[pos] == '='
                     ? register_value(p.substr(pos + 1))
                     : std::nullopt;
        reply = v && target.write_register(static_cast<int>(*n), *v) ? "OK" : "E01";
    } else if (kind == 'm') {
        std::uint32_t address, length;
        std::vector<std::uint8_t> bytes;
        // The length is bounded before the target is asked, so a huge length never reaches
        // read_memory.
        if (parse_range(p, pos, address, length) && pos == p.size() && length <= kMaxTransfer &&
            target.read_memory(address, length, bytes)) {
            reply = hex_bytes(bytes.data(), bytes.size());
        } else {
            reply = "E01";
        }
    } else if (kind == 'M' || kind == 'X') {
        std::uint32_t address, length;
        std::vector<std::uint8_t> bytes;
        bool ok = parse_range(p, pos, address, length) && pos < p.size() && p[pos] == ':';
        if (ok && kind == 'M') {
            ok = parse_hex_bytes(p.substr(pos + 1), bytes);
        } else if (ok) {
            // In 'X' the data is raw bytes, with } marking that the next one was XORed with 0x20:
            // } followed by 0x03 stands for 0x23, a #. A } at the very end has nothing to escape
            // and is kept as it is.
            for (std::size_t i = pos + 1; i < p.size(); ++i) {
                bytes.push_back(p[i] == '}' && i + 1 < p.size() ? static_cast<std::uint8_t>(p[++i] ^ 0x20)
                                                               : static_cast<std::uint8_t>(p[i]));
            }
        }
        // The length counts bytes after decoding, so it is compared only now; a mismatch writes
        // nothing.
        ok = ok && bytes.size() == length && target.write_memory(address, bytes);
        reply = ok ? "OK" : "E01";
    } else if (kind == 'Z' || kind == 'z') {
        std::uint32_t type = 0, address = 0, length = 0;
        auto t = parse_number(p, pos);
        bool parsed = t && pos < p.size() && p[pos] == ',';
        if (parsed) {
            type = *t;
            ++pos;
            parsed = parse_range(p, pos, address, length);
        }
        if (!parsed) {
            reply = "E01";
        } else if (type == 0 || type == 1) {  // software and hardware breakpoints
            // Types 0 and 1 share one list of breakpoints in the target; the length field must
            // parse but is not used for them.
            bool ok = kind == 'Z' ? target.add_breakpoint(address) : target.remove_breakpoint(address);
            reply = ok ? "OK" : "E01";
        } else if (type == 2) {  // write watchpoint
            bool ok = kind == 'Z' ? target.add_watchpoint(address, length) : target.remove_watchpoint(address, length);
            reply = ok ? "OK" : "E01";
        }  // read and access watchpoints: not offered (empty reply)
    } else if (kind == 'c' || kind == 's') {
        if (pos < p.size()) {
            auto at = parse_number(p, pos);
            // The comma expression sets the reply and then returns the answer. resume stays empty,
            // so the core remains stopped and its PC is unchanged.
            if (!at || pos != p.size()) return a.reply = "E01", a;
            target.write_register(reg::kPc, *at);
        }
        // No reply is set: GDB gets its answer from the next stop, when GdbServer::stopped sends
        // the stop reply.
        a.resume = kind == 's' ? Resume::Step : Resume::Continue;
        return a;
    } else if (kind == 'C' || kind == 'S') {
        // With a signal: this core has no signals to deliver; an address may follow it.
        std::size_t semi = p.find(';');
        // In "C05;80001000" the 05 is ignored and the PC moves to 0x80001000 before the core
        // resumes.
        if (semi != std::string::npos) {
            std::size_t at = semi + 1;
            auto address = parse_number(p, at);
            if (!address || at != p.size()) return a.reply = "E01", a;
            target.write_register(reg::kPc, *address);
        }
        a.resume = kind == 'S' ? Resume::Step : Resume::Continue;
        return a;
    } else if (p.rfind("vCont?", 0) == 0) {
        reply = "vCont;c;C;s;S";
    } else if (p.rfind("vCont;", 0) == 0) {
        // One thread: its action is the first one named.
        const char action = p.size() > 6 ? p[6] : '\0';
        // "vCont;s:1;c" steps: the letter after the semicolon decides, and thread ids and further
        // actions are not read.
        if (action == 'c' || action == 'C' || action == 's' || action == 'S') {
            a.resume = action == 's' || action == 'S' ? Resume::Step : Resume::Continue;
            return a;
        }
        reply = "E01";
    } else if (kind == 'D') {
        // Reply and resume are both set here: the server sends the OK first, then closes the
        // connection and lets the core run.
        a.reply = "OK";
        a.resume = Resume::Detach;
        return a;
    } else if (kind == 'k') {
        a.kill = true;
        return a;
    } else if (p.rfind("qSupported", 0) == 0) {
        char size[16];
        std::snprintf(size, sizeof size, "%zx", PacketReader::kMaxPayload);
        reply = std::string("PacketSize=") + size + ";qXfer:features:read+;vContSupported+;QStartNoAckMode+";
    } else if (p == "QStartNoAckMode") {
        reply = "OK";
        // Only a request to the server, which drops acknowledgements after this OK has been sent
        // under the old rule.
        a.no_acks = true;
    } else if (p.rfind("qXfer:features:read:target.xml:", 0) == 0) {
        std::size_t at = std::strlen("qXfer:features:read:target.xml:");
        std::uint32_t offset, length;
        if (parse_range(p, at, offset, length)) {
            const std::string xml = target_xml();
            // Tested before substr, which throws for an offset beyond the end. "l" marks the last
            // piece and "m" says more follows: for a 5000-byte text, 0,ffb gives m and 4091 bytes,
            // and ffb,ffb gives l and the other 909.
            if (offset >= xml.size()) {
                reply = "l";
            } else {
                std::string part = xml.substr(offset, length);
                reply = (offset + part.size() >= xml.size() ? "l" : "m") + part;
            }
        } else {
            reply = "E01";
        }
    } else if (p.rfind("qRcmd,", 0) == 0) {
        std::vector<std::uint8_t> text;
        // The command comes as hex, so "74696d65" is "time". Its text goes out as an O packet
        // before the OK, which ends the command for GDB.
        if (parse_hex_bytes(p.substr(6), text)) {
            a.output = monitor(target, std::string(text.begin(), text.end()));
            reply = "OK";
        } else {
            reply = "E01";
        }
    } else if (p == "qAttached") {
        // 1 means the server was attached to something already running, so GDB detaches on
        // quitting rather than killing it.
        reply = "1";
    } else if (p == "qfThreadInfo") {
        // The single thread has id 1, the same id that qC gives; the l answering qsThreadInfo ends
        // the list.
        reply = "m1";
    } else if (p == "qsThreadInfo") {
        reply = "l";
    } else if (p == "qC") {
        reply = "QC1";
    } else if (kind == 'H' || kind == 'T') {
        reply = "OK";
    } else if (p.rfind("qSymbol", 0) == 0) {
        reply = "OK";
    }
    // Everything else: the empty reply, "not supported".
    a.reply = reply;
    // reply is assigned even when empty, so a.reply holds a value and the server sends an empty
    // packet; without one GDB would wait for an answer.
    return a;
}

}  // namespace sim::debug
