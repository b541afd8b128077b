// The emulator's own MIPS32r2 core (little-endian, the M4K class of the PIC32MX): an
// interpreter of the integer instruction set and the CP0 instructions, over the memory the
// front-end maps into it, with the hooks the front-end serves the chip through. It executes
// in blocks as a translating emulator forms them, so that the front-end's accounting by
// blocks, its stops at block starts and its wait skipping see the same blocks:
// - a block starts where execution enters (a branch target, the instruction after a block
//   that ended, the start address of a run) and ends after the delay slot of its first branch
//   or jump (taken or not); after an instruction that can change how the core runs (mtc0 to
//   Status, Cause, IntCtl, SRSCtl, SRSMap, Config 0 and 2..5, HWREna, PageGrain, Debug or
//   ErrCtl, not to Compare, Count, EPC, ErrorEPC or EBase; mfc0 from Count; rdhwr of CC; ei;
//   di; eret; wait; synci); after an instruction that always raises an exception (syscall, break,
//   sdbbp, a reserved or coprocessor instruction, a trap whose operands always trap: teq
//   $x,$x, tge $x,$x, teqi $0,0 ...); before an instruction on a new 4 KiB page; after 512
//   instructions; and before `until`. A branch whose delay slot lies across such a cut ends
//   its block without its slot; the next block is the slot alone, after which the branch is
//   taken (a branch-likely not taken: that block is entered, its hooks run, the slot does not).
//   Branches their operands never take are no branches: bne $x,$x, bltz $0, bgtz $0 run as
//   no-ops, and bnel $x,$x, bltzl $0, bgtzl $0, bltzall $0 skip their slot inside the block
//   (the slot counts in the block's size). (Unicorn cuts blocks earlier where its translation
//   buffer fills, about 330 instructions with a code hook on every address: not modelled.)
// - hooks: block hooks run before a block's first instruction; code hooks before an
//   instruction at an address they cover, in the order they were added, a stop skipping the
//   rest; store hooks before every store takes effect, also a store to the SFR window (before
//   its write callback), also a misaligned store (before its address error) and a store to
//   memory that takes none (before the unmapped hook); swl and swr store byte by byte. The
//   exception hook when an instruction raises an exception (the instruction has no effect; the
//   core stops): pc() is that instruction's address, and where it is a delay slot,
//   branch_pending is set with the branch's destination in branch_target. The unmapped hook
//   when an access or a fetch finds no memory (the core stops as for an exception), also for a
//   store to read-only memory (Access::Write). A misaligned access to no memory is unmapped,
//   not an address error (except ll's).
// - stop() from a block hook: the block does not run, pc() is its start. From a code hook:
//   the instruction does not run, pc() is its address; but on a delay slot, the slot and its
//   branch complete and pc() is the branch's destination. From a store hook, an MMIO callback
//   or another callback during an instruction: that instruction completes (a branch's slot:
//   and the branch), the core stops before the next one, pc() is its address (Unicorn's PC
//   register then names the start of the block instead).
// - run(begin, until) stops before executing the instruction at `until` (at once where begin
//   is `until`), pc() = `until`; where that is a delay slot, the branch is pending. A wait
//   ends the run too (Result::Stopped), pc() after the wait. run() continues a pending branch
//   where `begin` is pc(); another `begin` cancels it as set_pc does.
// CP0: mfc0 and mtc0 read and write as the M14K model does (mips_core_cp0.h: reset values,
// writable bits; registers the core lacks read all ones); Count and Compare read 0 and ignore
// writes (the front-end serves them); BadVAddr is set by address errors only.
// Exceptions and interrupts are not entered by the core: the front-end does that (it sets
// EPC, Status and PC itself). eret is executed by the core: PC = ErrorEPC and Status.ERL = 0
// when ERL is set, otherwise PC = EPC and Status.EXL = 0; a later sc fails. rdpgpr and
// wrpgpr copy within the one register set (the front-end keeps SRSCtl.PSS at 0). rdhwr reads
// CPUNum 0x3FF, SYNCI_Step 32, CC 0 (and ends its block), CCRes 2, UserLocal 0. No user mode:
// the core runs everything as kernel code.
// Single-threaded; hooks run on the thread that called run().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim::emu {

class MipsCore {
public:
    // Where an exception hook's code comes from: Cause.ExcCode values (mips32::ExcCode).
    using BlockHook = void (*)(MipsCore& core, std::uint32_t address, std::uint32_t size, void* user);
    using CodeHook = void (*)(MipsCore& core, std::uint32_t address, void* user);
    // `address` virtual, before the store; `size` 1, 2 or 4; `value` the bytes stored, low-aligned.
    using StoreHook = void (*)(MipsCore& core, std::uint32_t address, int size, std::uint32_t value, void* user);
    using ExceptionHook = void (*)(MipsCore& core, std::uint32_t exc_code, void* user);
    // The exception hook's code for sdbbp, which has no Cause.ExcCode (a debug exception).
    static constexpr std::uint32_t kDebugBreakpoint = 16;
    enum class Access { Fetch, Read, Write };
    // `address` is the virtual address of the access or fetch.
    using UnmappedHook = void (*)(MipsCore& core, Access access, std::uint32_t address, int size, void* user);
    // Offsets from the mapped window's physical base; sizes 1, 2 or 4 (naturally aligned).
    using MmioRead = std::uint32_t (*)(MipsCore& core, std::uint32_t offset, unsigned size, void* user);
    using MmioWrite = void (*)(MipsCore& core, std::uint32_t offset, unsigned size, std::uint32_t value, void* user);

    // How a run ended.
    enum class Result {
        Stopped,       // stop() was called, or `until` was reached
        Exception,     // an instruction raised an exception (after the exception hook)
        Unmapped,      // an access or fetch found no memory (after the unmapped hook)
    };

    // Registers the core keeps (everything a context save holds).
    struct Context {
        std::array<std::uint32_t, 32> gpr{};
        std::uint32_t pc = 0, hi = 0, lo = 0;
        // CP0 registers by (register, select): register * 8 + select.
        std::array<std::uint32_t, 256> cp0{};
        bool branch_pending = false;  // a branch whose delay slot is the next instruction
        std::uint32_t branch_target = 0;
        bool slot_annulled = false;   // ... a branch-likely not taken: the slot is skipped
        bool ll_bit = false;           // an ll ran since the last eret
        std::uint32_t ll_address = 0;  // the last ll's address and the word it read: what sc checks
        std::uint32_t ll_value = 0;
    };

    MipsCore();
    ~MipsCore();
    MipsCore(const MipsCore&) = delete;
    MipsCore& operator=(const MipsCore&) = delete;

    // Memory, by physical address (KSEG0 and KSEG1 reach physical = virtual & 0x1FFFFFFF;
    // KUSEG, below 0x80000000, reaches physical = virtual + 0x40000000 while Status.ERL = 0 and
    // physical = virtual while it is 1; KSEG2/3 physical = virtual. Unicorn agrees while ERL =
    // 1; with ERL = 0 its KUSEG loads read 0 and its stores vanish, with no unmapped report).
    // Whole 4 KiB pages below 0x20000000 are reached by pointer, the rest by a search. `bytes`
    // stays owned by the caller and is read and written in place; the caller writes into it
    // only through write_memory or after invalidate() for executable regions. A store to
    // memory mapped read-only goes to the unmapped hook (Access::Write).
    void map_memory(std::uint32_t phys, std::uint32_t size, std::uint8_t* bytes, bool writable);
    void map_mmio(std::uint32_t phys, std::uint32_t size, MmioRead read, MmioWrite write, void* user);
    // Writes bytes into mapped memory from outside the code (a DMA transfer, a debugger):
    // false where no memory is mapped. Blocks decoded from those bytes are dropped.
    bool write_memory(std::uint32_t phys, const void* bytes, std::size_t size);
    // Drops the decoded blocks of instructions in [begin, end) (virtual addresses): code changed.
    void invalidate(std::uint32_t begin, std::uint32_t end);

    // Hooks. A code hook covers [begin, end] (both virtual, inclusive); begin > end covers
    // every address.
    void add_block_hook(BlockHook hook, void* user);
    void add_code_hook(std::uint32_t begin, std::uint32_t end, CodeHook hook, void* user);
    void add_store_hook(StoreHook hook, void* user);
    void set_exception_hook(ExceptionHook hook, void* user);
    void set_unmapped_hook(UnmappedHook hook, void* user);

    // Counting blocks in the core, for a front-end that would otherwise hear every block only
    // to count it. While a counter is set, a block goes to the block hooks only where
    // `hear_next` is set, where `executed` has reached `limit`, or where the filter marked the
    // block's start address when the block was decoded (a delay slot run as a block of its
    // own always goes to them). Every other block is counted here as it starts: `executed`
    // grows by its instructions, the `block_` fields describe it, and its start and size go
    // to the log. The front-end keeps `hear_next` set while the next block needs its hook,
    // and calls invalidate() when the filter's answers change.
    struct BlockRecord {
        std::uint32_t pc, size;  // size in bytes
        bool operator==(const BlockRecord&) const = default;
    };
    struct BlockCounter {
        std::uint64_t executed = 0;  // instructions of the blocks started
        std::uint64_t limit = 0;     // a block that starts with executed >= limit goes to the hooks
        bool hear_next = true;
        std::uint32_t block_pc = 0, block_end = 0;  // the block counted last: [pc, end)
        std::uint64_t block_count = 0;              // instructions before it
        std::uint32_t block_cursor = 0;             // the front-end's, set to 0 for each block
        BlockRecord* log = nullptr;                 // a ring of log_mask + 1 records (or none)
        std::uint64_t log_mask = 0;
        std::uint64_t* log_sequence = nullptr;      // records written so far
        // Counts the stores to writable memory that changed its bytes (or none).
        std::uint64_t* store_changes = nullptr;
    };
    using BlockFilter = bool (*)(std::uint32_t address, void* user);
    void set_block_counter(BlockCounter* counter, BlockFilter heard, void* user);
    // The (virtual) address of every load the core makes from here on, for a front-end that
    // must know what code read: into a ring of mask + 1 addresses at ring[*sequence++ & mask];
    // a null ring logs none.
    void set_load_log(std::uint32_t* ring, std::uint64_t mask, std::uint64_t* sequence);

    // Registers. $0 reads 0 and ignores writes.
    std::uint32_t reg(int n) const { return n ? ctx_.gpr[static_cast<std::size_t>(n)] : 0; }
    void set_reg(int n, std::uint32_t v) {
        if (n) ctx_.gpr[static_cast<std::size_t>(n)] = v;
    }
    std::uint32_t pc() const { return ctx_.pc; }
    // Also cancels a pending branch: the core continues at `v`.
    void set_pc(std::uint32_t v);
    std::uint32_t hi() const { return ctx_.hi; }
    std::uint32_t lo() const { return ctx_.lo; }
    void set_hi(std::uint32_t v) { ctx_.hi = v; }
    void set_lo(std::uint32_t v) { ctx_.lo = v; }
    // CP0 as mfc0 reads it and mtc0 writes it (writable bits only; Count reads 0 and writes
    // to it are ignored: the front-end serves Count and Compare from the chip's core timer).
    std::uint32_t cp0(int reg, int sel) const;
    void set_cp0(int reg, int sel, std::uint32_t value);
    std::uint32_t status() const { return cp0(12, 0); }
    void set_status(std::uint32_t v) { set_cp0(12, 0, v); }

    void save(Context& out) const { out = ctx_; }
    void restore(const Context& in);

    // Runs from `begin` until stop(), `until`, an exception or an unmapped access.
    Result run(std::uint32_t begin, std::uint32_t until);
    void stop() { stop_requested_ = true; }
    // What the last run ended on, as a message ("exception 13 at 0x9D001234").
    const std::string& last_error() const { return error_; }

private:
    struct Impl;
    Context ctx_;
    bool stop_requested_ = false;
    std::string error_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim::emu
