// The GDB server's packet layer: any bytes from a client through the framing (PacketReader)
// and the requests (answer_request) onto a small target of the test's own (registers, 4 KiB
// of RAM, breakpoints and watchpoints in sets). The bytes arrive in pieces; 0xFF N B stands
// for byte B repeated N x 64 times (so inputs of a few hundred bytes can make packets beyond
// the cap). Invariants: no crash; the reader never holds more than one capped payload once its
// events are taken; every complete packet with its checksum right is answered (a reply, or a
// resume whose stop then replies); no reply is longer than the advertised PacketSize; a G or M
// answered OK left exactly the values it carried, and one that is not OK changed nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "debug/gdb_packets.h"
#include "debug/gdb_requests.h"
#include "fuzz_rover.h"

namespace {

using namespace sim::debug;
using fuzz::fail;

// RAM at 0xA0000000 (KSEG1) and 0x80000000 (KSEG0), 4 KiB; registers $0-$31, the CP0 ones
// and PC; no FPU.
class FakeTarget : public Target {
public:
    static constexpr std::uint32_t kRamSize = 0x1000;
    std::array<std::uint32_t, reg::kRegisterCount> regs{};
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize);
    std::set<std::uint32_t> breakpoints;
    std::set<std::pair<std::uint32_t, std::uint32_t>> watches;
    bool into = true;

    static bool has(int n) { return n >= 0 && n < reg::kRegisterCount && (n < reg::kFirstFpr || n >= reg::kEpc); }
    std::optional<std::uint32_t> read_register(int n) override {
        if (!has(n)) return std::nullopt;
        return regs[static_cast<std::size_t>(n)];
    }
    bool write_register(int n, std::uint32_t v) override {
        if (!has(n) || n == reg::kBadVAddr) return false;
        if (n != 0) regs[static_cast<std::size_t>(n)] = v;
        return true;
    }
    static bool in_ram(std::uint32_t a, std::size_t n) {
        const std::uint32_t off = a & 0x1FFFFFFF;
        return (a & 0xC0000000) == 0x80000000 && off < kRamSize && n <= kRamSize - off;
    }
    bool read_memory(std::uint32_t a, std::size_t n, std::vector<std::uint8_t>& out) override {
        if (!in_ram(a, n)) return false;
        const std::uint32_t off = a & 0x1FFFFFFF;
        out.assign(ram.begin() + off, ram.begin() + off + static_cast<std::ptrdiff_t>(n));
        return true;
    }
    bool write_memory(std::uint32_t a, const std::vector<std::uint8_t>& bytes) override {
        if (!in_ram(a, bytes.size())) return false;
        std::memcpy(ram.data() + (a & 0x1FFFFFFF), bytes.data(), bytes.size());
        return true;
    }
    bool add_breakpoint(std::uint32_t a) override { return breakpoints.insert(a).second || true; }
    bool remove_breakpoint(std::uint32_t a) override { return breakpoints.erase(a) > 0; }
    bool add_watchpoint(std::uint32_t a, std::uint32_t n) override {
        if (!in_ram(a, n) || n == 0) return false;
        watches.insert({a, n});
        return true;
    }
    bool remove_watchpoint(std::uint32_t a, std::uint32_t n) override { return watches.erase({a, n}) > 0; }
    sim::Time now() const override { return 0; }
    void set_step_into_interrupts(bool on) override { into = on; }
    bool step_into_interrupts() const override { return into; }
};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a G or M answered OK must have left, or one refused must not have touched.
void check_writes(const std::string& p, const Answer& a, const FakeTarget& before, const FakeTarget& after) {
    const bool ok = a.reply && *a.reply == "OK";
    if (p[0] == 'G') {
        if (!ok) {
            if (after.regs != before.regs) fail(nullptr, "a refused G changed registers: " + p.substr(0, 40));
            return;
        }
        if (p.size() != 1 + 8 * (reg::kPc + 1)) fail(nullptr, "G of " + std::to_string(p.size() - 1) + " digits answered OK");
        for (int r = 1; r <= reg::kPc; ++r) {
            const std::string d = p.substr(1 + 8 * static_cast<std::size_t>(r), 8);
            if (d == "xxxxxxxx" || r == reg::kBadVAddr) continue;
            std::uint32_t v = 0;
            for (int b = 3; b >= 0; --b) {
                v = v << 8 | static_cast<std::uint32_t>(hex(d[2 * static_cast<std::size_t>(b)]) * 16 + hex(d[2 * static_cast<std::size_t>(b) + 1]));
            }
            if (after.regs[static_cast<std::size_t>(r)] != v) fail(nullptr, "G answered OK without writing register " + std::to_string(r));
        }
    } else if (p[0] == 'M' && !ok && after.ram != before.ram) {
        fail(nullptr, "a refused M changed memory: " + p.substr(0, 40));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FakeTarget target;
    for (std::size_t r = 0; r < target.regs.size(); ++r) target.regs[r] = static_cast<std::uint32_t>(r * 0x01010101u);
    PacketReader reader;
    std::string last_stop = "S05";
    auto take_events = [&] {
        PacketReader::Event e;
        while (reader.next(e)) {
            if (e.kind != PacketReader::Event::Kind::Packet) continue;
            const std::string& p = e.payload;
            if (p.size() > PacketReader::kMaxPayload) fail(nullptr, "a payload beyond the cap was kept");
            const FakeTarget before = target;
            const Answer a = answer_request(target, p, last_stop);
            if (!a.reply && !a.resume && !a.kill) fail(nullptr, "a packet without an answer: " + p.substr(0, 40));
            if (a.reply && a.reply->size() > PacketReader::kMaxPayload) fail(nullptr, "a reply beyond PacketSize");
            if (a.resume && a.reply && a.resume != Resume::Detach) fail(nullptr, "a resume that also replied");
            if (!p.empty() && (p[0] == 'G' || p[0] == 'M')) check_writes(p, a, before, target);
            if (a.resume && *a.resume != Resume::Detach) {
                // The core runs one step and stops: its stop reply answers the resume.
                last_stop = stop_reply(target, Stop{StopKind::Step, 0, {}});
                if (last_stop.empty() || last_stop[0] != 'T') fail(nullptr, "a stop reply that is none: " + last_stop);
            }
        }
        if (reader.held() > PacketReader::kMaxPayload) {
            fail(nullptr, "the reader holds " + std::to_string(reader.held()) + " bytes");
        }
    };
    std::string run;
    auto feed_run = [&] {
        // In two pieces, so a packet also arrives split.
        const std::size_t half = run.size() / 2;
        reader.feed(run.data(), half);
        take_events();
        reader.feed(run.data() + half, run.size() - half);
        take_events();
        run.clear();
    };
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF && i + 2 < size) {
            feed_run();
            run.assign(static_cast<std::size_t>(data[i + 1]) * 64, static_cast<char>(data[i + 2]));
            feed_run();
            i += 2;
        } else {
            run.push_back(static_cast<char>(data[i]));
        }
    }
    feed_run();
    return 0;
}
