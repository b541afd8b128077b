// Emulator front-end of the virtual chip, on the Unicorn engine (MIPS32r2, M14K model).
//
// Time: the core runs in slices between looks at the interrupt controller. A block hook
// counts instructions (one system clock each) and ends a slice at a block boundary when its
// budget is spent; the budget ends at the chip's next event, at the run's end time, and at
// once when an SFR access or an interrupt-enabling instruction lets a request be taken.
// Within a block, an SFR access finds its own instruction by decoding the block, so the chip
// sees it at its exact instruction time. A slice never ends between a branch and its delay
// slot (Unicorn would lose the branch on resume), and the next slice resumes at the block the
// hook kept from running, whatever PC Unicorn reports.
//
// CP0: this Unicorn version's Count reads 0 and ignores writes, and Cause.RIPL cannot be
// written. The image's mfc0/mtc0 sites for Count, Compare and Cause are found when it is
// loaded and hooked: a read's result register is corrected before the next instruction runs.
//
// Interrupts: Unicorn cannot raise a MIPS interrupt, so at a slice boundary the emulator
// enters one itself: $k0 = the interrupted PC, $k1 = the vector, Status.EXL = 1, and the core
// continues at a stub in the emulator's own page that writes EPC and jumps to
// EBase + 0x200 + vector x spacing, reading EBase, IntCtl.VS and Cause.IV from the core. The
// handler's prologue reads Cause.RIPL through its hooked mfc0; every eret is hooked to end
// the running record.
//
// Speed: RAM is mapped as memory, but this Unicorn takes a slow path for every store to it
// (each store looks for translated code in its page), about 0.1 us a store; with one
// instruction in seven a RAM store, the firmware runs at some 40 million instructions a
// second, half the chip's speed. Mapping RAM as MMIO instead is no faster.
#include "emu_engine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <stdexcept>

#include "elf_image.h"

namespace sim {
namespace {

constexpr std::uint32_t kFlashPhys = regmap::kProgramFlash.base, kFlashSize = regmap::kProgramFlash.size;
constexpr std::uint32_t kBootPhys = regmap::kBootFlash.base, kBootSize = regmap::kBootFlash.size;
constexpr std::uint32_t kRamPhys = regmap::kDataRam.base, kRamSize = regmap::kDataRam.size;
constexpr std::uint32_t kSfrPhys = regmap::kSfrWindow.base, kSfrSize = regmap::kSfrWindow.size;
constexpr std::uint32_t kOwnPhys = EmuEngine::kOwnPage & 0x1FFFFFFFu, kOwnSize = 0x1000;

// The software reset: the SYSKEY unlock sequence (SYSKEY is the chip's), then RSWRST.SWRST,
// then a read of RSWRST. The chip has no reset model: RSWRST is the emulator's own.
constexpr std::uint32_t kSyskeyPhys = regmap::sys::SYSKEY;
constexpr std::uint32_t kRswrstAddress = regmap::sys::RSWRST;
constexpr std::uint32_t kSyskeyUnlock1 = regmap::sys::SYSKEY_UNLOCK_1, kSyskeyUnlock2 = regmap::sys::SYSKEY_UNLOCK_2;

// CP0 Status bits.
constexpr std::uint32_t kStatusIe = 1u << 0, kStatusExl = 1u << 1, kStatusErl = 1u << 2;
constexpr unsigned kIplShift = 10;
constexpr std::uint32_t kIplMask = 0x3Fu << kIplShift;  // Status.IPL and Cause.RIPL, 15:10

constexpr int kK0 = 26, kK1 = 27, kSp = 29, kRa = 31;

constexpr std::uint32_t physical(std::uint32_t vaddr) { return vaddr & 0x1FFFFFFFu; }
// The chip's bus hears SFR accesses at their KSEG1 addresses, as the firmware writes them.
constexpr std::uint32_t kseg1(std::uint32_t phys) { return phys | 0xA0000000u; }
constexpr bool in_own_page(std::uint32_t vaddr) { return (physical(vaddr) & ~(kOwnSize - 1)) == kOwnPhys; }

// ---- Instruction encodings (MIPS32r2) used to find the CP0 sites and to build the stub ----------

constexpr std::uint32_t mfc0(int rt, int rd, int sel) {
    return 0x40000000u | static_cast<std::uint32_t>(rt << 16 | rd << 11 | sel);
}
constexpr std::uint32_t mtc0(int rt, int rd, int sel) {
    return 0x40800000u | static_cast<std::uint32_t>(rt << 16 | rd << 11 | sel);
}
constexpr std::uint32_t ext(int rt, int rs, int pos, int size) {
    return 0x7C000000u | static_cast<std::uint32_t>(rs << 21 | rt << 16 | (size - 1) << 11 | pos << 6);
}
constexpr std::uint32_t ins(int rt, int rs, int pos, int size) {
    return 0x7C000004u | static_cast<std::uint32_t>(rs << 21 | rt << 16 | (pos + size - 1) << 11 | pos << 6);
}
// Branch offsets count words from the delay slot.
constexpr std::uint32_t beq(int rs, int rt, int offset_words) {
    return 0x10000000u | static_cast<std::uint32_t>(rs << 21 | rt << 16) | (static_cast<std::uint32_t>(offset_words) & 0xFFFFu);
}
constexpr std::uint32_t addiu(int rt, int rs, int imm) {
    return 0x24000000u | static_cast<std::uint32_t>(rs << 21 | rt << 16) | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}
constexpr std::uint32_t addu(int rd, int rs, int rt) { return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | 0x21); }
constexpr std::uint32_t subu(int rd, int rs, int rt) { return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | 0x23); }
constexpr std::uint32_t sll(int rd, int rt, int sa) { return static_cast<std::uint32_t>(rt << 16 | rd << 11 | sa << 6); }
constexpr std::uint32_t sllv(int rd, int rt, int rs) { return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | 0x04); }
constexpr std::uint32_t clz(int rd, int rs) { return 0x70000020u | static_cast<std::uint32_t>(rs << 21 | rd << 16 | rd << 11); }
constexpr std::uint32_t jr(int rs) { return static_cast<std::uint32_t>(rs << 21 | 0x08); }
constexpr std::uint32_t kNop = 0;
constexpr std::uint32_t kEret = 0x42000018;

// Interrupt entry stub, at EmuEngine::kEntryStub. In: $k0 = interrupted PC, $k1 = vector,
// Status.EXL = 1. Jumps to EBase + 0x200 + vector x 32 x IntCtl.VS (EBase + 0x200 when VS = 0),
// or to EBase + 0x180 when Cause.IV = 0, as the core does.
constexpr std::uint32_t kStub[] = {
    mtc0(kK0, 14, 0),        //  0: EPC = interrupted PC
    mfc0(kK0, 13, 0),        //  1: Cause
    ext(kK0, kK0, 23, 1),    //  2: Cause.IV
    beq(kK0, 0, 13),         //  3: IV = 0: general exception vector (17)
    kNop,                    //  4
    mfc0(kK0, 12, 1),        //  5: IntCtl
    ext(kK0, kK0, 5, 5),     //  6: VS, the spacing in 32-byte units
    beq(kK0, 0, 5),          //  7: VS = 0: every vector at offset 0x200 (13)
    sll(kK1, kK1, 4),        //  8: vector x 16
    clz(kK0, kK0),           //  9: 31 - log2(VS)
    subu(kK0, 0, kK0),       // 10: log2(VS) + 1, modulo 32
    beq(0, 0, 2),            // 11: to 14
    sllv(kK1, kK1, kK0),     // 12: vector x 32 x VS
    addiu(kK1, 0, 0),        // 13: VS = 0
    addiu(kK1, kK1, 0x200),  // 14: interrupt vectors start at EBase + 0x200
    beq(0, 0, 2),            // 15: to 18
    kNop,                    // 16
    addiu(kK1, 0, 0x180),    // 17: general exception
    mfc0(kK0, 15, 1),        // 18: EBase
    ins(kK0, 0, 0, 12),      // 19: exception base, bits 31:12
    addu(kK0, kK0, kK1),     // 20
    jr(kK0),                 // 21
    kNop,                    // 22
};

// Branches and jumps that have a delay slot.
bool has_delay_slot(std::uint32_t w) {
    std::uint32_t op = w >> 26;
    if (op == 0) {
        std::uint32_t funct = w & 0x3F;
        return funct == 0x08 || funct == 0x09;  // jr, jalr
    }
    if (op == 1) {
        std::uint32_t rt = (w >> 16) & 0x1F;
        return rt <= 0x03 || (rt >= 0x10 && rt <= 0x13);  // bltz ... bgezall
    }
    return (op >= 2 && op <= 7) || (op >= 0x14 && op <= 0x17);  // j, jal, beq ... bgtzl
}

// Loads and stores: does the instruction access memory in the given direction?
bool is_access(std::uint32_t w, bool write) {
    std::uint32_t op = w >> 26;
    if (write) return op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E || op == 0x38;
    return (op >= 0x20 && op <= 0x26) || op == 0x30;
}

const char* exception_name(std::uint32_t intno) {
    // The emulated core's exception numbers.
    switch (intno) {
    case 12: return "address error on load or fetch";
    case 13: return "address error on store";
    case 15: return "instruction bus error";
    case 17: return "syscall";
    case 18: return "break";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 28: return "data bus error";
    default: return "exception";
    }
}

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

}  // namespace

struct EmuEngine::Impl {
    enum class SiteKind { CountRead, CountWrite, CompareRead, CompareWrite, CauseRead, StatusWrite, Enable, Eret, MainEntry };
    struct Site {
        Impl* impl;
        SiteKind kind;
        int reg;  // the mfc0/mtc0/ei register
    };
    // A read site's result, put into its register before the next instruction runs.
    struct Fix {
        bool active = false;
        bool ripl_only = false;  // replace Cause.RIPL in what the core read, keep the rest
        int reg = 0;
        std::uint32_t value = 0;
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

    Impl(EmuEngine& owner, Chip& chip, const std::string& path);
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

    // Memory as the loader and the globals see it (physical addresses); null outside it.
    const std::uint8_t* memory(std::uint32_t phys, std::size_t size) const;
    std::uint8_t* memory(std::uint32_t phys, std::size_t size) {
        return const_cast<std::uint8_t*>(static_cast<const Impl*>(this)->memory(phys, size));
    }
    std::uint32_t fetch(std::uint32_t vaddr) const;

    // Time.
    Time cpu_time(std::uint64_t n) const {
        return origin_time + static_cast<Time>(n - origin_count) * kSysclkPeriod;
    }
    std::uint64_t count_at(Time t) const {
        if (t == kNever) return ~std::uint64_t{0};
        if (t <= origin_time) return origin_count;
        return origin_count + static_cast<std::uint64_t>((t - origin_time + kSysclkPeriod - 1) / kSysclkPeriod);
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

    // Interrupts.
    int record_priority() const { return running.empty() ? 0 : running.back().priority; }
    bool takeable(std::uint32_t status_value) const {
        if (!(status_value & kStatusIe) || (status_value & (kStatusExl | kStatusErl))) return false;
        int ipl = static_cast<int>((status_value & kIplMask) >> kIplShift);
        return chip.intc.request(std::max(record_priority(), ipl)).has_value();
    }
    void stop_soon() { budget_end = 0; }
    void refresh_budget() {
        budget_end = std::min(budget_end, count_at(chip.sched.next_time()));
        if (takeable(status())) stop_soon();
    }
    void enter_interrupt_if_due();
    void leave_handler(std::uint64_t eret_position, std::uint32_t eret_address);
    void apply_fix();
    bool continues_split_branch(std::uint32_t address) {
        return address == block_end && has_delay_slot(fetch(address - 4));
    }

    void halt(std::string reason) {
        if (halted) return;
        halted = true;
        halt_reason = std::move(reason);
        stop_soon();
    }
    bool run(Time until, std::uint32_t stop_address);
    void run_to_main();
    std::string vector_name(std::uint32_t slot) const;

    // Unicorn callbacks.
    static void on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_site(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_fixup_point(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user);
    static void on_exception(uc_engine* uc, std::uint32_t intno, void* user);
    static std::uint64_t on_sfr_read(uc_engine* uc, std::uint64_t offset, unsigned size, void* user);
    static void on_sfr_write(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value, void* user);

    EmuEngine& owner;
    Chip& chip;
    ElfImage image;
    uc_engine* uc = nullptr;
    uc_context* saved = nullptr;
    std::vector<std::uint8_t> flash, boot, ram, own;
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

    std::vector<Running> running;
    bool awaiting_slot = false;  // an entry is on its way through the stub
    std::map<int, std::uint32_t> slots;
    std::map<int, HandlerProfile> handlers;
    std::uint64_t handler_instructions = 0;  // of outermost handler runs that have returned
    bool record_events = false;
    std::vector<HandlerEvent> events;

    int syskey_state = 0;  // 0 locked, 1 first key seen, 2 unlocked
    bool reset_armed = false;
    bool halted = false;
    std::string halt_reason;
    std::optional<Time> main_at;
    std::vector<PendingWrite> writes_before_main;
};

EmuEngine::Impl::Impl(EmuEngine& o, Chip& c, const std::string& path)
    : owner(o), chip(c), image(ElfImage::load(path)), flash(kFlashSize, 0xFF), boot(kBootSize, 0xFF), ram(kRamSize, 0),
      own(kOwnSize, 0) {
    // Program the image as a programmer would (load addresses), and lay initialised data at
    // its run addresses too, so that globals read before the start-up show their initial values.
    for (const auto& seg : image.segments()) {
        std::uint32_t lma = physical(seg.load_address), vma = physical(seg.run_address);
        std::uint8_t* at = in_own_page(lma) ? nullptr : memory(lma, seg.bytes.size());
        if (!at) throw std::runtime_error(path + ": segment at " + hex32(seg.load_address) + " lies outside the chip's memory");
        std::copy(seg.bytes.begin(), seg.bytes.end(), at);
        if (vma < kRamPhys + kRamSize) {
            std::uint8_t* run = memory(vma, seg.memory_size);
            if (!run) throw std::runtime_error(path + ": data at " + hex32(seg.run_address) + " does not fit in RAM");
            std::copy(seg.bytes.begin(), seg.bytes.end(), run);
            std::fill(run + seg.bytes.size(), run + seg.memory_size, 0);
        }
    }
    for (std::size_t i = 0; i < std::size(kStub); ++i) std::memcpy(&own[4 * i], &kStub[i], 4);
    // The call() return address and the never-reached end address hold a jump to themselves.
    const std::uint32_t self_loop = beq(0, 0, -1);
    std::memcpy(&own[kCallReturn - kOwnPage], &self_loop, 4);
    std::memcpy(&own[kNeverReached - kOwnPage], &self_loop, 4);

    uc_err err = uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc);
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot open the MIPS emulator: ") + uc_strerror(err));
    auto check = [&](uc_err e, const char* what) {
        if (e != UC_ERR_OK) throw std::runtime_error(std::string("emulator setup: ") + what + ": " + uc_strerror(e));
    };
    try {
        check(uc_ctl_set_cpu_model(uc, UC_CPU_MIPS32_M14K), "cpu model");
        check(uc_mem_map_ptr(uc, kFlashPhys, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash.data()), "program flash");
        check(uc_mem_map_ptr(uc, kBootPhys, kBootSize, UC_PROT_READ | UC_PROT_EXEC, boot.data()), "boot flash");
        check(uc_mem_map_ptr(uc, kRamPhys, kRamSize, UC_PROT_ALL, ram.data()), "RAM");
        check(uc_mem_map_ptr(uc, kOwnPhys, kOwnSize, UC_PROT_READ | UC_PROT_EXEC, own.data()), "stub page");
        check(uc_mmio_map(uc, kSfrPhys, kSfrSize, &Impl::on_sfr_read, this, &Impl::on_sfr_write, this), "SFR window");

        uc_hook h;
        check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::on_block), this, 1, 0), "block hook");
        check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::on_exception), this, 1, 0), "exception hook");

        // The CP0 sites of the image's code, and main.
        std::map<std::uint32_t, Site> found;
        for (const auto& range : image.code()) {
            for (std::size_t i = 0; i + 4 <= range.bytes.size(); i += 4) {
                std::uint32_t w;
                std::memcpy(&w, &range.bytes[i], 4);
                std::uint32_t address = range.address + static_cast<std::uint32_t>(i);
                int rt = static_cast<int>((w >> 16) & 0x1F);
                std::uint32_t cp0 = w & 0xFFE0FFFFu;  // everything but rt
                std::optional<SiteKind> kind;
                if (cp0 == mfc0(0, 9, 0)) kind = SiteKind::CountRead;
                else if (cp0 == mtc0(0, 9, 0)) kind = SiteKind::CountWrite;
                else if (cp0 == mfc0(0, 11, 0)) kind = SiteKind::CompareRead;
                else if (cp0 == mtc0(0, 11, 0)) kind = SiteKind::CompareWrite;
                else if (cp0 == mfc0(0, 13, 0)) kind = SiteKind::CauseRead;
                else if (cp0 == mtc0(0, 12, 0)) kind = SiteKind::StatusWrite;
                else if ((w & 0xFFE0FFFFu) == 0x41606020u) kind = SiteKind::Enable;  // ei rt
                else if (w == kEret) kind = SiteKind::Eret;
                if (kind) found.emplace(address, Site{this, *kind, rt});
            }
        }
        if (auto main = image.find("main")) found.emplace(main->value, Site{this, SiteKind::MainEntry, 0});
        for (auto& [address, site] : found) {
            sites.push_back(site);
            check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_site), &sites.back(), address, address),
                  "site hook");
            bool read = site.kind == SiteKind::CountRead || site.kind == SiteKind::CompareRead || site.kind == SiteKind::CauseRead;
            if (read && !found.count(address + 4)) {
                check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::on_fixup_point), this, address + 4,
                                  address + 4),
                      "fix-up hook");
            }
        }
        check(uc_context_alloc(uc, &saved), "context");
    } catch (...) {
        uc_close(uc);
        throw;
    }
    // Power-up: the core fetches from the reset vector with Status.BEV = Status.ERL = 1.
    set_status((1u << 22) | kStatusErl);
    set_pc(kResetVector);
    origin_time = chip.now();
}

EmuEngine::Impl::~Impl() {
    if (saved) uc_context_free(saved);
    uc_close(uc);
}

const std::uint8_t* EmuEngine::Impl::memory(std::uint32_t phys, std::size_t size) const {
    auto in = [&](std::uint32_t base, const std::vector<std::uint8_t>& region) -> const std::uint8_t* {
        if (phys < base || phys - base > region.size() || size > region.size() - (phys - base)) return nullptr;
        return region.data() + (phys - base);
    };
    if (auto* p = in(kFlashPhys, flash)) return p;
    if (auto* p = in(kBootPhys, boot)) return p;
    if (auto* p = in(kRamPhys, ram)) return p;
    return in(kOwnPhys, own);
}

std::uint32_t EmuEngine::Impl::fetch(std::uint32_t vaddr) const {
    std::uint32_t w = 0;
    if (const std::uint8_t* p = memory(physical(vaddr), 4)) std::memcpy(&w, p, 4);
    return w;
}

// The instruction of the current block that made an SFR access to `phys`: the first load or
// store from the block's cursor on whose effective address, from the registers as they are
// now, is that register. Registers are up to date at the access; an earlier instruction
// whose base register has changed since could match instead, a few instructions early.
std::uint64_t EmuEngine::Impl::access_position(std::uint32_t phys, bool write) {
    std::uint32_t count = (block_end - block_pc) / 4;
    for (std::uint32_t i = block_cursor; i < count; ++i) {
        std::uint32_t w = fetch(block_pc + 4 * i);
        if (!is_access(w, write)) continue;
        int base = static_cast<int>((w >> 21) & 0x1F);
        std::uint32_t ea = (base ? reg(base) : 0) + static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF));
        if ((physical(ea) & ~3u) == (phys & ~3u)) {
            block_cursor = i + 1;
            return block_count + i;
        }
    }
    return block_count + block_cursor;
}

void EmuEngine::Impl::apply_fix() {
    if (!fix.active) return;
    fix.active = false;
    if (fix.reg == 0) return;
    std::uint32_t v = fix.value;
    if (fix.ripl_only) v = (reg(fix.reg) & ~kIplMask) | ((v << kIplShift) & kIplMask);
    set_reg(fix.reg, v);
}

void EmuEngine::Impl::enter_interrupt_if_due() {
    std::uint32_t st = status();
    if (!takeable(st)) return;
    int ipl = static_cast<int>((st & kIplMask) >> kIplShift);
    auto request = chip.intc.request(std::max(record_priority(), ipl));
    int vector = chip.intc.multi_vector() ? request->vector : 0;
    set_reg(kK0, pc());
    set_reg(kK1, static_cast<std::uint32_t>(vector));
    set_status(st | kStatusExl);
    set_pc(kEntryStub);
    running.push_back(Running{vector, request->priority, executed, 0});
    awaiting_slot = true;
    if (owner.handler_observer) owner.handler_observer(vector, true);
}

void EmuEngine::Impl::leave_handler(std::uint64_t eret_position, std::uint32_t eret_address) {
    if (running.empty()) return;
    Running r = running.back();
    running.pop_back();
    std::uint64_t inclusive = eret_position + 1 - r.start;
    std::uint64_t own_count = inclusive - r.nested;
    HandlerProfile& p = handlers[r.vector];
    p.instructions_min = p.runs ? std::min(p.instructions_min, own_count) : own_count;
    p.instructions_max = std::max(p.instructions_max, own_count);
    ++p.runs;
    p.instructions.push_back(own_count);
    if (running.empty()) {
        handler_instructions += inclusive;
    } else {
        running.back().nested += inclusive;
    }
    sync(eret_position + 1);
    if (record_events) events.push_back(HandlerEvent{cpu_time(eret_position + 1), r.vector, r.priority, false, eret_address});
    if (owner.handler_observer) owner.handler_observer(r.vector, false);
}

void EmuEngine::Impl::on_block(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
    auto& e = *static_cast<Impl*>(user);
    e.apply_fix();
    auto a = static_cast<std::uint32_t>(address);
    if (in_own_page(a)) return;  // the entry stub is the emulator's, not the image's: no time
    if (e.executed >= e.budget_end && !e.continues_split_branch(a)) {
        uc_emu_stop(uc);  // the block does not run; the next slice starts with it
        e.stopped_at = a;
        return;
    }
    if (e.awaiting_slot) {
        e.awaiting_slot = false;
        const Running& r = e.running.back();
        e.slots.emplace(r.vector, a);
        if (e.record_events) e.events.push_back(HandlerEvent{e.cpu_time(e.executed), r.vector, r.priority, true, a});
    }
    e.block_pc = a;
    e.block_end = a + size;
    e.block_count = e.executed;
    e.block_cursor = 0;
    e.executed += size / 4;
}

void EmuEngine::Impl::on_site(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    const Site& s = *static_cast<const Site*>(user);
    Impl& e = *s.impl;
    e.apply_fix();
    auto a = static_cast<std::uint32_t>(address);
    std::uint64_t pos = e.position_of(a);
    switch (s.kind) {
    case SiteKind::CountRead:
        e.sync(pos);
        e.fix = Fix{true, false, s.reg, e.chip.core_timer.count()};
        e.refresh_budget();
        break;
    case SiteKind::CountWrite:
        e.sync(pos);
        e.chip.core_timer.write_count(e.reg(s.reg));
        e.refresh_budget();
        break;
    case SiteKind::CompareRead: e.fix = Fix{true, false, s.reg, e.chip.core_timer.compare()}; break;
    case SiteKind::CompareWrite:
        e.sync(pos);
        e.chip.core_timer.write_compare(e.reg(s.reg));
        e.refresh_budget();
        break;
    case SiteKind::CauseRead:
        e.fix = Fix{true, true, s.reg, static_cast<std::uint32_t>(e.record_priority())};
        break;
    case SiteKind::StatusWrite:
        if (e.takeable(e.reg(s.reg))) e.stop_soon();
        break;
    case SiteKind::Enable:
        if (e.takeable(e.status() | kStatusIe)) e.stop_soon();
        break;
    case SiteKind::Eret: {
        e.leave_handler(pos, a);
        e.budget_end = std::min(e.budget_end, e.count_at(e.chip.sched.next_time()));
        std::uint32_t st = e.status();
        st &= (st & kStatusErl) ? ~kStatusErl : ~kStatusExl;
        if (e.takeable(st)) e.stop_soon();
        break;
    }
    case SiteKind::MainEntry:
        if (!e.main_at) {
            e.main_at = e.cpu_time(pos);
            for (const auto& w : e.writes_before_main) std::copy(w.bytes.begin(), w.bytes.end(), e.memory(w.phys, w.bytes.size()));
            e.writes_before_main.clear();
        }
        break;
    }
}

void EmuEngine::Impl::on_fixup_point(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    static_cast<Impl*>(user)->apply_fix();
}

void EmuEngine::Impl::on_exception(uc_engine* uc, std::uint32_t intno, void* user) {
    auto& e = *static_cast<Impl*>(user);
    e.halt("CPU exception " + std::to_string(intno) + " (" + exception_name(intno) + ") in the block at " +
           hex32(e.block_pc));
    uc_emu_stop(uc);
}

std::uint64_t EmuEngine::Impl::on_sfr_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto& e = *static_cast<Impl*>(user);
    std::uint32_t phys = kSfrPhys + static_cast<std::uint32_t>(offset);
    e.sync(e.access_position(phys, false));
    std::uint32_t value;
    if ((phys & ~0xFu) == kRswrstAddress) {
        value = e.reset_armed ? 1u : 0u;
        if (e.reset_armed) e.halt("software reset");
    } else {
        value = e.chip.bus.read_sized(kseg1(phys), size);
    }
    e.refresh_budget();
    return value;
}

void EmuEngine::Impl::on_sfr_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user) {
    auto& e = *static_cast<Impl*>(user);
    std::uint32_t phys = kSfrPhys + static_cast<std::uint32_t>(offset);
    auto v = static_cast<std::uint32_t>(value);
    e.sync(e.access_position(phys, true));
    if (phys == kSyskeyPhys && size == 4) {
        e.syskey_state = v == kSyskeyUnlock1 ? 1 : (e.syskey_state == 1 && v == kSyskeyUnlock2) ? 2 : 0;
    }
    if ((phys & ~0xFu) == kRswrstAddress) {
        bool set_or_write = (phys & 0xFu) == 0 || (phys & 0xFu) == 8;
        if (set_or_write && (v & 1u) && e.syskey_state == 2) e.reset_armed = true;
    } else {
        e.chip.bus.write_sized(kseg1(phys), v, size);
    }
    e.refresh_budget();
}

bool EmuEngine::Impl::run(Time until, std::uint32_t stop_address) {
    while (!halted) {
        if (chip.now() > cpu_time(executed)) {
            origin_time = chip.now();  // time went on without the core (never while it runs)
            origin_count = executed;
        }
        sync(executed);
        if (pc() == stop_address) return true;
        if (cpu_time(executed) >= until) return false;
        enter_interrupt_if_due();
        budget_end = std::min({executed + kMaxSliceInstructions, count_at(until), count_at(chip.sched.next_time())});
        if (budget_end <= executed) budget_end = executed + 1;
        stopped_at.reset();
        uc_err err = uc_emu_start(uc, pc(), stop_address, 0, 0);
        // This Unicorn can report the start of an enclosing, earlier block as the PC after a
        // stop from the block hook (a loop inside a longer block); the block that was kept
        // from running is where the core really is.
        if (stopped_at) set_pc(*stopped_at);
        apply_fix();
        if (err != UC_ERR_OK) halt(std::string("CPU: ") + uc_strerror(err) + " in the block at " + hex32(block_pc));
    }
    sync(executed);
    return false;
}

void EmuEngine::Impl::run_to_main() {
    const Time limit = chip.now() + kSecond;
    while (!main_at && !halted && chip.now() < limit) {
        if (run(chip.now() + kMillisecond, kNeverReached)) halt("the core reached the emulator's own page");
    }
}

// Name of the handler behind a vector slot: the slot jumps to an entry sequence, whose first
// jal calls the handler.
std::string EmuEngine::Impl::vector_name(std::uint32_t slot) const {
    std::uint32_t w = fetch(slot);
    if ((w >> 26) != 2) return {};
    std::uint32_t target = ((slot + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
    for (std::uint32_t i = 0; i < 64; ++i) {
        std::uint32_t pc_i = target + 4 * i;
        std::uint32_t x = fetch(pc_i);
        if ((x >> 26) == 3) {
            std::uint32_t callee = ((pc_i + 4) & 0xF0000000u) | ((x & 0x03FFFFFFu) << 2);
            if (const auto* s = image.function_at(callee)) return s->name;
            break;
        }
        if (x == kEret) break;
    }
    if (const auto* s = image.function_at(target)) return s->name;
    return {};
}

// ---- EmuEngine ------------------------------------------------------------------------------------------

bool EmuEngine::available() { return true; }
const char* EmuEngine::unavailable_reason() { return ""; }

EmuEngine::EmuEngine(Chip& chip, const std::string& image_path) : impl_(std::make_unique<Impl>(*this, chip, image_path)) {}

EmuEngine::~EmuEngine() = default;

void EmuEngine::run_until(Time until) {
    Impl& e = *impl_;
    if (until <= e.chip.now()) return;
    if (!e.halted && e.run(until, kNeverReached)) e.halt("the core reached the emulator's own page");
    if (e.halted && e.chip.now() < until) e.chip.advance_to(until);
}

int EmuEngine::running_priority() const { return impl_->record_priority(); }
bool EmuEngine::halted() const { return impl_->halted; }
std::string EmuEngine::halt_reason() const { return impl_->halt_reason; }

bool EmuEngine::read_global(const std::string& symbol, void* out, std::size_t size) {
    auto sym = impl_->image.find(symbol);
    if (!sym) return false;
    const std::uint8_t* p = impl_->memory(physical(sym->value), size);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}

bool EmuEngine::write_global(const std::string& symbol, const void* in, std::size_t size) {
    Impl& e = *impl_;
    auto sym = e.image.find(symbol);
    if (!sym) return false;
    std::uint32_t phys = physical(sym->value);
    if (phys >= kRamSize || size > kRamSize - phys) return false;  // only RAM is writable
    std::uint8_t* p = e.memory(phys, size);
    std::memcpy(p, in, size);
    if (!e.main_at) {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        e.writes_before_main.push_back(Impl::PendingWrite{phys, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    return true;
}

bool EmuEngine::call(const std::string& symbol) {
    Impl& e = *impl_;
    auto sym = e.image.find(symbol);
    if (!sym || !sym->function) sym = e.image.find("_Z" + std::to_string(symbol.size()) + symbol + "v");
    if (!sym || !sym->function || e.halted) return false;
    e.run_to_main();
    if (e.halted) return false;
    // The function runs as main-program code below the paused program's stack (clear of the
    // argument area its own callee may write), returning to an address the image never uses.
    uc_context_save(e.uc, e.saved);
    std::vector<Impl::Running> paused = std::move(e.running);
    e.running.clear();
    e.set_status(e.status() & ~(kStatusExl | kStatusErl | kIplMask));
    e.set_reg(kSp, (e.reg(kSp) - 64) & ~7u);
    e.set_reg(kRa, kCallReturn);
    e.set_pc(sym->value);
    bool returned = e.run(e.chip.now() + kCallLimit, kCallReturn);
    uc_context_restore(e.uc, e.saved);
    e.running = std::move(paused);
    return returned;
}

std::optional<InstructionProfile> EmuEngine::instruction_profile() const {
    const Impl& e = *impl_;
    InstructionProfile p;
    p.handlers = e.handlers;
    for (auto& [vector, h] : p.handlers) {
        auto slot = e.slots.find(vector);
        if (slot != e.slots.end()) h.name = e.vector_name(slot->second);
    }
    p.total = e.executed;
    std::uint64_t open = e.running.empty() ? 0 : e.executed - e.running.front().start;
    p.main = e.executed - e.handler_instructions - open;
    return p;
}

std::uint64_t EmuEngine::instructions() const { return impl_->executed; }
std::optional<Time> EmuEngine::main_reached_at() const { return impl_->main_at; }
void EmuEngine::record_handler_events(bool on) { impl_->record_events = on; }
const std::vector<EmuEngine::HandlerEvent>& EmuEngine::handler_events() const { return impl_->events; }

}  // namespace sim
