// Skipping repetitions of the image's waits while the core runs (wait_skip.cpp): the loop
// heads with what the core looked like at their last arrival, the logs of the blocks and
// time-out tests that ran since, and the counts of what disturbed a wait. The run loop and
// the hooks report to it (disturb, interrupt, each block that starts, each store); it answers
// how many instructions a block's start may count as run without running them.
// Single-threaded, inside MipsCore::run but for the reports between slices.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "emu_engine.h"
#include "memory_map.h"
#include "mips_core.h"
#include "wait_skip.h"

namespace sim::emu {

class WaitSkipper {
public:
    explicit WaitSkipper(EmuEngine::Impl& core) : core_(core) {}
    WaitSkipper(const WaitSkipper&) = delete;
    WaitSkipper& operator=(const WaitSkipper&) = delete;

    // Finds the image's loop heads and time-out tests and hooks the tests.
    // `count_reads` gives, by the address of each Count read site, where the site keeps the
    // instruction count of its last run.
    void install(const std::map<std::uint32_t, const std::uint64_t*>& count_reads);

    // What a pure wait never does itself: a store that changes RAM, an SFR write that changes
    // the chip, an SFR read that is not of a stable status, CP0 writes.
    void disturb() { ++disturbances_; }
    // What comes from outside the code under way: interrupt entry and return, the world
    // between runs, a debugger's stop.
    void interrupt() { ++interruptions_; }
    // The chip's DMA controller wrote a byte of RAM at `phys`: a wait that reads it sees it.
    void dma_written(std::uint32_t phys) { dma_log_[dma_sequence_++ % kDmaLog] = phys; }
    // The code read or wrote an SFR: after a chip event it may see what the event changed.
    void sfr_accessed() { ++sfr_accesses_; }

    bool enabled() const { return enabled_; }
    // Off, every instruction runs; on or off, no arrival is remembered.
    void set_enabled(bool on);
    // A reset: no arrival is remembered.
    void forget_arrivals();

    // The logs of blocks and loads, kept by the core (its block counter's for the blocks it
    // counts) while skipping is on, and its count of stores that changed RAM.
    void attach_logs(MipsCore::BlockCounter& counter) {
        counter_ = &counter;
        counter.log_mask = kBlockLog - 1;
        counter.log_sequence = &block_sequence_;
        counter.store_changes = &store_changes_;
        keep_logs();
    }
    // Whether a block at `address` must go to the block hook: a loop head, while skipping is on.
    bool is_head(std::uint32_t address) const { return enabled_ && head_at(address); }

    std::uint64_t skipped() const { return skipped_; }
    std::uint64_t skips() const { return skips_; }

    // From the block hook, for a block of `size` bytes at `address`, with `position`
    // instructions before it, that has started to run: the instructions of the repetitions it
    // skips, to be counted as run (0 for none).
    // Every block the block hook hears passes here (the core's block counter logs the rest):
    // the log and the look for a head are inline, the rest (at a loop head only) is arrive.
    std::uint64_t block_started(std::uint32_t address, std::uint32_t size, std::uint64_t position) {
        block_log_[block_sequence_ % kBlockLog] = BlockRecord{address, size};
        ++block_sequence_;
        if (!enabled_) return 0;
        LoopHead* head = head_at(address);
        return head ? arrive_at(*head, address, position) : 0;
    }

private:
    // A loop head keeps what the core looked like when it last began a repetition there; the
    // next arrival compares and may skip repetitions.
    static constexpr int kStateRegisters = 35;  // $1-$31, HI, LO, Status, and the set in use
    using Snapshot = std::array<std::uint32_t, kStateRegisters>;
    using BlockRecord = MipsCore::BlockRecord;
    // What a repetition's instructions alone say about it (follow_blocks).
    struct PathFacts {
        bool pure = false;             // every instruction followed; Count only in time-out tests
        std::uint64_t read_first = 0;  // registers read before being written (RegisterUse bits)
        std::uint64_t tests = 0;       // time-out tests it runs
        bool count_left = false;       // a register holds a Count value or ticks elapsed at its end
    };
    struct LoopHead {
        std::uint32_t address;
        bool held = false;             // the fields below describe the last arrival
        std::uint64_t position = 0;    // instructions before it
        std::uint64_t block = 0;       // the sequence number of its block
        std::uint64_t disturbances = 0, interruptions = 0;
        std::uint64_t comparisons = 0;  // time-out tests recorded before it
        std::uint64_t loads = 0, dma_writes = 0, sfr_accesses = 0;  // loads, DMA writes and SFR accesses before it
        std::uint64_t skipped = 0;      // instructions skipped before it, its own skip included
        Time next_event = 0;           // the chip's next event then
        Snapshot state{};
        unsigned backoff = 0;  // arrivals to let pass after a repetition that was not idle
        unsigned ignore = 0;
        std::vector<BlockRecord> path;  // the blocks of the last repetition followed, and its facts
        PathFacts facts;
    };
    static constexpr unsigned kMaxBackoff = 63;
    enum class Repetition {
        Busy,         // not a wait (or not one the emulator can follow): look less often
        Interrupted,  // an interrupt, event or the world came in between, or no room to skip now
        Idle,         // a pure wait: `skip` repetitions may be skipped
    };
    struct Verdict {
        Repetition kind;
        std::uint64_t skip = 0;
    };
    struct ComparisonSite {
        WaitSkipper* waits;
        TimeoutComparison test;
        const std::uint64_t* read_position;  // of its Count read's last run
    };
    // One time-out test as it ran: where its Count read was, and the ticks before it could
    // answer otherwise.
    struct ComparisonRecord {
        std::uint64_t read_position;
        std::uint64_t ticks;
    };
    static constexpr std::size_t kBlockLog = 4096, kComparisonLog = 256, kLoadLog = 1024, kDmaLog = 256;  // powers of two

    static void on_comparison(MipsCore& cpu, std::uint32_t address, void* user);
    // The core logs blocks and loads while skipping is on.
    void keep_logs();
    // An address's word: of program flash, then of boot flash.
    static std::optional<std::uint32_t> head_word(std::uint32_t address) {
        const std::uint32_t phys = physical(address);
        if (phys - kFlashPhys < kFlashSize) return (phys - kFlashPhys) / 4;
        if (phys - kBootPhys < kBootSize) return (kFlashSize + phys - kBootPhys) / 4;
        return std::nullopt;
    }
    // The loop head at the word of `address`, or null.
    LoopHead* head_at(std::uint32_t address) const {
        const auto word = head_word(address);
        if (!word || *word - first_head_word_ >= head_at_word_.size()) return nullptr;
        return head_at_word_[*word - first_head_word_];
    }
    std::uint64_t arrive_at(LoopHead& head, std::uint32_t address, std::uint64_t position);
    void read_state(Snapshot& out) const;
    std::uint64_t arrive(LoopHead& head, std::uint64_t position);
    // Whether the repetition that just ended would have run as it did without the chip events
    // that came during it: it made no SFR access and read no word of RAM the DMA controller
    // wrote meanwhile.
    bool unaffected_by_events(const LoopHead& head) const;
    // The repetition that just ended at `position`, and how many after it may be skipped.
    Verdict judge(LoopHead& head, const Snapshot& now, std::uint64_t position);
    const PathFacts& follow_repetition(LoopHead& head, std::uint64_t blocks);
    PathFacts follow_blocks(const std::vector<BlockRecord>& blocks) const;
    // A debugger holding the engine keeps a repetition run while it steps or where a
    // breakpoint lies in the repetition's code.
    bool debugger_allows_skip(const LoopHead& head) const;

    EmuEngine::Impl& core_;
    MipsCore::BlockCounter* counter_ = nullptr;
    bool enabled_ = true;
    // What disturbed a wait: disturb()'s count and the core's count of stores that changed RAM.
    std::uint64_t disturbances() const { return disturbances_ + store_changes_; }
    std::uint64_t disturbances_ = 0, interruptions_ = 0;
    std::uint64_t store_changes_ = 0;  // written by the core's block counter
    std::uint64_t skipped_ = 0, skips_ = 0;
    std::uint64_t block_sequence_ = 0;  // blocks started since reset
    std::vector<BlockRecord> block_log_ = std::vector<BlockRecord>(kBlockLog);
    std::uint64_t comparison_sequence_ = 0;
    std::vector<ComparisonRecord> comparison_log_ = std::vector<ComparisonRecord>(kComparisonLog);
    std::uint64_t load_sequence_ = 0;  // written by the core's block counter
    std::vector<std::uint32_t> load_log_ = std::vector<std::uint32_t>(kLoadLog);
    std::uint64_t dma_sequence_ = 0;
    std::vector<std::uint32_t> dma_log_ = std::vector<std::uint32_t>(kDmaLog);
    std::uint64_t sfr_accesses_ = 0;
    std::deque<LoopHead> loop_heads_;
    std::vector<LoopHead*> head_at_word_;  // by head_word, from first_head_word_ on
    std::uint32_t first_head_word_ = 0;
    std::deque<ComparisonSite> comparison_sites_;
    std::map<std::uint32_t, const ComparisonSite*> comparison_at_read_;
};

}  // namespace sim::emu
