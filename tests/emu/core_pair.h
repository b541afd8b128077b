// The emulator's own core (MipsCore) and the Unicorn engine side by side on the same memory map
// (program flash, boot flash, RAM, an SFR window that answers reads with a value made from the
// offset and records writes), with the same hooks, each writing what it saw into a trace: blocks
// (address, size), stores (address, size, value), SFR reads and writes, exceptions and unmapped
// accesses. The differential tests run a program on both and compare the traces and the state.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/mips_core.h"

namespace core_pair {

// Physical addresses, the kind load() takes. kCode names the same bytes as kFlash: code loaded at
// kFlash + 0x100 runs at kCode + 0x100.
inline constexpr std::uint32_t kFlash = 0x1D000000, kFlashSize = 512 * 1024;
inline constexpr std::uint32_t kBoot = 0x1FC00000, kBootSize = 12 * 1024;
inline constexpr std::uint32_t kRam = 0, kRamSize = 128 * 1024;
inline constexpr std::uint32_t kSfr = 0x1F800000, kSfrSize = 1024 * 1024;
inline constexpr std::uint32_t kCode = 0x9D000000;  // KSEG0 view of the flash

// Always eight digits, padded with zeros and without a prefix, so that trace lines of the two
// sides can be compared as plain strings.
inline std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// What an SFR read returns in both: a value made from the offset, so that every read differs.
inline std::uint32_t sfr_value(std::uint32_t offset) { return 0x5A000000u ^ (offset * 0x9E3779B1u); }

// How a side's run ended: "stopped", "exception N" or "unmapped".
struct Outcome {
    std::string how;
    // Read back from the engine once the run has ended, whatever ended it.
    std::uint32_t pc = 0;
};

// When a hook stops the run: the n-th event of a kind (1-based), 0 for never.
struct Stops {
    unsigned block = 0, code = 0, store = 0, sfr_write = 0, instructions = 0;  // instructions: at the first block start at or past this count
};

// gpr[0] stays 0: both sides copy registers 1 to 31 only, since register 0 is hardwired to zero on
// MIPS.
struct State {
    std::uint32_t gpr[32]{};
    std::uint32_t hi = 0, lo = 0;
};

// What the two engines share: the derived classes turn their engine's callbacks into calls of the
// saw_ functions, which write the trace, count, and decide whether to stop. Because both go
// through the same functions, a difference between two traces comes from the engines or their
// adapters, not from formatting. run() resets neither trace nor counters, so a second run on the
// same object appends and counts on.
class Side {
public:
    virtual ~Side() = default;
    virtual void load(std::uint32_t phys, const std::vector<std::uint8_t>& bytes) = 0;
    // Sets the general registers, HI and LO; the program counter comes from the begin argument of
    // run().
    virtual void set_state(const State& s) = 0;
    virtual State state() = 0;
    virtual std::uint32_t pc() = 0;
    virtual Outcome run(std::uint32_t begin, std::uint32_t until) = 0;
    virtual void add_code_hook(std::uint32_t begin, std::uint32_t end) = 0;
    // The very buffer whose data pointer was handed to the engine. Its contents may be read or
    // changed, but it must not be resized, which could move it.
    virtual std::vector<std::uint8_t>& ram() = 0;

    // One line per event, in the order of the callbacks. The first letter gives the kind: B block,
    // C code hook, W store, R SFR read, M SFR write, X exception, U unmapped access.
    std::vector<std::string> trace;
    Stops stops;
    // Turning off block or store lines leaves their counters running, so the stops still work with
    // a shorter trace.
    bool trace_blocks = true, trace_stores = true, trace_sfr = true;
    unsigned blocks = 0, codes = 0, stores = 0, sfr_writes = 0;
    // Counted by whole blocks as they are entered, at four bytes an instruction, so a run that
    // ends inside a block has counted all of that block.
    std::uint64_t executed = 0;

protected:
    // Each returns whether the run is to stop.
    bool saw_block(std::uint32_t a, std::uint32_t size) {
        if (trace_blocks) trace.push_back("B " + hex(a) + " " + std::to_string(size));
        ++blocks;
        // Tested before this block is added, so the run ends at a block boundary. With a limit of
        // 10 and blocks of 16 bytes, the count at the block starts is 0, 4, 8, 12: the fourth
        // start stops the run, already traced but not added to executed.
        if (stops.instructions && executed >= stops.instructions) return true;
        executed += size / 4;
        // The counter has already been raised, which makes the limit 1-based; a limit of 0 fails
        // the first test and never stops.
        return stops.block && blocks == stops.block;
    }
    // which is the hook's number in order of adding, from 1. Only hook 1 can stop the run; later
    // ones just leave their C2, C3 lines, which also show the order of hooks that cover the same
    // instruction.
    bool saw_code(std::uint32_t a, int which) {
        trace.push_back("C" + std::to_string(which) + " " + hex(a));
        ++codes;
        return which == 1 && stops.code && codes == stops.code;
    }
    // The value is printed with eight digits whatever the size, so a byte store matches only if
    // both engines pass the same upper bits too.
    bool saw_store(std::uint32_t a, int size, std::uint32_t v) {
        if (trace_stores) trace.push_back("W " + hex(a) + " " + std::to_string(size) + " " + hex(v));
        ++stores;
        return stops.store && stores == stops.store;
    }
    std::uint32_t saw_sfr_read(std::uint32_t off, unsigned size) {
        if (trace_sfr) trace.push_back("R " + hex(off) + " " + std::to_string(size));
        std::uint32_t v = sfr_value(off);
        // Narrow reads get the low bytes of the word value: offset 4 gives 0x22DDE6C4 for size 4,
        // 0xE6C4 for size 2 and 0xC4 for size 1. Size 4 needs its own branch because shifting a
        // 32-bit one by 32 is undefined.
        return size == 4 ? v : v & ((1u << (8 * size)) - 1);
    }
    bool saw_sfr_write(std::uint32_t off, unsigned size, std::uint32_t v) {
        trace.push_back("M " + hex(off) + " " + std::to_string(size) + " " + hex(v));
        ++sfr_writes;
        return stops.sfr_write && sfr_writes == stops.sfr_write;
    }
};

// Unicorn's exception numbers as Cause.ExcCode values.
inline std::optional<std::uint32_t> exc_code(std::uint32_t intno) {
    // The numberings do not run in parallel (18 becomes 9, 19 becomes 11, 20 becomes 10), so a
    // fixed offset could not replace the table.
    switch (intno) {
    case 12: return 4;
    case 13: return 5;
    case 15: return 6;
    case 16: return 16;
    case 17: return 8;
    case 18: return 9;
    case 19: return 11;
    case 20: return 10;
    case 21: return 12;
    case 22: return 13;
    case 28: return 7;
    // on_intr then reports "exception intno N", a text the core's side never produces, so an
    // unlisted number shows up as a difference.
    default: return std::nullopt;
    }
}

// Adapter for Unicorn. The engine keeps raw pointers to this object and its buffers, so the object
// must stay where it was built; the deleted copy operations also rule out moving.
class UnicornSide : public Side {
public:
    // The same fill as in CoreSide, so that bytes no test loaded read alike on both sides.
    UnicornSide() : flash_(kFlashSize, 0xFF), boot_(kBootSize, 0xFF), ram_(kRamSize, 0) {
        if (uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_) != UC_ERR_OK)
            throw std::runtime_error("uc_open");
        // Must come before the mappings: Unicorn accepts a CPU model only until the engine is
        // initialised, which the first memory call does.
        uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_M14K);
        // Unicorn works directly on these buffers and wants sizes in whole 4 KB pages (the boot
        // flash is three). Without write permission, a store to flash ends in on_unmapped.
        uc_mem_map_ptr(uc_, kFlash, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
        uc_mem_map_ptr(uc_, kBoot, kBootSize, UC_PROT_READ | UC_PROT_EXEC, boot_.data());
        uc_mem_map_ptr(uc_, kRam, kRamSize, UC_PROT_ALL, ram_.data());
        uc_mmio_map(uc_, kSfr, kSfrSize, &UnicornSide::on_read, this, &UnicornSide::on_write, this);
        uc_hook h;
        // A begin above the end (1, 0) means every address. The handle h can be dropped because
        // the hooks stay until uc_close. The casts hide the callback types from the compiler, so
        // each signature must match its hook kind by hand.
        uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&UnicornSide::on_block), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&UnicornSide::on_store), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&UnicornSide::on_intr), this, 1, 0);
        uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void*>(&UnicornSide::on_unmapped),
                    this, 1, 0);
    }
    // The body runs before the members are destroyed, so the engine is closed while the memory it
    // maps still exists.
    ~UnicornSide() override { uc_close(uc_); }
    UnicornSide(const UnicornSide&) = delete;
    UnicornSide& operator=(const UnicornSide&) = delete;
    void load(std::uint32_t phys, const std::vector<std::uint8_t>& bytes) override {
        if (uc_mem_write(uc_, phys, bytes.data(), bytes.size()) != UC_ERR_OK) throw std::runtime_error("uc_mem_write");
    }
    void set_state(const State& s) override {
        // Relies on Unicorn numbering the general registers consecutively from UC_MIPS_REG_0.
        for (int r = 1; r < 32; ++r) uc_reg_write(uc_, UC_MIPS_REG_0 + r, &s.gpr[r]);
        uc_reg_write(uc_, UC_MIPS_REG_HI, &s.hi);
        uc_reg_write(uc_, UC_MIPS_REG_LO, &s.lo);
    }
    State state() override {
        State s;
        for (int r = 1; r < 32; ++r) uc_reg_read(uc_, UC_MIPS_REG_0 + r, &s.gpr[r]);
        uc_reg_read(uc_, UC_MIPS_REG_HI, &s.hi);
        uc_reg_read(uc_, UC_MIPS_REG_LO, &s.lo);
        return s;
    }
    std::uint32_t pc() override {
        std::uint32_t v;
        uc_reg_read(uc_, UC_MIPS_REG_PC, &v);
        return v;
    }
    Outcome run(std::uint32_t begin, std::uint32_t until) override {
        // Set before the start because the hooks overwrite it during the run; it remains when
        // until is reached or a stop was requested.
        outcome_ = {"stopped", 0};
        // The two zeros mean no time limit and no instruction limit.
        uc_err e = uc_emu_start(uc_, begin, until, 0, 0);
        // An error that no hook has put a name to counts as unmapped; an exception noted by
        // on_intr is kept.
        if (e != UC_ERR_OK && outcome_.how == "stopped") outcome_.how = "unmapped";
        outcome_.pc = pc();
        return outcome_;
    }
    void add_code_hook(std::uint32_t begin, std::uint32_t end) override {
        uc_hook h;
        // The size is taken before the insertion, so the first hook gets number 1. Each Hook has
        // its own allocation because Unicorn holds its address, which must survive growth of the
        // vector.
        owned_.push_back(std::make_unique<Hook>(Hook{this, static_cast<int>(owned_.size()) + 1}));
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&UnicornSide::on_code), owned_.back().get(), begin, end);
    }
    std::vector<std::uint8_t>& ram() override { return ram_; }
    uc_engine* uc() { return uc_; }

private:
    // A callback receives a single user pointer, so the side and the hook's number travel
    // together.
    struct Hook {
        UnicornSide* side;
        int which;
    };
    static void on_block(uc_engine* uc, std::uint64_t a, std::uint32_t size, void* user) {
        if (static_cast<UnicornSide*>(user)->saw_block(static_cast<std::uint32_t>(a), size)) uc_emu_stop(uc);
    }
    static void on_code(uc_engine* uc, std::uint64_t a, std::uint32_t, void* user) {
        auto* h = static_cast<Hook*>(user);
        if (h->side->saw_code(static_cast<std::uint32_t>(a), h->which)) uc_emu_stop(uc);
    }
    static void on_store(uc_engine* uc, uc_mem_type, std::uint64_t a, int size, std::int64_t v, void* user) {
        if (static_cast<UnicornSide*>(user)->saw_store(static_cast<std::uint32_t>(a), size, static_cast<std::uint32_t>(v)))
            uc_emu_stop(uc);
    }
    static std::uint64_t on_read(uc_engine*, std::uint64_t off, unsigned size, void* user) {
        return static_cast<UnicornSide*>(user)->saw_sfr_read(static_cast<std::uint32_t>(off), size);
    }
    static void on_write(uc_engine* uc, std::uint64_t off, unsigned size, std::uint64_t v, void* user) {
        if (static_cast<UnicornSide*>(user)->saw_sfr_write(static_cast<std::uint32_t>(off), size, static_cast<std::uint32_t>(v)))
            uc_emu_stop(uc);
    }
    // Stops at the exception instead of letting the guest enter a handler. A break arrives as 18
    // and leaves the line "X exception 9".
    static void on_intr(uc_engine* uc, std::uint32_t intno, void* user) {
        auto& s = *static_cast<UnicornSide*>(user);
        auto code = exc_code(intno);
        s.outcome_.how = "exception " + (code ? std::to_string(*code) : "intno " + std::to_string(intno));
        s.trace.push_back("X " + s.outcome_.how);
        uc_emu_stop(uc);
    }
    static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t a, int size, std::int64_t, void* user) {
        auto& s = *static_cast<UnicornSide*>(user);
        const char* kind = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "fetch"
                           : (type == UC_MEM_READ_UNMAPPED || type == UC_MEM_READ_PROT) ? "read"
                                                                                           : "write";
        s.trace.push_back(std::string("U ") + kind + " " + hex(static_cast<std::uint32_t>(a)) + " " + std::to_string(size));
        s.outcome_.how = "unmapped";
        // False tells Unicorn that the access was not resolved, so uc_emu_start returns an error;
        // run() finds the outcome already set.
        return false;
    }
    uc_engine* uc_ = nullptr;
    std::vector<std::uint8_t> flash_, boot_, ram_;
    Outcome outcome_;
    std::vector<std::unique_ptr<Hook>> owned_;
};

// The same adapter for MipsCore. Memory sizes, fill values and trace texts have to stay equal to
// those of UnicornSide, or the comparison fails without any difference in execution.
class CoreSide : public Side {
public:
    CoreSide() : flash_(kFlashSize, 0xFF), boot_(kBootSize, 0xFF), ram_(kRamSize, 0) {
        // The last argument is true for RAM alone, mirroring the write permission given on the
        // Unicorn side.
        core.map_memory(kFlash, kFlashSize, flash_.data(), false);
        core.map_memory(kBoot, kBootSize, boot_.data(), false);
        core.map_memory(kRam, kRamSize, ram_.data(), true);
        core.map_mmio(kSfr, kSfrSize, &CoreSide::on_read, &CoreSide::on_write, this);
        core.add_block_hook(&CoreSide::on_block, this);
        core.add_store_hook(&CoreSide::on_store, this);
        core.set_exception_hook(&CoreSide::on_exception, this);
        core.set_unmapped_hook(&CoreSide::on_unmapped, this);
    }
    void load(std::uint32_t phys, const std::vector<std::uint8_t>& bytes) override {
        if (!core.write_memory(phys, bytes.data(), bytes.size())) throw std::runtime_error("write_memory");
    }
    void set_state(const State& s) override {
        for (int r = 1; r < 32; ++r) core.set_reg(r, s.gpr[r]);
        core.set_hi(s.hi);
        core.set_lo(s.lo);
    }
    State state() override {
        State s;
        for (int r = 1; r < 32; ++r) s.gpr[r] = core.reg(r);
        s.hi = core.hi();
        s.lo = core.lo();
        return s;
    }
    std::uint32_t pc() override { return core.pc(); }
    Outcome run(std::uint32_t begin, std::uint32_t until) override {
        outcome_ = {"stopped", 0};
        auto r = core.run(begin, until);
        // The unmapped outcome comes from the result of the run, since on_unmapped here only
        // writes the trace; an exception has been noted by its hook.
        if (r == sim::emu::MipsCore::Result::Unmapped) outcome_.how = "unmapped";
        outcome_.pc = core.pc();
        return outcome_;
    }
    void add_code_hook(std::uint32_t begin, std::uint32_t end) override {
        // Numbered as in UnicornSide, so hooks added in the same order on both sides give the same
        // C lines.
        hooks_.push_back(std::make_unique<Hook>(Hook{this, static_cast<int>(hooks_.size()) + 1}));
        core.add_code_hook(begin, end, &CoreSide::on_code, hooks_.back().get());
    }
    std::vector<std::uint8_t>& ram() override { return ram_; }

    sim::emu::MipsCore core;

private:
    struct Hook {
        CoreSide* side;
        int which;
    };
    using Core = sim::emu::MipsCore;
    static void on_block(Core& c, std::uint32_t a, std::uint32_t size, void* user) {
        if (static_cast<CoreSide*>(user)->saw_block(a, size)) c.stop();
    }
    static void on_code(Core& c, std::uint32_t a, void* user) {
        auto* h = static_cast<Hook*>(user);
        if (h->side->saw_code(a, h->which)) c.stop();
    }
    static void on_store(Core& c, std::uint32_t a, int size, std::uint32_t v, void* user) {
        if (static_cast<CoreSide*>(user)->saw_store(a, size, v)) c.stop();
    }
    static std::uint32_t on_read(Core&, std::uint32_t off, unsigned size, void* user) {
        return static_cast<CoreSide*>(user)->saw_sfr_read(off, size);
    }
    static void on_write(Core& c, std::uint32_t off, unsigned size, std::uint32_t v, void* user) {
        if (static_cast<CoreSide*>(user)->saw_sfr_write(off, size, v)) c.stop();
    }
    // Takes the code as it comes, without exc_code, and requests no stop, unlike on_intr.
    static void on_exception(Core&, std::uint32_t code, void* user) {
        auto& s = *static_cast<CoreSide*>(user);
        s.outcome_.how = "exception " + std::to_string(code);
        s.trace.push_back("X " + s.outcome_.how);
    }
    static void on_unmapped(Core&, Core::Access access, std::uint32_t a, int size, void* user) {
        auto& s = *static_cast<CoreSide*>(user);
        const char* kind = access == Core::Access::Fetch ? "fetch" : access == Core::Access::Read ? "read" : "write";
        s.trace.push_back(std::string("U ") + kind + " " + hex(a) + " " + std::to_string(size));
    }
    std::vector<std::uint8_t> flash_, boot_, ram_;
    Outcome outcome_;
    std::vector<std::unique_ptr<Hook>> hooks_;
};

// Copies in the host's byte order, which fits the little-endian guest on a little-endian host:
// 0x24020001 becomes 01 00 02 24. The result can go straight to load().
inline std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}

}  // namespace core_pair
