// Interrupt entry and return on the emulated core, between instructions: the entry stub in the
// emulator's own page, taking the request the chip's interrupt controller names (its vector
// and priority), the handler records that eret ends (HandlerRecords: nesting, per-handler
// instruction counts), the handler events of the Engine's test hook, and the handlers' names
// behind their slots. Entry runs at a slice boundary; return inside MipsCore::run, from the
// eret's hook.
#include "interrupt_entry.h"

#include <cstring>
#include <iterator>

#include "emu_core.h"

namespace sim {
namespace emu {
namespace {

using namespace mips32;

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

// Exception entry stubs, at EmuEngine::kExceptionStub and kBootExceptionStub. In: $k0 = EPC,
// Status.EXL = 1; the first instruction is skipped when EPC keeps its value. $k0 is the
// exception code's to use, as on the core (no code may rely on it across an exception).
constexpr std::uint32_t kExceptionStub[] = {
    mtc0(kK0, 14, 0),                       // 0: EPC
    mfc0(kK0, 15, 1),                       // 1: EBase
    ins(kK0, 0, 0, 12),                     // 2: exception base, bits 31:12
    addiu(kK0, kK0, kGeneralExceptionOffset),  // 3
    jr(kK0),                                // 4
    kNop,                                   // 5
};
constexpr std::uint32_t kBootExceptionStub[] = {
    mtc0(kK0, 14, 0),                                        // 0: EPC
    lui(kK0, kBootstrapExceptionVector >> 16),               // 1
    addiu(kK0, kK0, kBootstrapExceptionVector & 0xFFFFu),    // 2
    jr(kK0),                                                 // 3
    kNop,                                                    // 4
};

void place(std::uint8_t* own, std::uint32_t at, const std::uint32_t* code, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&own[at - EmuEngine::kOwnPage + 4 * i], &code[i], 4);
}

}  // namespace

void install_own_page(Memory& memory) {
    std::uint8_t* own = memory.at(kOwnPhys, kOwnSize);
    place(own, EmuEngine::kEntryStub, kStub, std::size(kStub));
    place(own, EmuEngine::kExceptionStub, kExceptionStub, std::size(kExceptionStub));
    place(own, EmuEngine::kBootExceptionStub, kBootExceptionStub, std::size(kBootExceptionStub));
    // The call() return address and the never-reached end address hold a jump to themselves.
    const std::uint32_t self_loop = beq(0, 0, -1);
    std::memcpy(&own[EmuEngine::kCallReturn - EmuEngine::kOwnPage], &self_loop, 4);
    std::memcpy(&own[EmuEngine::kNeverReached - EmuEngine::kOwnPage], &self_loop, 4);
}

std::optional<HandlerRecords::Running> HandlerRecords::returned(std::uint64_t eret_position) {
    if (running_.empty()) return std::nullopt;
    Running r = running_.back();
    running_.pop_back();
    if (r.vector < 0) return std::nullopt;  // an exception handler's eret: no interrupt handler returned
    std::uint64_t inclusive = eret_position + 1 - r.start;
    std::uint64_t own_count = inclusive - r.nested;
    HandlerProfile& p = handlers_[r.vector];
    p.instructions_min = p.runs ? std::min(p.instructions_min, own_count) : own_count;
    p.instructions_max = std::max(p.instructions_max, own_count);
    ++p.runs;
    p.instructions.push_back(own_count);
    if (running_.empty()) {
        handler_instructions_ += inclusive;
    } else {
        running_.back().nested += inclusive;
    }
    return r;
}

InstructionProfile HandlerRecords::profile(std::uint64_t executed,
                                           const std::function<std::string(std::uint32_t)>& name_of) const {
    InstructionProfile p;
    p.handlers = handlers_;
    for (auto& [vector, h] : p.handlers) {
        auto slot = slots_.find(vector);
        if (slot != slots_.end()) h.name = name_of(slot->second);
    }
    p.total = executed;
    std::uint64_t open = running_.empty() ? 0 : executed - running_.front().start;
    p.main = executed - handler_instructions_ - open;
    return p;
}

}  // namespace emu

using namespace mips32;

void EmuEngine::Impl::enter_interrupt_if_due() {
    std::uint32_t st = status();
    if (!takeable(st)) return;
    auto request = chip.intc.request(status_ipl(st));
    int vector = request->vector;
    // SRSCtl.PSS = CSS; the set of this priority becomes current, and the stub's $k0/$k1 are
    // that set's.
    shadow.enter(cpu, shadow.set_for(request->priority, chip.intc.multi_vector()));
    set_reg(kK0, pc());
    set_reg(kK1, static_cast<std::uint32_t>(vector));
    set_status(st | kStatusExl);
    set_pc(kEntryStub);
    exceptions.interrupt_taken();
    waits.interrupt();
    records.interrupt_entered(vector, request->priority, executed);
    core.interrupt_entered();
    acct.hear_next = true;  // the block hook notes the slot
}

void EmuEngine::Impl::slot_reached(std::uint32_t address) {
    core.slot_reached();
    const emu::HandlerRecords::Running& r = records.slot_reached(address);
    if (owner.handler_observer) {
        owner.handler_observer(HandlerEvent{cpu_time(executed), r.vector, r.priority, true, address, shadow.current()});
    }
}

void EmuEngine::Impl::leave_handler(std::uint64_t eret_position, std::uint32_t eret_address) {
    const auto r = records.returned(eret_position);
    if (!r) return;
    sync(eret_position + 1);
    if (owner.handler_observer) owner.handler_observer(HandlerEvent{cpu_time(eret_position + 1), r->vector, r->priority, false, eret_address});
}

// Name of the handler behind a vector slot: the slot jumps to an entry sequence, whose first
// jal calls the handler.
std::string EmuEngine::Impl::vector_name(std::uint32_t slot) const {
    std::uint32_t w = mem.fetch(slot);
    if ((w >> 26) != 2) return {};
    std::uint32_t target = ((slot + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
    for (std::uint32_t i = 0; i < 64; ++i) {
        std::uint32_t pc_i = target + 4 * i;
        std::uint32_t x = mem.fetch(pc_i);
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

}  // namespace sim
