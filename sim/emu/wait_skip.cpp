// Skipping repetitions of the image's waits: most of what the firmware executes is its main
// loop finding nothing to do, polls of a status register (the console waiting for UART1's
// transmitter, I2C bus events) and busy delays on the core timer. A repetition of such a loop
// that changed nothing and read only inputs that stay as they are until a known time is
// repeated, instruction for instruction, up to that time; the emulator counts those
// repetitions as executed instead of running them. Runs inside MipsCore::run, from the block
// hook and the core's code and store hooks: WaitSkipper (wait_skipper.h, wait_skipper.cpp).
// This file finds the sites and bounds a skip; it needs no core.
//
// Where (found once, when the image is loaded: find_wait_sites, by instruction pattern):
// - Loop heads: the target of every backward branch or jump in the image's code. In the
//   firmware: main's for (;;) (the passes that call watch_gps_capture or LoRa), the polls of
//   console_write_byte (TRMT) and putU1/putU2/putU6 (UTXBF), the I2C event waits of
//   startI2C, putI2C, getI2C ..., delay_ms and delay_us; every other loop (printf's, memcpy's)
//   simply never turns out to be a pure wait. A repetition runs from the start of a block at
//   the head to the start of the next block there; the core sends the blocks at heads to the
//   block hook, which finds each head by its word of flash (block_started).
// - Time-out tests: a Count read (one of the CP0 sites, mfc0 $9) whose value goes only into
//   the ticks elapsed since a start (`subu`) and those only into a comparison with a limit
//   (`sltu`/`sltiu`) in the same straight-line code: the test gives the same answer until a
//   time known from the values it compared, which a code hook on the comparison records
//   (on_comparison). In the firmware: watch_gps_capture's capture time-out, the link's answer
//   and window time-outs (lora_wait_expired, in LoRa), the I2C event waits' time-out, the
//   lidar's and accelerometer's, and the loops of delay_ms and delay_us.
// - SFR reads are judged as they happen, by the chip's own account (Bus::moves_between_events,
//   Bus::read_takes_data for the receive buffers, Bus::peek, Bus::changes).
// A new kind of wait is added by recognising its input: a Count use of another form would be
// one more static pattern beside TimeoutComparison with its own bound on the time its answer
// holds; an SFR whose value moves between chip events (a timer's count) would need its model
// to say when it next reaches the value that matters, as a bound beside the next event's.
//
// When: at an arrival at a loop head, the repetition since the previous arrival there was a
// pure wait if
// - nothing disturbed (WaitSkipper's disturbance and interruption counts): no store changed
//   RAM, no SFR write changed the chip (Bus::changes), every SFR read was of a register the
//   chip keeps between its events, not a receive buffer, and the read changed nothing
//   (Bus::moves_between_events, Bus::read_takes_data, Bus::peek), no access was one the chip
//   does not model, no interrupt was entered or returned from, no CP0 register, Status or Compare was written, and the world
//   did not act;
// - no chip event ran during it that it could have seen: where one ran, the repetition made no
//   SFR access and loaded no word of RAM the DMA controller wrote meanwhile (the core logs
//   every load's address), so every SFR read saw what holds until the next event and every
//   load what the next repetition will load;
// - no skip at another head of the loop came into it (its length would not be a repetition's);
// - the registers it read before writing them (followed instruction by instruction along the
//   blocks it ran: follow_blocks) and Status hold the same values as when it began;
// - each Count it read went only into a time-out test, and no Count value stays behind in a
//   register the next repetition reads.
// A debugger holding the engine (emu_debug.cpp) keeps every repetition run while it steps and
// where a breakpoint lies in the repetition's code; each of its stops counts as an interruption.
// Such a repetition is a function of those registers, of memory (unchanged: no store changes
// it, and no handler runs before the next event; the DMA controller writes RAM only at chip
// events, and a repetition that loads a word it wrote is not judged) and of its inputs, so the
// next repetitions are the same instructions as long as the inputs stay: the SFRs until the
// chip's next event (and the run's end), each time-out test until its limit is near. The
// emulator skips whole repetitions that end before the earliest of those times, the block
// that begins the next one starting before it too. Where a Count value stays behind in a
// register at a repetition's end, one more whole repetition runs for real after the skipped
// ones, before that time: it writes that register as they would have. The interrupt, event or
// time-out that ends the wait then comes at the same instruction, at the same simulated time,
// with the same registers, as without skipping (EmuEngine::set_wait_skipping turns skipping
// off to compare).
//
// Counting: skipped repetitions count as the instructions they would have taken, so
// instructions(), the per-handler profile and the main loop's share are what they would be
// without skipping; skipped_instructions() says how many of them were not run.
#include "wait_skip.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "mips32.h"

namespace sim {
namespace emu {
namespace {

using namespace mips32;

bool is_loop_branch(std::uint32_t w) {
    const std::uint32_t op = w >> 26, rt = (w >> 16) & 0x1F;
    return op == 0x02 || (op >= 0x04 && op <= 0x07) || (op == 0x01 && rt <= 0x01);  // j, beq ... bgtz, bltz, bgez
}

bool ends_straight_line(std::uint32_t w) { return has_delay_slot(w); }

// From the Count read at `read` (rt = rC): the subu taking a start from it, then the first
// user of the difference, which must be a sltu or sltiu. Only straight-line code is followed.
std::optional<TimeoutComparison> comparison_after(const std::vector<std::uint8_t>& code, std::uint32_t base, std::size_t offset) {
    auto word = [&](std::size_t at) {
        std::uint32_t w;
        std::memcpy(&w, &code[at], 4);
        return w;
    };
    constexpr std::size_t kLookAhead = 32;  // instructions
    TimeoutComparison t{};
    t.read = base + static_cast<std::uint32_t>(offset);
    t.count_reg = static_cast<int>((word(offset) >> 16) & 0x1F);
    if (t.count_reg == 0) return std::nullopt;
    std::size_t at = offset + 4;
    bool found_subu = false;
    for (std::size_t n = 0; n < kLookAhead && at + 4 <= code.size(); ++n, at += 4) {
        const std::uint32_t w = word(at);
        const RegisterUse u = register_use(w);
        if (!u.followed) return std::nullopt;
        const int watched = found_subu ? t.elapsed_reg : t.count_reg;
        if (u.reads & register_bit(watched)) {
            const int rs = static_cast<int>((w >> 21) & 0x1F), rt = static_cast<int>((w >> 16) & 0x1F);
            const int rd = static_cast<int>((w >> 11) & 0x1F);
            if (!found_subu) {
                // subu rD, rC, rS
                if ((w >> 26) != 0 || (w & 0x3F) != 0x23 || rs != t.count_reg || rt == t.count_reg || rd == 0) return std::nullopt;
                t.elapsed = base + static_cast<std::uint32_t>(at);
                t.elapsed_reg = rd;
                found_subu = true;
                continue;
            }
            if ((w >> 26) == 0 && (w & 0x3F) == 0x2B && (rs == watched) != (rt == watched) && rd != 0) {  // sltu
                t.elapsed_first = rs == watched;
                t.limit_reg = t.elapsed_first ? rt : rs;
            } else if ((w >> 26) == 0x0B && rs == watched && rt != 0) {  // sltiu
                t.elapsed_first = true;
                t.limit_reg = -1;
                t.limit_imm = static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF));
            } else {
                return std::nullopt;
            }
            t.compare = base + static_cast<std::uint32_t>(at);
            return t;
        }
        if (u.writes & register_bit(watched)) return std::nullopt;  // the value is dropped unused
        if (ends_straight_line(w)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

WaitSites find_wait_sites(const ElfImage& image) {
    WaitSites sites;
    for (const auto& range : image.code()) {
        const std::uint32_t end = range.address + static_cast<std::uint32_t>(range.bytes.size());
        for (std::size_t i = 0; i + 4 <= range.bytes.size(); i += 4) {
            std::uint32_t w;
            std::memcpy(&w, &range.bytes[i], 4);
            const std::uint32_t address = range.address + static_cast<std::uint32_t>(i);
            std::uint32_t target = 0;
            if (is_loop_branch(w) && fixed_target(address, w, target) && target <= address && target >= range.address &&
                target < end) {
                sites.loop_heads.push_back(target);
            }
            if ((w & kRtMask) == mfc0(0, 9, 0)) {
                if (auto t = comparison_after(range.bytes, range.address, i)) sites.comparisons.emplace(address, *t);
            }
        }
    }
    std::sort(sites.loop_heads.begin(), sites.loop_heads.end());
    sites.loop_heads.erase(std::unique(sites.loop_heads.begin(), sites.loop_heads.end()), sites.loop_heads.end());
    return sites;
}

std::uint64_t ticks_until_other_answer(std::uint32_t elapsed, std::uint32_t limit, bool elapsed_first) {
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    const std::uint64_t d = elapsed, l = limit;
    if (elapsed_first) return d < l ? l - d : kWrap - d;  // elapsed < limit
    return d <= l ? l - d + 1 : kWrap - d;                 // limit < elapsed
}

}  // namespace emu
}  // namespace sim
