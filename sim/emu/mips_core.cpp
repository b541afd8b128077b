// The emulator's own MIPS32r2 core: blocks of instructions decoded once into a compact form,
// cached by their start address, and run by a switch over the decoded operations. Memory goes
// through a table of 4 KiB physical pages: RAM and flash by pointer, the SFR window by call.
#include "mips_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "mips_core_cp0.h"

namespace sim::emu {

namespace {

enum Op : std::uint8_t {
    kNop,
    kSll, kSrl, kSra, kRotr, kSllv, kSrlv, kSrav, kRotrv,
    kMovz, kMovn, kMfhi, kMthi, kMflo, kMtlo,
    kMult, kMultu, kDiv, kDivu, kAdd, kAddu, kSub, kSubu, kAnd, kOr, kXor, kNor, kSlt, kSltu,
    kMadd, kMaddu, kMul, kMsub, kMsubu, kClz, kClo,
    kExt, kIns, kWsbh, kSeb, kSeh,
    kAddi, kAddiu, kSlti, kSltiu, kAndi, kOri, kXori, kLui,
    kLb, kLh, kLwl, kLw, kLbu, kLhu, kLwr, kLl, kSb, kSh, kSwl, kSw, kSwr, kSc,
    kTge, kTgeu, kTlt, kTltu, kTeq, kTne, kTgei, kTgeiu, kTlti, kTltiu, kTeqi, kTnei,
    // Branches and jumps (everything from kBeq on has a delay slot).
    kBeq, kBne, kBlez, kBgtz, kBltz, kBgez, kBltzal, kBgezal,
    kBeql, kBnel, kBlezl, kBgtzl, kBltzl, kBgezl, kBltzall, kBgezall,
    kJ, kJal, kJr, kJalr,
    // Not branches, after the jumps so that one comparison finds a branch.
    kRaise,  // always raises the exception `imm` (syscall, break, reserved instruction, ...)
    kMfc0, kMtc0, kDi, kEi, kEret, kWait, kRdpgpr, kWrpgpr,
    // A branch-likely that can never be taken (bnel $x,$x; bltzl, bgtzl, bltzall $0) is decoded
    // as a kNop (kLink: $31 = pc + 8) followed by a kDead in place of its slot: the block goes on
    // after the slot, which counts in the block's size but never runs. (bne $x,$x, bltz $0 and
    // bgtz $0 are a kNop; bltzal $0 stays a branch.)
    kLink, kDead,
    kHooked,  // runs the code hooks, then the operation in Insn::real
};

constexpr bool is_branch(std::uint8_t op) { return op >= kBeq && op <= kJalr; }
constexpr bool is_likely(std::uint8_t op) { return op >= kBeql && op <= kBgezall; }

struct Insn {
    std::uint8_t op, rs, rt, rd;
    std::uint8_t sa;    // shift amount, position of ext/ins
    std::uint8_t real;  // the operation; `op` is kHooked instead where a code hook covers the address
    std::uint16_t cp0;  // CP0 register * 8 + select (mfc0/mtc0)
    std::uint32_t imm;  // immediate (sign- or zero-extended), branch target, exception code
    std::uint32_t hooks;  // kHooked: the index of its list of code hooks (hook_lists)
};

// How a block ends, for the instruction after it.
enum End : std::uint8_t {
    kEndFall,    // cut (page, length) or after an instruction that ends blocks: the next address
    kEndBranch,  // a branch and its delay slot
    kEndSplit,   // a branch whose delay slot starts the next block
};

struct Block {
    std::uint32_t start = 0;
    std::uint32_t count = 0;       // instructions
    std::uint32_t first = 0;       // index of the first instruction in the pool
    std::uint32_t branch_at = ~0u;  // index of the branch (kEndBranch, kEndSplit)
    End end = kEndFall;
    bool heard = false;  // the block counter's filter marked it: it goes to the block hooks
    // The blocks seen to follow this one (null: none) and their addresses.
    std::uint32_t next_pc[2] = {1, 1};
    Block* next_block[2] = {nullptr, nullptr};
};

constexpr std::uint16_t kSkipsSlot = 0xFFFF;  // Insn::cp0 of a never-taken branch-likely
constexpr std::uint32_t kPageBits = 12, kPageSize = 1u << kPageBits;
constexpr std::uint32_t kMaxBlock = 512;
constexpr std::uint32_t kPhysPages = 0x20000000u >> kPageBits;  // the physical space KSEG0/1 reach
constexpr std::uint32_t kVirtPages = 1u << (32 - kPageBits);

// Page kinds.
constexpr std::uint8_t kRead = 1, kWrite = 2, kMmio = 4, kCode = 8;

constexpr std::uint32_t sext16(std::uint32_t w) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(w & 0xFFFF)));
}

}  // namespace

struct MipsCore::Impl {
    explicit Impl(MipsCore& c) : core(c) {
        pages.assign(kPhysPages, Page{});
        read_host.assign(kPhysPages, nullptr);
        write_host.assign(kPhysPages, nullptr);
        dir = static_cast<std::int32_t**>(std::calloc(kVirtPages, sizeof(std::int32_t*)));
        if (!dir) throw std::bad_alloc();
        insns.reserve(65536);
    }
    ~Impl() {
        for (auto* p : dir_pages) std::free(p);
        std::free(dir);
    }

    MipsCore& core;

    struct Page {
        std::uint8_t* host = nullptr;  // the page's first byte
        std::uint8_t kind = 0;
        int mmio = -1;
    };
    std::vector<Page> pages;
    struct Region {
        std::uint32_t phys, size;
        std::uint8_t* bytes;
        bool writable;
    };
    struct Mmio {
        std::uint32_t phys, size;
        MmioRead read;
        MmioWrite write;
        void* user;
    };
    std::vector<Region> regions;
    std::vector<Mmio> mmios;

    std::vector<std::pair<BlockHook, void*>> block_hooks;
    BlockCounter* counter = nullptr;
    std::uint32_t* load_ring = nullptr;  // the log of loads (set_load_log)
    std::uint64_t load_mask = 0;
    std::uint64_t* load_sequence = nullptr;
    std::uint64_t* store_changes = nullptr;  // the counter's count of stores that changed memory
    // `value` holds the `size` bytes about to be stored at `h` (low-aligned, the rest 0).
    void note_store(const std::uint8_t* h, std::uint32_t value, int size) {
        if (!store_changes) return;
        std::uint32_t old;
        if (size == 4) {
            std::memcpy(&old, h, 4);
        } else if (size == 2) {
            old = load16(h);
        } else {
            old = *h;
        }
        if (old != value) ++*store_changes;
    }
    BlockFilter heard = nullptr;
    void* heard_user = nullptr;
    struct CodeHookEntry {
        std::uint32_t begin, end;
        CodeHook hook;
        void* user;
        bool covers(std::uint32_t a) const { return begin > end || (a >= begin && a <= end); }
    };
    std::vector<CodeHookEntry> code_hooks;
    // By instruction address, the code hooks that cover it (indices into code_hooks), for the
    // instructions decoded since the blocks were last dropped.
    std::vector<std::vector<std::uint32_t>> hook_lists;
    std::unordered_map<std::uint32_t, std::uint32_t> hook_list_at;
    std::vector<std::pair<StoreHook, void*>> store_hooks;
    ExceptionHook exception_hook = nullptr;
    void* exception_user = nullptr;
    UnmappedHook unmapped_hook = nullptr;
    void* unmapped_user = nullptr;

    // Decoded blocks: dir[virtual page][word in page] = block index + 1 (0: none).
    std::int32_t** dir = nullptr;
    std::vector<std::int32_t*> dir_pages;
    std::deque<Block> blocks;  // (blocks stay where they are until they are dropped)
    std::vector<Insn> insns;
    Block slot_block;         // the delay slot of a branch that ended the block before
    Insn slot_insn{};

    // --- Memory -------------------------------------------------------------------------------

    // KSEG0 and KSEG1 reach the low 512 MiB; KUSEG 0x40000000 up while Status.ERL = 0, one to
    // one while it is 1; KSEG2 and KSEG3 one to one.
    std::uint32_t physical(std::uint32_t v) const {
        if (v - 0x80000000u < 0x40000000u) return v & 0x1FFFFFFFu;
        if (v < 0x80000000u && !(core.ctx_.cp0[12 * 8] & mips32_status_erl)) return v + 0x40000000u;
        return v;
    }
    static constexpr std::uint32_t mips32_status_erl = 1u << 2;

    // The region or window holding physical [phys, phys + size): kind and host pointer.
    struct Where {
        std::uint8_t kind = 0;
        std::uint8_t* host = nullptr;
        int mmio = -1;
        std::uint32_t offset = 0;  // from the MMIO window's base
    };
    Where locate(std::uint32_t phys) const {
        Where w;
        if (phys < 0x20000000u) {
            const Page& p = pages[phys >> kPageBits];
            if (p.kind) {
                w.kind = p.kind;
                w.mmio = p.mmio;
                if (p.host) w.host = p.host + (phys & (kPageSize - 1));
                if (p.mmio >= 0) w.offset = phys - mmios[static_cast<std::size_t>(p.mmio)].phys;
                return w;
            }
        }
        for (const Region& r : regions) {
            if (phys - r.phys < r.size) {
                w.kind = static_cast<std::uint8_t>(kRead | (r.writable ? kWrite : 0));
                w.host = r.bytes + (phys - r.phys);
                return w;
            }
        }
        for (std::size_t i = 0; i < mmios.size(); ++i) {
            if (phys - mmios[i].phys < mmios[i].size) {
                w.kind = kMmio;
                w.mmio = static_cast<int>(i);
                w.offset = phys - mmios[i].phys;
                return w;
            }
        }
        return w;
    }

    static std::uint32_t load32(const std::uint8_t* h) {
        std::uint32_t v;
        std::memcpy(&v, h, 4);
        return v;
    }
    static std::uint32_t load16(const std::uint8_t* h) {
        std::uint16_t v;
        std::memcpy(&v, h, 2);
        return v;
    }

    // Host byte for a load in KSEG0/KSEG1 RAM or flash; null for everything else.
    std::uint8_t* fast_read(std::uint32_t v) const {
        if ((v >> 30) != 2) return nullptr;
        std::uint8_t* h = read_host[(v & 0x1FFFFFFFu) >> kPageBits];
        return h ? h + (v & (kPageSize - 1)) : nullptr;
    }
    std::uint8_t* fast_write(std::uint32_t v) const {
        if ((v >> 30) != 2) return nullptr;
        std::uint8_t* h = write_host[(v & 0x1FFFFFFFu) >> kPageBits];
        return h ? h + (v & (kPageSize - 1)) : nullptr;
    }
    // The fast ways in, by physical page: memory that loads (stores) reach by pointer; null
    // for the SFR window, nothing, and (for stores) read-only memory and pages with decoded code.
    std::vector<std::uint8_t*> read_host, write_host;
    void set_page(std::uint32_t page, std::uint8_t* host, std::uint8_t kind, int mmio) {
        pages[page] = Page{host, kind, mmio};
        read_host[page] = (kind & kRead) ? host : nullptr;
        write_host[page] = (kind & kWrite) && !(kind & kCode) ? host : nullptr;
    }

    bool mapped(std::uint32_t v) const { return locate(physical(v)).kind != 0; }
    void unmapped(Access a, std::uint32_t v, int size) {
        if (unmapped_hook) unmapped_hook(core, a, v, size, unmapped_user);
    }

    // Loads of 1, 2 or 4 bytes (aligned, checked by the caller); false on an unmapped access.
    bool load(std::uint32_t v, int size, std::uint32_t& out) {
        if (std::uint8_t* h = fast_read(v)) {
            out = 0;
            std::memcpy(&out, h, static_cast<std::size_t>(size));
            return true;
        }
        return load_slow(v, size, out);
    }
    bool load_slow(std::uint32_t v, int size, std::uint32_t& out) {
        Where w = locate(physical(v));
        if (w.kind & kMmio) {
            const Mmio& m = mmios[static_cast<std::size_t>(w.mmio)];
            std::uint32_t x = m.read ? m.read(core, w.offset, static_cast<unsigned>(size), m.user) : 0;
            out = size == 4 ? x : x & ((1u << (8 * size)) - 1);
            return true;
        }
        if (w.kind & kRead) {
            out = size == 4 ? load32(w.host) : size == 2 ? load16(w.host) : *w.host;
            return true;
        }
        unmapped(Access::Read, v, size);
        return false;
    }

    bool store(std::uint32_t v, int size, std::uint32_t value) {
        if (size < 4) value &= (1u << (8 * size)) - 1;
        for (auto& [hook, user] : store_hooks) hook(core, v, size, value, user);
        if (std::uint8_t* h = fast_write(v)) {
            note_store(h, value, size);
            std::memcpy(h, &value, static_cast<std::size_t>(size));
            return true;
        }
        return store_slow(v, size, value);
    }
    bool store_slow(std::uint32_t v, int size, std::uint32_t value) {
        const std::uint32_t phys = physical(v);
        Where w = locate(phys);
        if (w.kind & kMmio) {
            const Mmio& m = mmios[static_cast<std::size_t>(w.mmio)];
            if (m.write) m.write(core, w.offset, static_cast<unsigned>(size), value, m.user);
            return true;
        }
        if (w.kind & kWrite) {
            if (w.kind & kCode) code_written(phys);
            note_store(w.host, value, size);
            std::memcpy(w.host, &value, static_cast<std::size_t>(size));
            return true;
        }
        unmapped(Access::Write, v, size);
        return false;
    }

    // Code the core itself overwrote: its blocks go (all of them: rare).
    void code_written(std::uint32_t) { drop_blocks(); }

    // --- Decoded blocks -----------------------------------------------------------------------

    // While a block runs, its decoded instructions stay: the drop waits for the block's end.
    void drop_blocks() {
        if (running) {
            drop_pending = true;
            return;
        }
        drop_now();
    }
    void drop_now() {
        drop_pending = false;
        for (auto* p : dir_pages) std::memset(p, 0, sizeof(std::int32_t) * (kPageSize / 4));
        blocks.clear();
        insns.clear();
        hook_lists.clear();
        hook_list_at.clear();
        for (std::uint32_t page : code_pages) {
            const Page& pg = pages[page];
            set_page(page, pg.host, static_cast<std::uint8_t>(pg.kind & ~kCode), pg.mmio);
        }
        code_pages.clear();
    }
    bool running = false, drop_pending = false;
    std::vector<std::uint32_t> code_pages;  // RAM pages blocks were decoded from

    std::int32_t& dir_slot(std::uint32_t v) {
        std::int32_t*& page = dir[v >> kPageBits];
        if (!page) {
            page = static_cast<std::int32_t*>(std::calloc(kPageSize / 4, sizeof(std::int32_t)));
            if (!page) throw std::bad_alloc();
            dir_pages.push_back(page);
        }
        return page[(v & (kPageSize - 1)) >> 2];
    }

    bool fetch_word(std::uint32_t v, std::uint32_t& w, bool mark_code) {
        const std::uint32_t phys = physical(v);
        Where at = locate(phys);
        if (!(at.kind & kRead) || (at.kind & kMmio)) return false;
        std::memcpy(&w, at.host, 4);
        if (mark_code && (at.kind & kWrite) && !(at.kind & kCode) && phys < 0x20000000u) {
            const Page& pg = pages[phys >> kPageBits];
            set_page(phys >> kPageBits, pg.host, static_cast<std::uint8_t>(pg.kind | kCode), pg.mmio);
            code_pages.push_back(phys >> kPageBits);
        }
        return true;
    }

    // Marks `in`, the instruction at `a`, kHooked where code hooks cover it, with the index of
    // their list (in the order they were added), kept until the blocks are dropped.
    void mark_hooks(Insn& in, std::uint32_t a) {
        auto it = hook_list_at.find(a);
        if (it == hook_list_at.end()) {
            std::vector<std::uint32_t> list;
            for (std::size_t k = 0; k < code_hooks.size(); ++k) {
                if (code_hooks[k].covers(a)) list.push_back(static_cast<std::uint32_t>(k));
            }
            if (list.empty()) return;
            it = hook_list_at.emplace(a, static_cast<std::uint32_t>(hook_lists.size())).first;
            hook_lists.push_back(std::move(list));
        }
        in.op = kHooked;
        in.hooks = it->second;
    }

    // Decodes one instruction; `ends` is set when it ends its block after itself.
    Insn decode(std::uint32_t w, std::uint32_t pc, bool& ends) const {
        Insn in = decode_word(w, pc, ends);
        // A pure operation whose result goes to $0 does nothing.
        switch (in.op) {
        case kSll: case kSrl: case kSra: case kRotr: case kSllv: case kSrlv: case kSrav: case kRotrv:
        case kMovz: case kMovn: case kMfhi: case kMflo: case kAddu: case kSubu: case kAnd: case kOr:
        case kXor: case kNor: case kSlt: case kSltu: case kMul: case kClz: case kClo: case kWsbh:
        case kSeb: case kSeh:
            if (in.rd == 0) in.op = kNop;
            break;
        case kExt: case kIns: case kAddiu: case kSlti: case kSltiu: case kAndi: case kOri: case kXori: case kLui:
            if (in.rt == 0) in.op = kNop;
            break;
        default: break;
        }
        in.real = in.op;
        return in;
    }
    Insn decode_word(std::uint32_t w, std::uint32_t pc, bool& ends) const;

    // The block at `pc` (decoded now if it is not yet); null when its first word cannot be
    // fetched (the unmapped hook has run).
    Block* block_at(std::uint32_t pc) {
        std::int32_t& slot = dir_slot(pc);
        if (slot) return &blocks[static_cast<std::size_t>(slot - 1)];
        std::uint32_t w;
        if (!fetch_word(pc, w, true)) {
            unmapped(Access::Fetch, pc, 4);
            return nullptr;
        }
        Block b;
        b.start = pc;
        b.first = static_cast<std::uint32_t>(insns.size());
        std::uint32_t a = pc;
        for (;;) {
            bool ends = false;
            Insn in = decode(w, a, ends);
            mark_hooks(in, a);
            const bool skips_slot = in.cp0 == kSkipsSlot && (in.real == kNop || in.real == kLink);
            insns.push_back(in);
            ++b.count;
            a += 4;
            if (skips_slot) {
                Insn dead{};
                dead.op = kDead;
                insns.push_back(dead);
                ++b.count;
                a += 4;
            }
            const bool branch = is_branch(in.real);
            if (branch) {
                // The delay slot joins the block unless a cut falls before it.
                std::uint32_t sw;
                if (b.count < kMaxBlock && (a & (kPageSize - 1)) != 0 && fetch_word(a, sw, true)) {
                    bool slot_ends = false;
                    Insn s = decode(sw, a, slot_ends);
                    mark_hooks(s, a);
                    insns.push_back(s);
                    ++b.count;
                    b.end = kEndBranch;
                } else {
                    b.end = kEndSplit;
                }
                break;
            }
            // (A skipped slot may lie on the next page: the block ends after it.)
            const bool page_end = (a & (kPageSize - 1)) == 0 || ((a - 1) >> kPageBits) != (pc >> kPageBits);
            if (ends || b.count >= kMaxBlock || page_end || !fetch_word(a, w, true)) {
                b.end = kEndFall;
                break;
            }
        }
        b.branch_at = b.end == kEndBranch ? b.count - 2 : b.end == kEndSplit ? b.count - 1 : ~0u;
        b.heard = heard && heard(pc, heard_user);
        blocks.push_back(b);
        // dir_slot may have moved nothing (pages are stable), but re-find the slot to be safe.
        dir_slot(pc) = static_cast<std::int32_t>(blocks.size());
        return &blocks.back();
    }

    // --- CP0 ----------------------------------------------------------------------------------

    std::uint32_t read_cp0(unsigned i) const { return core.ctx_.cp0[i]; }
    void write_cp0(unsigned i, std::uint32_t v) {
        const auto& r = cp0model::kRegisters[i];
        std::uint32_t& slot = core.ctx_.cp0[i];
        const std::uint32_t old = slot;
        slot = (old & r.kept) | (v & r.written);
        // Blocks decoded from KUSEG came through the other mapping: all go (rare: reset, eret).
        if (i == 12 * 8 && ((old ^ slot) & mips32_status_erl)) drop_blocks();
    }

    Result raise(std::uint32_t code) {
        if (exception_hook) exception_hook(core, code, exception_user);
        char buf[64];
        std::snprintf(buf, sizeof buf, "exception %u at 0x%08X", code, core.ctx_.pc);
        core.error_ = buf;
        return Result::Exception;
    }

    Block* enter_slow(std::uint32_t start, Result& out);
    Result run(std::uint32_t until);
};

Insn MipsCore::Impl::decode_word(std::uint32_t w, std::uint32_t pc, bool& ends) const {
    Insn in{};
    const std::uint32_t opc = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, rd = (w >> 11) & 31,
                        sa = (w >> 6) & 31, fn = w & 63;
    in.rs = static_cast<std::uint8_t>(rs);
    in.rt = static_cast<std::uint8_t>(rt);
    in.rd = static_cast<std::uint8_t>(rd);
    in.sa = static_cast<std::uint8_t>(sa);
    auto op = [&](Op o) {
        in.op = o;
        return in;
    };
    auto reserved = [&]() {
        in.op = kRaise;
        in.imm = 10;
        ends = true;
        return in;
    };
    auto raise = [&](std::uint32_t code) {
        in.op = kRaise;
        in.imm = code;
        ends = true;
        return in;
    };
    auto branch = [&](Op o) {
        in.imm = pc + 4 + (sext16(w) << 2);
        // Never taken by its operands (bne $x,$x; bltz/bgtz $0 and their likely and linking
        // forms): no branch, no delay slot.
        const bool never = ((o == kBne || o == kBnel) && rs == rt) ||
                           ((o == kBltz || o == kBltzl || o == kBgtz || o == kBgtzl || o == kBltzall) && rs == 0);
        if (!never) return op(o);
        if (o == kBne || o == kBltz || o == kBgtz) return op(kNop);
        in.cp0 = kSkipsSlot;
        return op(o == kBltzall ? kLink : kNop);
    };
    // A trap whose condition is fixed by its operands: always (raises, ends the block) or never.
    auto trap = [&](Op o, bool fixed, bool always) {
        if (fixed) return always ? raise(13) : op(kNop);
        return op(o);
    };
    switch (opc) {
    case 0:  // SPECIAL
        switch (fn) {
        case 0x00: return op(w == 0 ? kNop : kSll);
        case 0x02: return rs > 1 ? reserved() : op(rs == 1 ? kRotr : kSrl);
        case 0x03: return op(kSra);
        case 0x04: return op(kSllv);
        case 0x06: return sa > 1 ? reserved() : op(sa == 1 ? kRotrv : kSrlv);
        case 0x07: return op(kSrav);
        case 0x08: return op(kJr);
        case 0x09: return op(kJalr);
        case 0x0A: return op(kMovz);
        case 0x0B: return op(kMovn);
        case 0x0C: return raise(8);
        case 0x0D: return raise(9);
        case 0x0F: return op(kNop);  // sync
        // HI/LO moves name accumulator 0 only (the others are the DSP extension's).
        case 0x10: return rs & 3 ? reserved() : op(kMfhi);
        case 0x11: return rd & 3 ? reserved() : op(kMthi);
        case 0x12: return rs & 3 ? reserved() : op(kMflo);
        case 0x13: return rd & 3 ? reserved() : op(kMtlo);
        case 0x18: return op(kMult);
        case 0x19: return op(kMultu);
        case 0x1A: return op(kDiv);
        case 0x1B: return op(kDivu);
        case 0x20: return op(kAdd);
        case 0x21: return op(kAddu);
        case 0x22: return op(kSub);
        case 0x23: return op(kSubu);
        case 0x24: return op(kAnd);
        case 0x25: return op(kOr);
        case 0x26: return op(kXor);
        case 0x27: return op(kNor);
        case 0x2A: return op(kSlt);
        case 0x2B: return op(kSltu);
        case 0x30: return trap(kTge, rs == rt, true);
        case 0x31: return trap(kTgeu, rs == rt, true);
        case 0x32: return trap(kTlt, rs == rt, false);
        case 0x33: return trap(kTltu, rs == rt, false);
        case 0x34: return trap(kTeq, rs == rt, true);
        case 0x36: return trap(kTne, rs == rt, false);
        default: return reserved();
        }
    case 1: {  // REGIMM
        in.imm = sext16(w);
        const bool fixed = rs == 0 && in.imm == 0;
        switch (rt) {
        case 0x00: return branch(kBltz);
        case 0x01: return branch(kBgez);
        case 0x02: return branch(kBltzl);
        case 0x03: return branch(kBgezl);
        case 0x08: return trap(kTgei, fixed, true);
        case 0x09: return trap(kTgeiu, fixed, true);
        case 0x0A: return trap(kTlti, fixed, false);
        case 0x0B: return trap(kTltiu, fixed, false);
        case 0x0C: return trap(kTeqi, fixed, true);
        case 0x0E: return trap(kTnei, fixed, false);
        case 0x10: return branch(kBltzal);
        case 0x11: return branch(kBgezal);
        case 0x12: return branch(kBltzall);
        case 0x13: return branch(kBgezall);
        case 0x1F:  // synci: ends the block, so that copied code is fetched anew
            ends = true;
            return op(kNop);
        default: return reserved();
        }
    }
    case 2: in.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); return op(kJ);
    case 3: in.imm = ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); return op(kJal);
    case 4: return branch(kBeq);
    case 5: return branch(kBne);
    case 6: return branch(kBlez);  // rt is not looked at
    case 7: return branch(kBgtz);
    case 8: in.imm = sext16(w); return op(kAddi);
    case 9: in.imm = sext16(w); return op(kAddiu);
    case 10: in.imm = sext16(w); return op(kSlti);
    case 11: in.imm = sext16(w); return op(kSltiu);
    case 12: in.imm = w & 0xFFFF; return op(kAndi);
    case 13: in.imm = w & 0xFFFF; return op(kOri);
    case 14: in.imm = w & 0xFFFF; return op(kXori);
    case 15: in.imm = (w & 0xFFFF) << 16; return op(kLui);
    case 16: {  // COP0
        const unsigned index = rd * 8 + (w & 7);
        in.cp0 = static_cast<std::uint16_t>(index);
        const auto& reg = cp0model::kRegisters[index];
        switch (rs) {
        case 0x00:
            if (reg.flags & cp0model::kCp0Reserved) return reserved();
            if (reg.flags & cp0model::kReadEnds) ends = true;
            return op(kMfc0);
        case 0x04:
            if (reg.flags & cp0model::kCp0Reserved) return reserved();
            if (reg.flags & cp0model::kWriteEnds) ends = true;
            return op(kMtc0);
        case 0x0A: return op(kRdpgpr);
        case 0x0B:
            if ((w & 0xFFFF) == 0x6000) {
                ends = true;
                return op(kDi);
            }
            if ((w & 0xFFFF) == 0x6020) {
                ends = true;
                return op(kEi);
            }
            return reserved();
        case 0x0E: return op(kWrpgpr);
        default:
            if (rs >= 0x10) {
                switch (fn) {
                case 0x18: ends = true; return op(kEret);
                case 0x20: ends = true; return op(kWait);
                default: return reserved();
                }
            }
            return reserved();
        }
    }
    case 17: case 18: case 19:  // COP1, COP2, COP1X: no coprocessor
        return raise(11);
    case 20: return branch(kBeql);
    case 21: return branch(kBnel);
    case 22: return branch(kBlezl);
    case 23: return branch(kBgtzl);
    case 28:  // SPECIAL2
        switch (fn) {
        case 0x00: return rd & 3 ? reserved() : op(kMadd);
        case 0x01: return rd & 3 ? reserved() : op(kMaddu);
        case 0x02: return op(kMul);
        case 0x04: return rd & 3 ? reserved() : op(kMsub);
        case 0x05: return rd & 3 ? reserved() : op(kMsubu);
        case 0x20: return op(kClz);
        case 0x21: return op(kClo);
        case 0x3F: return raise(MipsCore::kDebugBreakpoint);  // sdbbp
        default: return reserved();
        }
    case 31:  // SPECIAL3
        switch (fn) {
        case 0x00:  // ext: size = msbd + 1
            if (sa + rd > 31) return reserved();
            return op(kExt);
        case 0x04:  // ins: msb in rd
            if (sa > rd) return reserved();
            return op(kIns);
        case 0x3B:  // rdhwr: CPUNum, SYNCI_Step, CC (reads 0, ends the block), CCRes, UserLocal
            switch (rd) {
            case 0: in.imm = 0x3FF; return op(kLui);
            case 1: in.imm = 32; return op(kLui);
            case 2: in.imm = 0; ends = true; return op(kLui);
            case 3: in.imm = 2; return op(kLui);
            case 29: in.imm = 0; return op(kLui);
            default: return reserved();
            }
        case 0x20:
            switch (sa) {
            case 0x02: return op(kWsbh);
            case 0x10: return op(kSeb);
            case 0x18: return op(kSeh);
            default: return reserved();
            }
        default: return reserved();
        }
    case 32: in.imm = sext16(w); return op(kLb);
    case 33: in.imm = sext16(w); return op(kLh);
    case 34: in.imm = sext16(w); return op(kLwl);
    case 35: in.imm = sext16(w); return op(kLw);
    case 36: in.imm = sext16(w); return op(kLbu);
    case 37: in.imm = sext16(w); return op(kLhu);
    case 38: in.imm = sext16(w); return op(kLwr);
    case 40: in.imm = sext16(w); return op(kSb);
    case 41: in.imm = sext16(w); return op(kSh);
    case 42: in.imm = sext16(w); return op(kSwl);
    case 43: in.imm = sext16(w); return op(kSw);
    case 46: in.imm = sext16(w); return op(kSwr);
    case 47: return op(kNop);  // cache
    case 48: in.imm = sext16(w); return op(kLl);
    case 51: return op(kNop);  // pref
    case 56: in.imm = sext16(w); return op(kSc);
    case 49: case 50: case 53: case 54: case 57: case 58: case 61: case 62:  // lwc1/2, ldc1/2, swc1/2, sdc1/2
        return raise(11);
    default: return reserved();
    }
}

// The block at `start` where it is not cached, or a delay slot's block of its own; null with
// `out` where the run ends (or, for a slot a branch-likely annulled, goes on at its target).
Block* MipsCore::Impl::enter_slow(std::uint32_t start, Result& out) {
    Context& c = core.ctx_;
    if (start & 3) {
        c.cp0[8 * 8] = start;  // BadVAddr
        out = raise(4);
        return nullptr;
    }
    if (!c.branch_pending) {
        Block* b = block_at(start);
        if (!b) out = Result::Unmapped;
        return b;
    }
    // The delay slot of a branch that ended the block before: a block of its own.
    std::uint32_t w;
    if (!fetch_word(start, w, true)) {
        unmapped(Access::Fetch, start, 4);
        out = Result::Unmapped;
        return nullptr;
    }
    if (c.slot_annulled) {
        // A branch-likely not taken before a cut: its slot is entered, not run.
        out = Result::Stopped;
        for (auto& [hook, user] : block_hooks) {
            hook(core, start, 4, user);
            if (core.stop_requested_) return nullptr;
        }
        c.pc = c.branch_target;
        c.branch_pending = c.slot_annulled = false;
        return nullptr;
    }
    bool ends = false;
    slot_insn = decode(w, start, ends);
    mark_hooks(slot_insn, start);
    slot_block.start = start;
    slot_block.count = 1;
    slot_block.end = kEndFall;
    slot_block.heard = true;
    return &slot_block;
}

MipsCore::Result MipsCore::Impl::run(std::uint32_t until) {
    Context& c = core.ctx_;
    Block* prev = nullptr;  // the block that ran last
    auto& r = c.gpr;
    for (;;) {
        if (__builtin_expect(drop_pending || core.stop_requested_, false)) {
            if (drop_pending) {
                drop_now();
                prev = nullptr;
            }
            if (core.stop_requested_) return Result::Stopped;
        }
        const std::uint32_t start = c.pc;
        if (start == until) return Result::Stopped;
        // The cached block at `start`, found in two loads; everything else on the slow way.
        // (Each block remembers the blocks that followed it, which are tried first.)
        Block* b = nullptr;
        const bool in_slot_block = c.branch_pending;
        if (__builtin_expect(!in_slot_block && !(start & 3), true)) {
            Block* const pb = prev;
            if (pb && pb->next_pc[0] == start && pb->next_block[0]) {
                b = pb->next_block[0];
            } else if (pb && pb->next_pc[1] == start && pb->next_block[1]) {
                b = pb->next_block[1];
            } else {
                if (const std::int32_t* page = dir[start >> kPageBits]) {
                    if (const std::int32_t k = page[(start & (kPageSize - 1)) >> 2]) b = &blocks[static_cast<std::size_t>(k - 1)];
                }
                if (!b) {
                    Result out;
                    b = enter_slow(start, out);
                    if (!b) return out;
                }
                if (pb) {
                    const int k = pb->next_block[0] ? 1 : 0;
                    pb->next_pc[k] = start;
                    pb->next_block[k] = b;
                }
            }
            prev = b;
        } else {
            Result out;
            prev = nullptr;
            b = enter_slow(start, out);
            if (!b) {
                if (out == Result::Stopped && !core.stop_requested_) continue;  // an annulled slot
                return out;
            }
            if (b != &slot_block) prev = b;
        }        const Block blk = *b;
        std::uint32_t n = blk.count;
        if (until - start < 4 * n) n = (until - start) / 4;  // `until` cuts the block before it
        if (BlockCounter* bc = counter; bc && !blk.heard && !bc->hear_next && bc->executed < bc->limit) {
            bc->block_pc = start;
            bc->block_end = start + 4 * n;
            bc->block_count = bc->executed;
            bc->block_cursor = 0;
            bc->executed += n;
            if (bc->log) bc->log[(*bc->log_sequence)++ & bc->log_mask] = BlockRecord{start, 4 * n};
        } else {
            for (auto& [hook, user] : block_hooks) {
                hook(core, start, 4 * n, user);
                if (core.stop_requested_) return Result::Stopped;
            }
        }
        // Pool pointers stay valid while the block runs: nothing decodes meanwhile (a code
        // hook that adds hooks or invalidates takes effect from the next block on).
        const Insn* code = in_slot_block ? &slot_insn : &insns[blk.first];
        const std::uint32_t branch_end = blk.branch_at;
        bool taken = false;
        std::uint32_t target = 0;
        // Where the instruction at `k` is a delay slot, the core stops only after its branch.
        auto slot_here = [&](std::uint32_t k) { return in_slot_block || (k > 0 && k - 1 == branch_end); };
        auto fail = [&](std::uint32_t k) {
            c.pc = start + 4 * k;
            if (slot_here(k)) {
                c.branch_pending = true;
                c.branch_target = in_slot_block ? c.branch_target : (taken ? target : c.pc + 4);
            }
        };
        auto exception = [&](std::uint32_t k, std::uint32_t code_) {
            fail(k);
            return raise(code_);
        };
// A branch-likely not taken: its delay slot (when in this block) is annulled.
#define ROVER_LIKELY()                    \
    do {                                  \
        if (!taken && ip + 1 < end) {        \
            c.pc = ROVER_PC + 8;                \
            c.branch_pending = false;     \
            goto next_block;              \
        }                                 \
    } while (0)
// A load from `a` is about to be made: the counter's log of loads hears it.
#define ROVER_LOAD_SEEN(a)                                                 \
    do {                                                                   \
        if (std::uint32_t* ring_ = load_ring) ring_[(*load_sequence)++ & load_mask] = (a); \
    } while (0)
#define ROVER_RS r[ip->rs]
#define ROVER_RT r[ip->rt]
// A write to a register that may be $0 (SETZ), and one that is not (SET: the decoder made the
// pure operations that write $0 into kNop).
#define ROVER_SETZ(n, v)        \
    do {                        \
        std::uint32_t v_ = (v); \
        r[n] = v_;              \
        r[0] = 0;               \
    } while (0)
#define ROVER_SET(n, v) (r[n] = (v))
// A store or an SFR access whose hook or callback asked the core to stop: it stops after this
// instruction (a delay slot's branch is completed first).
#define ROVER_STOP_AFTER()                    \
    do {                                      \
        if (core.stop_requested_ && !slot_here(ROVER_INDEX)) { \
            c.pc = ROVER_PC + 4;                    \
            return Result::Stopped;           \
        }                                     \
    } while (0)
        // Threaded dispatch: each operation ends with the jump to the next one's.
        // The instruction running is ip, its index in the block ip - code, its address
        // start + 4 * that.
        const Insn* ip = code;
        const Insn* const end = code + n;
#define ROVER_INDEX static_cast<std::uint32_t>(ip - code)
#define ROVER_PC (start + 4 * ROVER_INDEX)
#define ROVER_NEXT()                  \
    do {                              \
        if (++ip == end) goto block_done; \
        goto* kLabels[ip->op];        \
    } while (0)
// A branch whose delay slot is a nop ending the block: the block is done.
#define ROVER_BRANCH_NEXT()                                  \
    do {                                                     \
        if (ip + 2 == end && ip[1].op == kNop) goto block_done; \
        ROVER_NEXT();                                        \
    } while (0)
        if (n == 0) goto block_done;
        {
            static const void* const kLabels[] = {&&op_kNop, &&op_kSll, &&op_kSrl, &&op_kSra, &&op_kRotr, &&op_kSllv, &&op_kSrlv, &&op_kSrav, &&op_kRotrv, &&op_kMovz, &&op_kMovn, &&op_kMfhi, &&op_kMthi, &&op_kMflo, &&op_kMtlo, &&op_kMult, &&op_kMultu, &&op_kDiv, &&op_kDivu, &&op_kAdd, &&op_kAddu, &&op_kSub, &&op_kSubu, &&op_kAnd, &&op_kOr, &&op_kXor, &&op_kNor, &&op_kSlt, &&op_kSltu, &&op_kMadd, &&op_kMaddu, &&op_kMul, &&op_kMsub, &&op_kMsubu, &&op_kClz, &&op_kClo, &&op_kExt, &&op_kIns, &&op_kWsbh, &&op_kSeb, &&op_kSeh, &&op_kAddi, &&op_kAddiu, &&op_kSlti, &&op_kSltiu, &&op_kAndi, &&op_kOri, &&op_kXori, &&op_kLui, &&op_kLb, &&op_kLh, &&op_kLwl, &&op_kLw, &&op_kLbu, &&op_kLhu, &&op_kLwr, &&op_kLl, &&op_kSb, &&op_kSh, &&op_kSwl, &&op_kSw, &&op_kSwr, &&op_kSc, &&op_kTge, &&op_kTgeu, &&op_kTlt, &&op_kTltu, &&op_kTeq, &&op_kTne, &&op_kTgei, &&op_kTgeiu, &&op_kTlti, &&op_kTltiu, &&op_kTeqi, &&op_kTnei, &&op_kBeq, &&op_kBne, &&op_kBlez, &&op_kBgtz, &&op_kBltz, &&op_kBgez, &&op_kBltzal, &&op_kBgezal, &&op_kBeql, &&op_kBnel, &&op_kBlezl, &&op_kBgtzl, &&op_kBltzl, &&op_kBgezl, &&op_kBltzall, &&op_kBgezall, &&op_kJ, &&op_kJal, &&op_kJr, &&op_kJalr, &&op_kRaise, &&op_kMfc0, &&op_kMtc0, &&op_kDi, &&op_kEi, &&op_kEret, &&op_kWait, &&op_kRdpgpr, &&op_kWrpgpr, &&op_kLink, &&op_kDead, &&op_kHooked};
            goto* kLabels[ip->op];
        op_kHooked:
            {
                // Lists stay while the block runs (a hook that adds hooks drops them only at
                // the next block), but a hook may add to code_hooks: indices, not references.
                const std::vector<std::uint32_t>& list = hook_lists[ip->hooks];
                for (std::uint32_t k : list) {
                    const CodeHookEntry h = code_hooks[k];
                    h.hook(core, ROVER_PC, h.user);
                    if (core.stop_requested_) break;
                }
            }
            if (core.stop_requested_ && !slot_here(ROVER_INDEX)) {
                c.pc = ROVER_PC;
                return Result::Stopped;
            }
            goto* kLabels[ip->real];
            op_kNop: ROVER_NEXT();
            op_kSll: ROVER_SET(ip->rd, ROVER_RT << ip->sa); ROVER_NEXT();
            op_kSrl: ROVER_SET(ip->rd, ROVER_RT >> ip->sa); ROVER_NEXT();
            op_kSra: ROVER_SET(ip->rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(ROVER_RT) >> ip->sa)); ROVER_NEXT();
            op_kRotr: {
                const std::uint32_t x = ROVER_RT;
                ROVER_SET(ip->rd, ip->sa ? (x >> ip->sa) | (x << (32 - ip->sa)) : x);
                ROVER_NEXT();
            }
            op_kSllv: ROVER_SET(ip->rd, ROVER_RT << (ROVER_RS & 31)); ROVER_NEXT();
            op_kSrlv: ROVER_SET(ip->rd, ROVER_RT >> (ROVER_RS & 31)); ROVER_NEXT();
            op_kSrav:
                ROVER_SET(ip->rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(ROVER_RT) >> (ROVER_RS & 31)));
                ROVER_NEXT();
            op_kRotrv: {
                const std::uint32_t x = ROVER_RT, s = ROVER_RS & 31;
                ROVER_SET(ip->rd, s ? (x >> s) | (x << (32 - s)) : x);
                ROVER_NEXT();
            }
            op_kMovz: if (ROVER_RT == 0) ROVER_SET(ip->rd, ROVER_RS); ROVER_NEXT();
            op_kMovn: if (ROVER_RT != 0) ROVER_SET(ip->rd, ROVER_RS); ROVER_NEXT();
            op_kMfhi: ROVER_SET(ip->rd, c.hi); ROVER_NEXT();
            op_kMthi: c.hi = ROVER_RS; ROVER_NEXT();
            op_kMflo: ROVER_SET(ip->rd, c.lo); ROVER_NEXT();
            op_kMtlo: c.lo = ROVER_RS; ROVER_NEXT();
            op_kMult: {
                const std::int64_t p = static_cast<std::int64_t>(static_cast<std::int32_t>(ROVER_RS)) *
                                       static_cast<std::int32_t>(ROVER_RT);
                c.lo = static_cast<std::uint32_t>(p);
                c.hi = static_cast<std::uint32_t>(static_cast<std::uint64_t>(p) >> 32);
                ROVER_NEXT();
            }
            op_kMultu: {
                const std::uint64_t p = static_cast<std::uint64_t>(ROVER_RS) * ROVER_RT;
                c.lo = static_cast<std::uint32_t>(p);
                c.hi = static_cast<std::uint32_t>(p >> 32);
                ROVER_NEXT();
            }
            op_kDiv: {
                // Division by zero and INT_MIN / -1 divide by 1 instead.
                const auto a = static_cast<std::int32_t>(ROVER_RS);
                auto d = static_cast<std::int32_t>(ROVER_RT);
                if (d == 0 || (a == INT32_MIN && d == -1)) d = 1;
                c.lo = static_cast<std::uint32_t>(a / d);
                c.hi = static_cast<std::uint32_t>(a % d);
                ROVER_NEXT();
            }
            op_kDivu: {
                const std::uint32_t a = ROVER_RS;
                std::uint32_t d = ROVER_RT;
                if (d == 0) d = 1;
                c.lo = a / d;
                c.hi = a % d;
                ROVER_NEXT();
            }
            op_kAdd: {
                std::int32_t s;
                if (__builtin_add_overflow(static_cast<std::int32_t>(ROVER_RS), static_cast<std::int32_t>(ROVER_RT), &s))
                    return exception(ROVER_INDEX, 12);
                ROVER_SETZ(ip->rd, static_cast<std::uint32_t>(s));
                ROVER_NEXT();
            }
            op_kAddu: ROVER_SET(ip->rd, ROVER_RS + ROVER_RT); ROVER_NEXT();
            op_kSub: {
                std::int32_t s;
                if (__builtin_sub_overflow(static_cast<std::int32_t>(ROVER_RS), static_cast<std::int32_t>(ROVER_RT), &s))
                    return exception(ROVER_INDEX, 12);
                ROVER_SETZ(ip->rd, static_cast<std::uint32_t>(s));
                ROVER_NEXT();
            }
            op_kSubu: ROVER_SET(ip->rd, ROVER_RS - ROVER_RT); ROVER_NEXT();
            op_kAnd: ROVER_SET(ip->rd, ROVER_RS & ROVER_RT); ROVER_NEXT();
            op_kOr: ROVER_SET(ip->rd, ROVER_RS | ROVER_RT); ROVER_NEXT();
            op_kXor: ROVER_SET(ip->rd, ROVER_RS ^ ROVER_RT); ROVER_NEXT();
            op_kNor: ROVER_SET(ip->rd, ~(ROVER_RS | ROVER_RT)); ROVER_NEXT();
            op_kSlt: ROVER_SET(ip->rd, static_cast<std::int32_t>(ROVER_RS) < static_cast<std::int32_t>(ROVER_RT) ? 1u : 0u); ROVER_NEXT();
            op_kSltu: ROVER_SET(ip->rd, ROVER_RS < ROVER_RT ? 1u : 0u); ROVER_NEXT();
            op_kMadd: op_kMsub: {
                const std::int64_t p = static_cast<std::int64_t>(static_cast<std::int32_t>(ROVER_RS)) *
                                       static_cast<std::int32_t>(ROVER_RT);
                std::uint64_t acc = (static_cast<std::uint64_t>(c.hi) << 32) | c.lo;
                acc = ip->real == kMadd ? acc + static_cast<std::uint64_t>(p) : acc - static_cast<std::uint64_t>(p);
                c.lo = static_cast<std::uint32_t>(acc);
                c.hi = static_cast<std::uint32_t>(acc >> 32);
                ROVER_NEXT();
            }
            op_kMaddu: op_kMsubu: {
                const std::uint64_t p = static_cast<std::uint64_t>(ROVER_RS) * ROVER_RT;
                std::uint64_t acc = (static_cast<std::uint64_t>(c.hi) << 32) | c.lo;
                acc = ip->real == kMaddu ? acc + p : acc - p;
                c.lo = static_cast<std::uint32_t>(acc);
                c.hi = static_cast<std::uint32_t>(acc >> 32);
                ROVER_NEXT();
            }
            op_kMul: ROVER_SET(ip->rd, ROVER_RS * ROVER_RT); ROVER_NEXT();
            op_kClz: {
                const std::uint32_t x = ROVER_RS;
                ROVER_SET(ip->rd, x ? static_cast<std::uint32_t>(__builtin_clz(x)) : 32u);
                ROVER_NEXT();
            }
            op_kClo: {
                const std::uint32_t x = ~ROVER_RS;
                ROVER_SET(ip->rd, x ? static_cast<std::uint32_t>(__builtin_clz(x)) : 32u);
                ROVER_NEXT();
            }
            op_kExt: {
                const std::uint32_t size = ip->rd + 1u;
                const std::uint32_t mask = size == 32 ? ~0u : (1u << size) - 1;
                ROVER_SET(ip->rt, (ROVER_RS >> ip->sa) & mask);
                ROVER_NEXT();
            }
            op_kIns: {
                const std::uint32_t size = ip->rd - ip->sa + 1u;
                const std::uint32_t mask = (size == 32 ? ~0u : (1u << size) - 1) << ip->sa;
                ROVER_SET(ip->rt, (ROVER_RT & ~mask) | ((ROVER_RS << ip->sa) & mask));
                ROVER_NEXT();
            }
            op_kWsbh: {
                const std::uint32_t x = ROVER_RT;
                ROVER_SET(ip->rd, ((x & 0x00FF00FFu) << 8) | ((x >> 8) & 0x00FF00FFu));
                ROVER_NEXT();
            }
            op_kSeb: ROVER_SET(ip->rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(ROVER_RT)))); ROVER_NEXT();
            op_kSeh: ROVER_SET(ip->rd, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(ROVER_RT)))); ROVER_NEXT();
            op_kAddi: {
                std::int32_t s;
                if (__builtin_add_overflow(static_cast<std::int32_t>(ROVER_RS), static_cast<std::int32_t>(ip->imm), &s))
                    return exception(ROVER_INDEX, 12);
                ROVER_SETZ(ip->rt, static_cast<std::uint32_t>(s));
                ROVER_NEXT();
            }
            op_kAddiu: ROVER_SET(ip->rt, ROVER_RS + ip->imm); ROVER_NEXT();
            op_kSlti: ROVER_SET(ip->rt, static_cast<std::int32_t>(ROVER_RS) < static_cast<std::int32_t>(ip->imm) ? 1u : 0u); ROVER_NEXT();
            op_kSltiu: ROVER_SET(ip->rt, ROVER_RS < ip->imm ? 1u : 0u); ROVER_NEXT();
            op_kAndi: ROVER_SET(ip->rt, ROVER_RS & ip->imm); ROVER_NEXT();
            op_kOri: ROVER_SET(ip->rt, ROVER_RS | ip->imm); ROVER_NEXT();
            op_kXori: ROVER_SET(ip->rt, ROVER_RS ^ ip->imm); ROVER_NEXT();
            op_kLui: ROVER_SET(ip->rt, ip->imm); ROVER_NEXT();

            // Loads from RAM and flash by pointer; the rest (unaligned, SFRs, nothing) below.
            op_kLw: {
                const std::uint32_t a = ROVER_RS + ip->imm;
                ROVER_LOAD_SEEN(a);
                if (std::uint8_t* h = fast_read(a); h && !(a & 3)) {
                    std::uint32_t v;
                    std::memcpy(&v, h, 4);
                    ROVER_SETZ(ip->rt, v);
                    ROVER_NEXT();
                }
                goto load;
            }
            op_kLbu: {
                ROVER_LOAD_SEEN(ROVER_RS + ip->imm);
                if (std::uint8_t* h = fast_read(ROVER_RS + ip->imm)) {
                    ROVER_SETZ(ip->rt, *h);
                    ROVER_NEXT();
                }
                goto load;
            }
            op_kLb: {
                ROVER_LOAD_SEEN(ROVER_RS + ip->imm);
                if (std::uint8_t* h = fast_read(ROVER_RS + ip->imm)) {
                    ROVER_SETZ(ip->rt, static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(*h))));
                    ROVER_NEXT();
                }
                goto load;
            }
            op_kLhu: op_kLh: {
                const std::uint32_t a = ROVER_RS + ip->imm;
                ROVER_LOAD_SEEN(a);
                if (std::uint8_t* h = fast_read(a); h && !(a & 1)) {
                    std::uint16_t v;
                    std::memcpy(&v, h, 2);
                    ROVER_SETZ(ip->rt, ip->real == kLh ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v))) : v);
                    ROVER_NEXT();
                }
                goto load;
            }
            op_kLl:
                ROVER_LOAD_SEEN(ROVER_RS + ip->imm);
            load: {
                const std::uint32_t a = ROVER_RS + ip->imm;
                const int size = (ip->real == kLb || ip->real == kLbu) ? 1 : (ip->real == kLh || ip->real == kLhu) ? 2 : 4;
                if (a & static_cast<std::uint32_t>(size - 1)) {
                    // An unmapped address is reported before its alignment, except by ll.
                    if (ip->real != kLl && !mapped(a)) {
                        unmapped(Access::Read, a, size);
                        fail(ROVER_INDEX);
                        return Result::Unmapped;
                    }
                    c.cp0[8 * 8] = a;
                    return exception(ROVER_INDEX, 4);
                }
                std::uint32_t v;
                if (!load_slow(a, size, v)) {
                    fail(ROVER_INDEX);
                    return Result::Unmapped;
                }
                if (ip->real == kLb) v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(v)));
                else if (ip->real == kLh) v = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v)));
                ROVER_SETZ(ip->rt, v);
                if (ip->real == kLl) {
                    c.ll_bit = true;
                    c.ll_address = a;
                    c.ll_value = v;
                }
                ROVER_STOP_AFTER();
                ROVER_NEXT();
            }
            op_kLwl: op_kLwr: {
                // A byte read at the address itself first (as the reference does), then the word.
                const std::uint32_t a = ROVER_RS + ip->imm;
                ROVER_LOAD_SEEN(a);
                std::uint32_t byte, word;
                if (!load(a, 1, byte) || !load(a & ~3u, 4, word)) {
                    fail(ROVER_INDEX);
                    return Result::Unmapped;
                }
                const std::uint32_t b = a & 3, x = ROVER_RT;
                if (ip->real == kLwl) {
                    const std::uint32_t sh = 8 * (3 - b);
                    ROVER_SETZ(ip->rt, (word << sh) | (x & (sh ? (1u << sh) - 1 : 0u)));
                } else {
                    const std::uint32_t sh = 8 * b;
                    ROVER_SETZ(ip->rt, (word >> sh) | (x & (sh ? ~(0xFFFFFFFFu >> sh) : 0u)));
                }
                ROVER_STOP_AFTER();
                ROVER_NEXT();
            }
            op_kSb: op_kSh: op_kSw: {
                const std::uint32_t a = ROVER_RS + ip->imm;
                const int size = ip->real == kSb ? 1 : ip->real == kSh ? 2 : 4;
                std::uint32_t v = ROVER_RT;
                if (size < 4) v &= (1u << (8 * size)) - 1;
                for (auto& [hook, user] : store_hooks) hook(core, a, size, v, user);
                if (std::uint8_t* h = fast_write(a); h && !(a & static_cast<std::uint32_t>(size - 1))) {
                    note_store(h, v, size);
                    if (size == 4) std::memcpy(h, &v, 4);
                    else if (size == 2) std::memcpy(h, &v, 2);
                    else *h = static_cast<std::uint8_t>(v);
                } else if (a & static_cast<std::uint32_t>(size - 1)) {
                    // The store hooks have heard it; then the address error, where memory takes it.
                    if (!(locate(physical(a)).kind & (kWrite | kMmio))) {
                        unmapped(Access::Write, a, size);
                        fail(ROVER_INDEX);
                        return Result::Unmapped;
                    }
                    c.cp0[8 * 8] = a;
                    return exception(ROVER_INDEX, 5);
                } else if (!store_slow(a, size, v)) {
                    fail(ROVER_INDEX);
                    return Result::Unmapped;
                }
                ROVER_STOP_AFTER();
                ROVER_NEXT();
            }
            op_kSwl: op_kSwr: {
                // Byte by byte, as the reference stores them: swl from the address down to the
                // word's first byte (the register's high bytes first), swr from the address up.
                const std::uint32_t a = ROVER_RS + ip->imm, x = ROVER_RT, b = a & 3;
                // A byte that finds no memory does not keep the others from being tried.
                bool ok = true;
                if (ip->real == kSwl) {
                    for (std::uint32_t k = 0; k <= b; ++k) ok = store(a - k, 1, x >> (24 - 8 * k)) && ok;
                } else {
                    for (std::uint32_t k = 0; k <= 3 - b; ++k) ok = store(a + k, 1, x >> (8 * k)) && ok;
                }
                if (!ok) {
                    fail(ROVER_INDEX);
                    return Result::Unmapped;
                }
                ROVER_STOP_AFTER();
                ROVER_NEXT();
            }
            op_kSc: {
                // Succeeds where the address is the last ll's and the word still holds what the ll
                // read; the word is written back either way once the address matched.
                const std::uint32_t a = ROVER_RS + ip->imm;
                if (a != c.ll_address) {
                    ROVER_SETZ(ip->rt, 0);
                    ROVER_NEXT();
                }
                std::uint32_t cur;
                ROVER_LOAD_SEEN(a);
                if (!load(a, 4, cur)) {
                    fail(ROVER_INDEX);
                    return Result::Unmapped;
                }
                const bool ok = cur == c.ll_value;
                if (!store(a, 4, ok ? ROVER_RT : cur)) {
                    fail(ROVER_INDEX);
                    return Result::Unmapped;
                }
                ROVER_SETZ(ip->rt, ok ? 1u : 0u);
                ROVER_STOP_AFTER();
                ROVER_NEXT();
            }

            op_kTge: if (static_cast<std::int32_t>(ROVER_RS) >= static_cast<std::int32_t>(ROVER_RT)) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTgeu: if (ROVER_RS >= ROVER_RT) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTlt: if (static_cast<std::int32_t>(ROVER_RS) < static_cast<std::int32_t>(ROVER_RT)) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTltu: if (ROVER_RS < ROVER_RT) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTeq: if (ROVER_RS == ROVER_RT) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTne: if (ROVER_RS != ROVER_RT) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTgei: if (static_cast<std::int32_t>(ROVER_RS) >= static_cast<std::int32_t>(ip->imm)) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTgeiu: if (ROVER_RS >= ip->imm) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTlti: if (static_cast<std::int32_t>(ROVER_RS) < static_cast<std::int32_t>(ip->imm)) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTltiu: if (ROVER_RS < ip->imm) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTeqi: if (ROVER_RS == ip->imm) return exception(ROVER_INDEX, 13); ROVER_NEXT();
            op_kTnei: if (ROVER_RS != ip->imm) return exception(ROVER_INDEX, 13); ROVER_NEXT();

            op_kBeq: taken = ROVER_RS == ROVER_RT; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kBne: taken = ROVER_RS != ROVER_RT; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kBlez: taken = static_cast<std::int32_t>(ROVER_RS) <= 0; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kBgtz: taken = static_cast<std::int32_t>(ROVER_RS) > 0; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kBltz: taken = static_cast<std::int32_t>(ROVER_RS) < 0; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kBgez: taken = static_cast<std::int32_t>(ROVER_RS) >= 0; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kBltzal: taken = static_cast<std::int32_t>(ROVER_RS) < 0; target = ip->imm; r[31] = ROVER_PC + 8; ROVER_BRANCH_NEXT();
            op_kBgezal: taken = static_cast<std::int32_t>(ROVER_RS) >= 0; target = ip->imm; r[31] = ROVER_PC + 8; ROVER_BRANCH_NEXT();
            op_kBeql: taken = ROVER_RS == ROVER_RT; target = ip->imm; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBnel: taken = ROVER_RS != ROVER_RT; target = ip->imm; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBlezl: taken = static_cast<std::int32_t>(ROVER_RS) <= 0; target = ip->imm; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBgtzl: taken = static_cast<std::int32_t>(ROVER_RS) > 0; target = ip->imm; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBltzl: taken = static_cast<std::int32_t>(ROVER_RS) < 0; target = ip->imm; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBgezl: taken = static_cast<std::int32_t>(ROVER_RS) >= 0; target = ip->imm; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBltzall: taken = static_cast<std::int32_t>(ROVER_RS) < 0; target = ip->imm; r[31] = ROVER_PC + 8; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kBgezall: taken = static_cast<std::int32_t>(ROVER_RS) >= 0; target = ip->imm; r[31] = ROVER_PC + 8; ROVER_LIKELY(); ROVER_BRANCH_NEXT();
            op_kJ: taken = true; target = ip->imm; ROVER_BRANCH_NEXT();
            op_kJal: taken = true; target = ip->imm; r[31] = ROVER_PC + 8; ROVER_BRANCH_NEXT();
            op_kJr: taken = true; target = ROVER_RS; ROVER_BRANCH_NEXT();
            op_kJalr: taken = true; target = ROVER_RS; ROVER_SETZ(ip->rd, ROVER_PC + 8); ROVER_BRANCH_NEXT();

            op_kRaise: return exception(ROVER_INDEX, ip->imm);
            op_kMfc0: ROVER_SETZ(ip->rt, read_cp0(ip->cp0)); ROVER_NEXT();
            op_kMtc0: write_cp0(ip->cp0, ROVER_RT); ROVER_NEXT();
            op_kDi: {
                const std::uint32_t s = c.cp0[12 * 8];
                ROVER_SETZ(ip->rt, s);
                c.cp0[12 * 8] = s & ~1u;
                ROVER_NEXT();
            }
            op_kEi: {
                const std::uint32_t s = c.cp0[12 * 8];
                ROVER_SETZ(ip->rt, s);
                c.cp0[12 * 8] = s | 1u;
                ROVER_NEXT();
            }
            op_kEret: {
                std::uint32_t& s = c.cp0[12 * 8];
                std::uint32_t to;
                if (s & mips32_status_erl) {
                    to = c.cp0[30 * 8];
                    s &= ~mips32_status_erl;
                    drop_blocks();
                } else {
                    to = c.cp0[14 * 8];
                    s &= ~2u;
                }
                c.ll_address = 1;
                c.ll_bit = false;
                c.pc = to;
                c.branch_pending = false;
                goto next_block;
            }
            op_kWait:
                // The core waits for an interrupt, which the front-end brings: the run ends
                // after the wait.
                c.pc = ROVER_PC + 4;
                c.branch_pending = false;
                return Result::Stopped;
            op_kRdpgpr: op_kWrpgpr: ROVER_SETZ(ip->rd, ROVER_RT); ROVER_NEXT();
            op_kLink: r[31] = ROVER_PC + 8; ROVER_NEXT();
            op_kDead: ROVER_NEXT();
        }
#undef ROVER_BRANCH_NEXT
#undef ROVER_NEXT
#undef ROVER_STOP_AFTER
    block_done:
#undef ROVER_INDEX
#undef ROVER_PC
#undef ROVER_LIKELY
#undef ROVER_LOAD_SEEN
#undef ROVER_RS
#undef ROVER_RT
#undef ROVER_SET
#undef ROVER_SETZ
        // The block ran to its end (or to `until`).
        if (in_slot_block) {
            c.pc = c.branch_target;
            c.branch_pending = false;
        } else if (n < blk.count) {
            // Cut by `until`: the next instruction may be a delay slot.
            c.pc = start + 4 * n;
            if (n > 0 && n - 1 == branch_end) {
                c.branch_pending = true;
                c.branch_target = taken ? target : c.pc + 4;
                c.slot_annulled = !taken && is_likely(code[n - 1].real);
            }
        } else if (blk.end == kEndBranch) {
            c.pc = taken ? target : start + 4 * n;
        } else if (blk.end == kEndSplit) {
            c.pc = start + 4 * n;
            c.branch_pending = true;
            c.branch_target = taken ? target : c.pc + 4;
            c.slot_annulled = !taken && is_likely(code[n - 1].real);
        } else {
            c.pc = start + 4 * n;
        }
    next_block:;
    }
}

MipsCore::MipsCore() : impl_(std::make_unique<Impl>(*this)) {
    for (std::size_t i = 0; i < ctx_.cp0.size(); ++i) ctx_.cp0[i] = cp0model::kRegisters[i].reset;
}

MipsCore::~MipsCore() = default;

void MipsCore::map_memory(std::uint32_t phys, std::uint32_t size, std::uint8_t* bytes, bool writable) {
    impl_->regions.push_back({phys, size, bytes, writable});
    // Whole pages below 0x20000000 go into the page table; the rest is searched.
    for (std::uint32_t off = 0; off + kPageSize <= size; off += kPageSize) {
        const std::uint32_t p = phys + off;
        if ((p & (kPageSize - 1)) || p >= 0x20000000u) continue;
        impl_->set_page(p >> kPageBits, bytes + off, static_cast<std::uint8_t>(kRead | (writable ? kWrite : 0)), -1);
    }
    impl_->drop_blocks();
}

void MipsCore::map_mmio(std::uint32_t phys, std::uint32_t size, MmioRead read, MmioWrite write, void* user) {
    impl_->mmios.push_back({phys, size, read, write, user});
    const int index = static_cast<int>(impl_->mmios.size() - 1);
    for (std::uint32_t off = 0; off + kPageSize <= size; off += kPageSize) {
        const std::uint32_t p = phys + off;
        if ((p & (kPageSize - 1)) || p >= 0x20000000u) continue;
        impl_->set_page(p >> kPageBits, nullptr, kMmio, index);
    }
    impl_->drop_blocks();
}

bool MipsCore::write_memory(std::uint32_t phys, const void* bytes, std::size_t size) {
    const auto* src = static_cast<const std::uint8_t*>(bytes);
    bool code = false;
    for (std::size_t k = 0; k < size; ++k) {
        auto w = impl_->locate(phys + static_cast<std::uint32_t>(k));
        if (!(w.kind & kRead) || (w.kind & kMmio)) return false;
        // Blocks are marked on the RAM pages they came from; read-only memory is not marked.
        if ((w.kind & kCode) || !(w.kind & kWrite)) code = true;
        *w.host = src[k];
    }
    if (code) impl_->drop_blocks();
    return true;
}

void MipsCore::invalidate(std::uint32_t, std::uint32_t) { impl_->drop_blocks(); }

void MipsCore::add_block_hook(BlockHook hook, void* user) { impl_->block_hooks.emplace_back(hook, user); }

void MipsCore::set_block_counter(BlockCounter* counter, BlockFilter heard, void* user) {
    impl_->counter = counter;
    impl_->store_changes = counter ? counter->store_changes : nullptr;
    impl_->heard = heard;
    impl_->heard_user = user;
    impl_->drop_blocks();
}

void MipsCore::set_load_log(std::uint32_t* ring, std::uint64_t mask, std::uint64_t* sequence) {
    impl_->load_ring = sequence ? ring : nullptr;
    impl_->load_mask = mask;
    impl_->load_sequence = sequence;
}

void MipsCore::add_code_hook(std::uint32_t begin, std::uint32_t end, CodeHook hook, void* user) {
    impl_->code_hooks.push_back({begin, end, hook, user});
    impl_->drop_blocks();
}

void MipsCore::add_store_hook(StoreHook hook, void* user) { impl_->store_hooks.emplace_back(hook, user); }

void MipsCore::set_exception_hook(ExceptionHook hook, void* user) {
    impl_->exception_hook = hook;
    impl_->exception_user = user;
}

void MipsCore::set_unmapped_hook(UnmappedHook hook, void* user) {
    impl_->unmapped_hook = hook;
    impl_->unmapped_user = user;
}

void MipsCore::set_pc(std::uint32_t v) {
    ctx_.pc = v;
    ctx_.branch_pending = false;
    ctx_.slot_annulled = false;
}

std::uint32_t MipsCore::cp0(int reg, int sel) const {
    return impl_->read_cp0(static_cast<unsigned>(reg * 8 + sel) & 255u);
}

void MipsCore::set_cp0(int reg, int sel, std::uint32_t value) {
    impl_->write_cp0(static_cast<unsigned>(reg * 8 + sel) & 255u, value);
}

void MipsCore::restore(const Context& in) {
    const bool erl_changed = ((ctx_.cp0[12 * 8] ^ in.cp0[12 * 8]) & Impl::mips32_status_erl) != 0;
    ctx_ = in;
    ctx_.gpr[0] = 0;
    if (erl_changed) impl_->drop_blocks();
}

MipsCore::Result MipsCore::run(std::uint32_t begin, std::uint32_t until) {
    if (begin != ctx_.pc) set_pc(begin);
    stop_requested_ = false;
    error_.clear();
    impl_->running = true;
    Result r;
    try {
        r = impl_->run(until);
    } catch (...) {
        impl_->running = false;
        throw;
    }
    impl_->running = false;
    if (impl_->drop_pending) impl_->drop_now();
    if (r == Result::Unmapped && error_.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "unmapped access at 0x%08X", ctx_.pc);
        error_ = buf;
    }
    return r;
}

}  // namespace sim::emu
