// The emulator front-end's state behind EmuEngine: the MIPS32 core (MipsCore), its registers, the
// instruction accounting of the run loop and the CP0 sites' fix-ups, with the state of each
// other concern in a class of its own: the core's one state (CoreState: running, awaiting an
// interrupt's slot, stopped by the budget or a debugger, halted), the handler records
// (HandlerRecords, interrupt_entry.h), the shadow register sets (ShadowSets) and wait
// skipping (WaitSkipper). The files that each serve one concern: the run loop, time slices and
// SFR accesses (emu_engine.cpp), the CP0 sites (cp0_sites.cpp), interrupt entry and return
// (interrupt_entry.cpp), exceptions and resets (exceptions.cpp), skipping repetitions of waits
// (wait_skip.cpp), a debugger's hold (emu_debug.cpp). Single-threaded; every member runs on the
// thread that runs the engine, the hooks inside MipsCore::run.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core_state.h"
#include "cp0_sites.h"
#include "elf_image.h"
#include "emu_engine.h"
#include "exception_state.h"
#include "interrupt_entry.h"
#include "memory_map.h"
#include "mips32.h"
#include "mips_core.h"
#include "shadow_sets.h"
#include "util/time.h"
#include "wait_skipper.h"

namespace sim {

struct EmuEngine::Impl {
    // The emulated RAM as the chip's DMA controller reaches it: the core's RAM mapping, at
    // the physical addresses the memory map gives it. A write ends a wait under way that
    // reads the byte's word (it comes from outside the code).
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
    using Exception = emu::ExceptionState::Exception;
    struct PendingWrite {
        std::uint32_t phys;
        std::vector<std::uint8_t> bytes;
    };

    Impl(EmuEngine& owner, Chip& chip, const std::string& path, bool debuggable);
    ~Impl();

    // Registers.
    std::uint32_t reg(int n) const { return cpu.reg(n); }
    void set_reg(int n, std::uint32_t v) { cpu.set_reg(n, v); }
    std::uint32_t status() const { return cpu.status(); }
    void set_status(std::uint32_t v) { cpu.set_status(v); }
    std::uint32_t pc() const { return cpu.pc(); }
    void set_pc(std::uint32_t v) { cpu.set_pc(v); }

    // Time.
    Time cpu_time(std::uint64_t n) const {
        return origin_time + static_cast<Time>(n - origin_count) * chip.osc.sysclk_period();
    }
    std::uint64_t count_at(Time t) const {
        if (t == kNever) return ~std::uint64_t{0};
        if (t <= origin_time) return origin_count;
        const Time period = chip.osc.sysclk_period();
        if (period != period_divisor.divisor()) period_divisor = FixedDivisor(period);
        return origin_count + static_cast<std::uint64_t>(period_divisor.quotient(t - origin_time + period - 1));
    }
    mutable FixedDivisor period_divisor;  // count_at's, for the clock's period now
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
        return ((static_cast<std::uint32_t>(records.priority()) << mips32::kIplShift) & mips32::kIplMask) | exceptions.cause();
    }
    static constexpr std::uint32_t kCauseModelled = mips32::kIplMask | mips32::kExcCodeMask | mips32::kCauseBd;

    // Exceptions and resets (exceptions.cpp). A hook that sees the core raise an exception
    // finds the instruction and stops the slice; the run loop then takes it through the
    // image's general exception vector (or halts, where the engine stops at exceptions).
    // A software reset requested by an SFR read restarts the core and the chip once the
    // slice has ended.
    void raise_exception(std::uint32_t code, std::optional<std::uint32_t> bus_address);
    Exception locate_exception(std::uint32_t code, std::optional<std::uint32_t> bus_address) const;
    void take_exception(const Exception& x);
    void restart();
    static void on_unmapped(emu::MipsCore& cpu, emu::MipsCore::Access access, std::uint32_t address, int size, void* user);
    void report(CoreEvent::Kind kind, std::string text) {
        if (owner.core_observer) owner.core_observer(CoreEvent{chip.now(), kind, std::move(text)});
    }
    // The first block after the entry stub: the vector slot the core entered.
    void slot_reached(std::uint32_t address);
    void leave_handler(std::uint64_t eret_position, std::uint32_t eret_address);
    std::string vector_name(std::uint32_t slot) const;

    // A debugger (emu_debug.cpp): its code hook comes first on every instruction, so that when
    // it stops the core before an instruction no other hook of that instruction has acted yet
    // (CoreState::debug_stopping makes them stand aside should the core call them anyway).
    void prepare_debugging();
    static void on_debug_instruction(emu::MipsCore& cpu, std::uint32_t address, void* user);

    // CP0 sites (cp0_sites.cpp).
    void hook_sites();
    void apply_fix();
    // A read site's result, for the next instruction: the next block goes to the block hook.
    void set_fix(const Fix& f) {
        fix = f;
        acct.hear_next = true;
    }
    // Whether the next block must go to the block hook.
    void update_hearing() { acct.hear_next = fix.active || core.awaiting_slot(); }
    static bool heard_block(std::uint32_t address, void* user);

    bool continues_split_branch(std::uint32_t address) const {
        return address == block_end && mips32::has_delay_slot(mem.fetch(address - 4));
    }
    void halt(std::string reason) {
        if (core.halt(std::move(reason))) stop_soon();
    }
    bool run(Time until, std::uint32_t stop_address);
    void run_to_main();

    // The core's hooks and SFR window.
    static void on_block(emu::MipsCore& cpu, std::uint32_t address, std::uint32_t size, void* user);
    static void on_site(emu::MipsCore& cpu, std::uint32_t address, void* user);
    static void on_fixup_point(emu::MipsCore& cpu, std::uint32_t address, void* user);
    static void on_exception(emu::MipsCore& cpu, std::uint32_t code, void* user);
    static std::uint32_t on_sfr_read(emu::MipsCore& cpu, std::uint32_t offset, unsigned size, void* user);
    static void on_sfr_write(emu::MipsCore& cpu, std::uint32_t offset, unsigned size, std::uint32_t value, void* user);
    static void on_store(emu::MipsCore& cpu, std::uint32_t address, int size, std::uint32_t value, void* user);

    EmuEngine& owner;
    Chip& chip;
    ElfImage image;
    emu::Memory mem;
    emu::MipsCore cpu;
    emu::MipsCore::Context saved;
    std::deque<Site> sites;

    // Instruction accounting: `executed` counts whole blocks as they start, in the core's
    // block counter, which sends the blocks the accounting must see to the block hook (a
    // slice's end, a fix to apply, an interrupt's slot, the entry stub, a wait's loop head).
    emu::MipsCore::BlockCounter acct;
    std::uint64_t& executed = acct.executed;
    std::uint64_t& budget_end = acct.limit;
    std::uint32_t& block_pc = acct.block_pc;  // the block executing now
    std::uint32_t& block_end = acct.block_end;
    std::uint64_t& block_count = acct.block_count;    // instructions before it
    std::uint32_t& block_cursor = acct.block_cursor;  // its instructions already matched to SFR accesses
    Time origin_time = 0;
    std::uint64_t origin_count = 0;
    Fix fix;
    emu::CoreState core;

    emu::HandlerRecords records;
    emu::ShadowSets shadow;
    emu::WaitSkipper waits{*this};
    Time run_limit = 0;  // the end of the run under way

    bool debuggable = false;
    EmuDebugTarget* debugger = nullptr;

    emu::ExceptionState exceptions;

    std::optional<Time> main_at;
    std::vector<PendingWrite> writes_before_main;
    DmaMemory dma_memory{*this};
};

}  // namespace sim
