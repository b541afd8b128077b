// Skipping repetitions of the image's waits while the core runs: what wait_skip.cpp describes,
// as the block hook, the store hook and the time-out tests' code hooks see it (WaitSkipper).
// Runs inside MipsCore::run but for the reports between slices.
#include "wait_skipper.h"

#include <algorithm>
#include <cstring>

#include "emu_core.h"
#include "emu_debug.h"

namespace sim::emu {

using namespace mips32;

void WaitSkipper::install(const std::map<std::uint32_t, const std::uint64_t*>& count_reads) {
    const WaitSites found = find_wait_sites(core_.image);
    // Loop heads are found by their word of flash, in a table over the words from the first
    // head to the last.
    std::uint32_t first = ~0u, last = 0;
    for (std::uint32_t address : found.loop_heads) {
        if (auto word = head_word(address)) {
            first = std::min(first, *word);
            last = std::max(last, *word);
        }
    }
    head_at_word_.assign(first <= last ? last - first + 1 : 0, nullptr);
    first_head_word_ = first;
    for (std::uint32_t address : found.loop_heads) {
        auto word = head_word(address);
        if (!word) continue;
        LoopHead*& slot = head_at_word_[*word - first];
        if (slot) continue;  // (one head a word)
        loop_heads_.emplace_back();
        loop_heads_.back().address = address;
        slot = &loop_heads_.back();
    }
    for (const auto& [read, test] : found.comparisons) {
        auto site = count_reads.find(read);
        if (site == count_reads.end()) continue;
        comparison_sites_.push_back(ComparisonSite{this, test, site->second});
        comparison_at_read_.emplace(read, &comparison_sites_.back());
        core_.cpu.add_code_hook(test.compare, test.compare, &WaitSkipper::on_comparison, &comparison_sites_.back());
    }
}

void WaitSkipper::set_enabled(bool on) {
    enabled_ = on;
    forget_arrivals();
    keep_logs();
    core_.cpu.invalidate(0, ~0u);  // the loop heads' blocks go to the block hook, or no longer
}

void WaitSkipper::keep_logs() {
    if (!counter_) return;
    counter_->log = enabled_ ? block_log_.data() : nullptr;
    core_.cpu.set_load_log(enabled_ ? load_log_.data() : nullptr, kLoadLog - 1, &load_sequence_);
}

void WaitSkipper::forget_arrivals() {
    for (auto& head : loop_heads_) head.held = false;
}

void WaitSkipper::on_comparison(MipsCore&, std::uint32_t, void* user) {
    const ComparisonSite& c = *static_cast<const ComparisonSite*>(user);
    WaitSkipper& w = *c.waits;
    EmuEngine::Impl& e = w.core_;
    if (!w.enabled_ || e.core.debug_stopping()) return;
    e.apply_fix();
    const std::uint32_t elapsed = e.reg(c.test.elapsed_reg);
    const std::uint32_t limit = c.test.limit_reg >= 0 ? e.reg(c.test.limit_reg) : c.test.limit_imm;
    w.comparison_log_[w.comparison_sequence_ % kComparisonLog] =
        ComparisonRecord{*c.read_position, ticks_until_other_answer(elapsed, limit, c.test.elapsed_first)};
    ++w.comparison_sequence_;
}

// Only a block that begins at the head begins a repetition (the first pass usually enters the
// loop in the middle of a longer block).
std::uint64_t WaitSkipper::arrive_at(LoopHead& head, std::uint32_t address, std::uint64_t position) {
    if (core_.core.halted()) return 0;
    if (core_.continues_split_branch(address)) return 0;  // the core is inside a branch, not at its target
    if (head.address != address) return 0;  // the head, not an alias of its word
    return arrive(head, position);
}

void WaitSkipper::read_state(Snapshot& out) const {
    const MipsCore& cpu = core_.cpu;
    for (int r = 1; r < 32; ++r) out[static_cast<std::size_t>(r - 1)] = cpu.reg(r);
    out[31] = cpu.hi();
    out[32] = cpu.lo();
    out[33] = cpu.status();
    out[kStateRegisters - 1] = static_cast<std::uint32_t>(core_.shadow.current());
}

std::uint64_t WaitSkipper::arrive(LoopHead& head, std::uint64_t position) {
    if (head.ignore) {
        --head.ignore;
        head.held = false;
        return 0;
    }
    Snapshot now;
    read_state(now);
    std::uint64_t n = 0;
    if (head.held) {
        const Verdict verdict = judge(head, now, position);
        if (verdict.kind == Repetition::Busy) {
            head.backoff = std::min(2 * head.backoff + 1, kMaxBackoff);
            head.ignore = head.backoff;
            head.held = false;
            return 0;
        }
        if (verdict.kind == Repetition::Idle) {
            head.backoff = 0;
            const std::uint64_t skip = debugger_allows_skip(head) ? verdict.skip : 0;
            n = skip * (position - head.position);
            skipped_ += n;
            if (n) ++skips_;
        }
    }
    head.held = true;
    head.position = position + n;
    head.skipped = skipped_;
    head.block = block_sequence_ - 1;
    head.disturbances = disturbances();
    head.interruptions = interruptions_;
    head.comparisons = comparison_sequence_;
    head.loads = load_sequence_;
    head.dma_writes = dma_sequence_;
    head.sfr_accesses = sfr_accesses_;
    head.next_event = core_.chip.sched.next_time();
    head.state = now;
    return n;
}

bool WaitSkipper::debugger_allows_skip(const LoopHead& head) const {
    if (!core_.debugger) return true;
    for (const BlockRecord& b : head.path) {
        if (!core_.debugger->may_skip(b.pc, b.pc + b.size)) return false;
    }
    return true;
}

WaitSkipper::Verdict WaitSkipper::judge(LoopHead& head, const Snapshot& now, std::uint64_t position) {
    // An interrupt, the world, or a chip event the repetition may have seen came in between:
    // begin afresh from here.
    if (interruptions_ != head.interruptions) return {Repetition::Interrupted};
    // A skip at another head of the same loop came in between: this repetition's length and
    // its time-out tests' reads are not those of one repetition.
    if (skipped_ != head.skipped) return {Repetition::Interrupted};
    if ((core_.chip.now() >= head.next_event || dma_sequence_ != head.dma_writes) && !unaffected_by_events(head)) {
        return {Repetition::Interrupted};
    }
    if (disturbances() != head.disturbances) return {Repetition::Busy};
    const std::uint64_t length = position - head.position;
    const std::uint64_t blocks = block_sequence_ - 1 - head.block;
    const std::uint64_t tests = comparison_sequence_ - head.comparisons;
    if (length == 0 || blocks == 0 || blocks >= kBlockLog || tests > kComparisonLog) return {Repetition::Busy};

    // Room for at least one skipped repetition (and the one after it, where that one must
    // run), before the chip's next event and the run's end? (An interrupt about to be taken
    // leaves none.)
    if (core_.budget_end <= core_.executed) return {Repetition::Interrupted};
    // (count_at rounds up and so keeps the order of times: one division for the earlier.)
    const std::uint64_t horizon = core_.count_at(std::min(core_.chip.sched.next_time(), core_.run_limit));
    if (horizon <= position) return {Repetition::Interrupted};
    // (The head's block after the skipped repetitions starts before the horizon, as it would
    // without skipping: it is already under way.)
    std::uint64_t n = (horizon - position - 1) / length;
    if (n < 1) return {Repetition::Interrupted};

    const PathFacts& facts = follow_repetition(head, blocks);
    if (!facts.pure || facts.tests != tests) return {Repetition::Busy};
    // Where a Count value stays behind in a register, one more repetition runs for real after
    // the skipped ones, before the horizon, and writes it as they would have.
    const std::uint64_t last = facts.count_left ? 1 : 0;
    if (n < 1 + last) return {Repetition::Interrupted};
    // $1-$31 at state[0-30], HI at 31, LO at 32; then Status and the register set, always.
    for (int r = 1; r < 34; ++r) {
        const auto i = static_cast<std::size_t>(r - 1);
        if ((facts.read_first & register_bit(r)) && now[i] != head.state[i]) return {Repetition::Busy};
    }
    if (now[33] != head.state[33] || now[34] != head.state[34]) return {Repetition::Busy};

    // A pure wait. Skip n repetitions such that they (and the last one) end before the horizon
    // and every time-out test in them still gives its answer: the test's read in the k-th
    // repetition from now lies k x length after this one's.
    constexpr std::uint64_t kTickClocks = static_cast<std::uint64_t>(kCoreTimerTick / kSysclkPeriod);
    for (std::uint64_t i = head.comparisons; i < comparison_sequence_; ++i) {
        const ComparisonRecord& t = comparison_log_[i % kComparisonLog];
        n = std::min(n, instructions_within_ticks(t.ticks, kTickClocks) / length);
    }
    return {Repetition::Idle, n <= last ? 0 : n - last};
}

bool WaitSkipper::unaffected_by_events(const LoopHead& head) const {
    if (sfr_accesses_ != head.sfr_accesses) return false;
    const std::uint64_t loads = load_sequence_ - head.loads, writes = dma_sequence_ - head.dma_writes;
    if (loads > kLoadLog || writes > kDmaLog) return false;
    for (std::uint64_t w = head.dma_writes; w < dma_sequence_; ++w) {
        const std::uint32_t word = dma_log_[w % kDmaLog] & ~3u;
        for (std::uint64_t l = head.loads; l < load_sequence_; ++l) {
            if ((physical(load_log_[l % kLoadLog]) & ~3u) == word) return false;
        }
    }
    return true;
}

const WaitSkipper::PathFacts& WaitSkipper::follow_repetition(LoopHead& head, std::uint64_t blocks) {
    bool same = head.path.size() == blocks;
    for (std::uint64_t i = 0; same && i < blocks; ++i) same = head.path[i] == block_log_[(head.block + i) % kBlockLog];
    if (same) return head.facts;
    head.path.resize(blocks);
    for (std::uint64_t i = 0; i < blocks; ++i) head.path[i] = block_log_[(head.block + i) % kBlockLog];
    head.facts = follow_blocks(head.path);
    return head.facts;
}

// The facts of a stretch of code that depend on its instructions alone, so they hold for every
// run of the same blocks: what it reads before writing, and whether every Count value it takes
// goes only into a time-out test. taint[r]: 0 none, +1 a Count value, -1 the ticks elapsed.
WaitSkipper::PathFacts WaitSkipper::follow_blocks(const std::vector<BlockRecord>& blocks) const {
    PathFacts facts;
    std::uint64_t written = 0;
    std::array<int, 34> taint{};
    std::array<const ComparisonSite*, 34> tainted_by{};
    for (const BlockRecord& block : blocks) {
        // Flash only: code the firmware could rewrite would not stay what was followed.
        if (!head_word(block.pc) || !head_word(block.pc + block.size - 4)) return facts;
        for (std::uint32_t pc = block.pc; pc < block.pc + block.size; pc += 4) {
            const std::uint32_t w = core_.mem.fetch(pc);
            const RegisterUse u = register_use(w);
            if (!u.followed) return facts;
            const ComparisonSite* count_read = nullptr;
            if (u.cp0_read) {
                const std::uint32_t cp0 = (w >> 11) & 0x1F, sel = w & 7;
                if (cp0 == 1) return facts;  // Random moves by itself
                if (cp0 == 9 && sel == 0) {
                    auto it = comparison_at_read_.find(pc);
                    if (it == comparison_at_read_.end()) return facts;  // a Count value kept or used otherwise
                    count_read = it->second;
                }
            }
            int result = 0;
            const ComparisonSite* result_site = nullptr;
            for (int r = 1; r < 34; ++r) {
                const auto i = static_cast<std::size_t>(r);
                if (!(u.reads & register_bit(r)) || taint[i] == 0) continue;
                const ComparisonSite* c = tainted_by[i];
                const int rs = static_cast<int>((w >> 21) & 0x1F);
                if (taint[i] > 0 && pc == c->test.elapsed && r == rs) {
                    result = -1;
                    result_site = c;
                } else if (taint[i] < 0 && pc == c->test.compare && r == c->test.elapsed_reg) {
                    ++facts.tests;
                } else {
                    return facts;
                }
            }
            facts.read_first |= u.reads & ~written;
            written |= u.writes;
            for (int r = 1; r < 34; ++r) {
                const auto i = static_cast<std::size_t>(r);
                if (!(u.writes & register_bit(r))) continue;
                taint[i] = count_read ? 1 : result;
                tainted_by[i] = count_read ? count_read : result_site;
            }
        }
    }
    // A Count value the next repetition would read before writing it again.
    for (int r = 1; r < 34; ++r) {
        if (taint[static_cast<std::size_t>(r)] == 0) continue;
        if (facts.read_first & register_bit(r)) return facts;
        facts.count_left = true;
    }
    facts.pure = true;
    return facts;
}

}  // namespace sim::emu
