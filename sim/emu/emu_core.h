// The emulator front-end's state behind EmuEngine, shared by the files that each serve one
// concern of it: the run loop, time slices and SFR accesses (emu_engine.cpp), the CP0 sites
// (cp0_sites.cpp), interrupt entry and return (interrupt_entry.cpp), skipping repetitions of
// waits (wait_skip.cpp). Single-threaded; every member runs on the thread that runs the
// engine, the callbacks inside uc_emu_start.
#pragma once

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cp0_sites.h"
#include "elf_image.h"
#include "emu_engine.h"
#include "memory_map.h"
#include "mips32.h"
#include "wait_skip.h"

namespace sim {

struct EmuEngine::Impl {
    // The emulated RAM as the chip's DMA controller reaches it: Unicorn's own RAM mapping, at
    // the physical addresses the memory map gives it. A write ends any wait under way (it
    // comes from outside the code, as an interrupt does).
    struct DmaMemory : MemoryPort {
        explicit DmaMemory(Impl& e) : impl(e) {}
        bool write(std::uint32_t phys, std::uint8_t byte) override;
        std::optional<std::uint8_t> read(std::uint32_t phys) override;
        Impl& impl;
    };
    struct Site {
        Impl* impl;
        emu::SiteKind kind;
        int reg;  // the mfc0/mtc0/ei register (rt)
        int rd;   // rdpgpr/wrpgpr destination
        std::uint32_t address;
        std::uint64_t last_position = 0;  // Count reads: the instruction count of the last one
    };
    // A read site's result, put into its register before the next instruction runs.
    struct Fix {
        bool active = false;
        bool cause = false;  // replace Cause.RIPL, ExcCode and BD in what the core read, keep the rest
        int reg = 0;
        std::uint32_t value = 0;
    };
    // An exception the core raised in the slice under way, taken when the slice has ended:
    // the instruction it was raised at (EPC), whether that is a branch's delay slot, and the
    // address an address error was raised for (BadVAddr).
    struct Exception {
        std::uint32_t code;  // Cause.ExcCode
        std::uint32_t pc;
        bool delay_slot = false;
        std::optional<std::uint32_t> bad_address;
        std::uint64_t position = 0;  // instructions retired before it
    };
    struct Running {
        int vector;
        int priority;
        std::uint64_t start;   // instruction count at entry
        std::uint64_t nested;  // instructions of handlers nested in this one
    };
    struct PendingWrite {
        std::uint32_t phys;
        std::vector<std::uint8_t> bytes;
    };

    Impl(EmuEngine& owner, Chip& chip, const std::string& path, bool debuggable);
    ~Impl();

    // Registers.
    std::uint32_t reg(int n) const {
        std::uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_0 + n, &v);
        return v;
    }
    void set_reg(int n, std::uint32_t v) { uc_reg_write(uc, UC_MIPS_REG_0 + n, &v); }
    std::uint32_t status() const {
        std::uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_CP0_STATUS, &v);
        return v;
    }
    void set_status(std::uint32_t v) { uc_reg_write(uc, UC_MIPS_REG_CP0_STATUS, &v); }
    std::uint32_t pc() const {
        std::uint32_t v = 0;
        uc_reg_read(uc, UC_MIPS_REG_PC, &v);
        return v;
    }
    void set_pc(std::uint32_t v) { uc_reg_write(uc, UC_MIPS_REG_PC, &v); }

    // Time.
    Time cpu_time(std::uint64_t n) const {
        return origin_time + static_cast<Time>(n - origin_count) * chip.osc.sysclk_period();
    }
    std::uint64_t count_at(Time t) const {
        if (t == kNever) return ~std::uint64_t{0};
        if (t <= origin_time) return origin_count;
        const Time period = chip.osc.sysclk_period();
        return origin_count + static_cast<std::uint64_t>((t - origin_time + period - 1) / period);
    }
    void sync(std::uint64_t n) {
        Time t = cpu_time(n);
        if (t > chip.now()) chip.advance_to(t);
    }
    std::uint64_t position_of(std::uint32_t address) const {
        if (address >= block_pc && address < block_end) return block_count + (address - block_pc) / 4;
        return block_count;
    }
    std::uint64_t access_position(std::uint32_t phys, bool write);

    // Interrupts (interrupt_entry.cpp).
    // The priority of the request served last (Cause.RIPL as the handler's prologue reads it).
    int record_priority() const { return running.empty() ? 0 : running.back().priority; }
    // Whether a request is taken with Status as `status_value`: interrupts enabled, no
    // exception level, and a request above Status.IPL. As on the core, only Status.IPL masks:
    // a handler whose entry does not raise IPL can be interrupted at any priority, its own too.
    static int status_ipl(std::uint32_t status_value) {
        return static_cast<int>((status_value & mips32::kIplMask) >> mips32::kIplShift);
    }
    bool takeable(std::uint32_t status_value) const {
        if (!(status_value & mips32::kStatusIe) || (status_value & (mips32::kStatusExl | mips32::kStatusErl))) return false;
        return chip.intc.request(status_ipl(status_value)).has_value();
    }
    void stop_soon() { budget_end = 0; }
    void refresh_budget() {
        budget_end = std::min(budget_end, count_at(chip.sched.next_time()));
        if (takeable(status())) stop_soon();
    }
    void enter_interrupt_if_due();
    // Cause as the image reads it: RIPL the priority being served, ExcCode and BD of the last
    // exception or interrupt taken.
    std::uint32_t cause_bits() const {
        return ((static_cast<std::uint32_t>(record_priority()) << mips32::kIplShift) & mips32::kIplMask) | cause_exception;
    }
    static constexpr std::uint32_t kCauseModelled = mips32::kIplMask | mips32::kExcCodeMask | mips32::kCauseBd;

    // Exceptions and resets (exceptions.cpp). A hook that sees the core raise an exception
    // finds the instruction and stops the slice; the run loop then takes it through the
    // image's general exception vector (or halts, where the engine stops at exceptions).
    // A software reset requested by an SFR read restarts the core and the chip once the
    // slice has ended.
    void raise_exception(std::uint32_t code, std::optional<std::uint32_t> bus_address);
    Exception locate_exception(std::uint32_t code, std::optional<std::uint32_t> bus_address) const;
    void take_exception();
    void restart();
    static bool on_unmapped(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value,
                            void* user);
    void report(CoreEvent::Kind kind, std::string text) {
        if (owner.core_observer) owner.core_observer(CoreEvent{chip.now(), kind, std::move(text)});
    }
    // The first block after the entry stub: the vector slot the core entered.
    void slot_reached(std::uint32_t address);
    void leave_handler(std::uint64_t eret_position, std::uint32_t eret_address);
    std::string vector_name(std::uint32_t slot) const;

    // Waits (wait_skip.cpp). A loop head keeps what the core looked like when it last began a
    // repetition there; the next arrival compares and may skip repetitions.
    static constexpr int kStateRegisters = 35;  // $1-$31, HI, LO, Status, and the set in use
    using CoreState = std::array<std::uint32_t, kStateRegisters>;
    struct BlockRecord {
        std::uint32_t pc, size;
        bool operator==(const BlockRecord&) const = default;
    };
    // What a repetition's instructions alone say about it (follow_blocks).
    struct PathFacts {
        bool pure = false;             // every instruction followed; Count only in time-out tests
        std::uint64_t read_first = 0;  // registers read before being written (RegisterUse bits)
        std::uint64_t tests = 0;       // time-out tests it runs
    };
    struct LoopHead {
        Impl* impl;
        std::uint32_t address;
        bool held = false;             // the fields below describe the last arrival
        std::uint64_t position = 0;    // instructions before it
        std::uint64_t block = 0;       // the sequence number of its block
        std::uint64_t disturbances = 0, interruptions = 0;
        std::uint64_t comparisons = 0;  // time-out tests recorded before it
        Time next_event = 0;           // the chip's next event then
        CoreState state{};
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
        Impl* impl;
        emu::TimeoutComparison test;
        const Site* read;
    };
    // One time-out test as it ran: where its Count read was, and the ticks before it could
    // answer otherwise.
    struct ComparisonRecord {
        std::uint64_t read_position;
        std::uint64_t ticks;
    };
    static constexpr std::size_t kBlockLog = 4096, kComparisonLog = 256;  // powers of two
    void hook_waits();
    static std::optional<std::uint32_t> head_word(std::uint32_t address);  // its bit in head_bits
    void block_started(std::uint32_t address);
    void read_state(CoreState& out) const;
    void arrive(LoopHead& head);
    // The repetition that just ended at `position`, and how many after it may be skipped.
    Verdict judge(LoopHead& head, const CoreState& now, std::uint64_t position);
    const PathFacts& follow_repetition(LoopHead& head, std::uint64_t blocks);
    PathFacts follow_blocks(const std::vector<BlockRecord>& blocks) const;
    void disturb() { ++disturbances; }
    void interrupt_waits() { ++interruptions; }

    // A debugger (emu_debug.cpp): its code hook comes first on every instruction, so that when
    // it stops the core before an instruction no other hook of that instruction has acted yet
    // (`debug_stopping` makes them stand aside should Unicorn call them anyway).
    void prepare_debugging();
    static void on_debug_instruction(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    bool debugger_allows_skip(const LoopHead& head) const;

    // CP0 sites (cp0_sites.cpp).
    void hook_sites();
    void apply_fix();

    // Shadow register sets: the core has two general register sets (SRSCtl.HSS = 1). Unicorn
    // holds the current one (CSS) in its registers, `other_set` the other; an interrupt at the
    // priority the configuration words give set 1 (DEVCFG3.FSRSSEL) makes set 1 current,
    // others set 0, and eret returns to the previous set (PSS). $0 is zero in both.
    static constexpr int kHighestSet = 1;
    std::uint32_t srsctl() const {
        return (static_cast<std::uint32_t>(kHighestSet) << mips32::kSrsctlHssShift) |
               (static_cast<std::uint32_t>(pss) << mips32::kSrsctlPssShift) | static_cast<std::uint32_t>(css);
    }
    // Swaps registers 1..31 with the other set in one batch read and one batch write (this runs
    // at every priority-7 entry and return).
    void switch_set(int to) {
        if (to == css) return;
        std::array<int, 31> ids;
        std::array<std::uint32_t, 31> current;
        std::array<void*, 31> out;
        std::array<void*, 31> in;
        for (int r = 1; r < 32; ++r) {
            const auto i = static_cast<std::size_t>(r - 1);
            ids[i] = UC_MIPS_REG_0 + r;
            out[i] = &current[i];
            in[i] = &other_set[static_cast<std::size_t>(r)];
        }
        uc_reg_read_batch(uc, ids.data(), out.data(), 31);
        uc_reg_write_batch(uc, ids.data(), in.data(), 31);
        std::copy(current.begin(), current.end(), other_set.begin() + 1);
        css = to;
    }

    bool continues_split_branch(std::uint32_t address) const {
        return address == block_end && mips32::has_delay_slot(mem.fetch(address - 4));
    }
    void halt(std::string reason) {
        if (halted) return;
        halted = true;
        halt_reason = std::move(reason);
        stop_soon();
    }
    bool run(Time until, std::uint32_t stop_address);
    void run_to_main();

    // Unicorn callbacks.
    static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_site(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_fixup_point(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_exception(uc_engine* uc, std::uint32_t intno, void* user);
    static std::uint64_t on_sfr_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
    static void on_sfr_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);
    static void on_comparison(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_store(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* user);

    EmuEngine& owner;
    Chip& chip;
    ElfImage image;
    emu::Memory mem;
    uc_engine* uc = nullptr;
    uc_context* saved = nullptr;
    std::deque<Site> sites;

    // Instruction accounting: `executed` counts whole blocks as they start.
    std::uint64_t executed = 0;
    std::uint64_t budget_end = 0;
    std::uint32_t block_pc = 0, block_end = 0;  // the block executing now
    std::uint64_t block_count = 0;              // instructions before it
    std::uint32_t block_cursor = 0;             // its instructions already matched to SFR accesses
    Time origin_time = 0;
    std::uint64_t origin_count = 0;
    Fix fix;
    std::optional<std::uint32_t> stopped_at;  // the block a budget stop kept from running

    std::vector<Running> running;  // a record with vector -1: an exception being handled
    bool awaiting_slot = false;  // an entry is on its way through the stub
    std::map<int, std::uint32_t> slots;
    std::map<int, HandlerProfile> handlers;
    std::uint64_t handler_instructions = 0;  // of outermost handler runs that have returned

    std::array<std::uint32_t, 32> other_set{};
    int css = 0, pss = 0;
    int shadow_priority = 7;  // DEVCFG3.FSRSSEL of the image (erased: 7)

    // Waits. `disturbances` counts what a pure wait never does itself (a store that changes RAM,
    // an SFR write that changes the chip, an SFR read that is not of a stable status, CP0
    // writes); `interruptions` what
    // comes from outside the code under way (interrupt entry and return, the world between
    // runs). A repetition during which either moved was not a pure wait.
    bool skip_waits = true;
    std::uint64_t disturbances = 0, interruptions = 0;
    std::uint64_t skipped = 0, skips = 0;
    std::uint64_t block_sequence = 0;  // blocks started since reset
    std::vector<BlockRecord> block_log = std::vector<BlockRecord>(kBlockLog);
    std::uint64_t comparison_sequence = 0;
    std::vector<ComparisonRecord> comparison_log = std::vector<ComparisonRecord>(kComparisonLog);
    std::deque<LoopHead> loop_heads;
    std::vector<std::uint64_t> head_bits;  // one bit per word of program and boot flash
    std::unordered_map<std::uint32_t, LoopHead*> head_by_address;
    std::deque<ComparisonSite> comparison_sites;
    std::map<std::uint32_t, const ComparisonSite*> comparison_at_read;
    const std::uint8_t* ram = nullptr;
    Time run_limit = 0;  // the end of the run under way

    bool debuggable = false;
    EmuDebugTarget* debugger = nullptr;
    bool debug_stopping = false;

    std::optional<Exception> pending_exception;
    bool restart_pending = false;
    bool stop_on_exception = false;
    std::uint32_t cause_exception = 0;  // Cause.ExcCode and BD of the last exception taken
    std::uint32_t bad_vaddr = 0;

    bool halted = false;
    std::string halt_reason;
    std::optional<Time> main_at;
    std::vector<PendingWrite> writes_before_main;
    DmaMemory dma_memory{*this};
};

}  // namespace sim
