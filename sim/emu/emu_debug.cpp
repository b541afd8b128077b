// The emulator's side of a debugger: stops, steps, breakpoints and watchpoints in the engine's
// run loop and hooks, and the registers and memory as a debugger reads and writes them.
//
// Stopping before an instruction: the code hook on every instruction (the first hook of each,
// installed when a debuggable engine is made) asks the core to stop, which it does before the
// instruction runs. The block hook has already counted the whole block, so the count goes
// back to the instructions before the stop, and the next slice starts at the stop's address.
// A stop counts as something that came from outside the code under way
// (WaitSkipper::interrupt), so no repetition of a wait that spans a stop is judged idle.
//
// CP0 registers as the image's own mfc0 and mtc0 see them (Cause, EPC): one mfc0 or mtc0
// through $k0 in the emulator's own page, run with the core stopped, $k0 and the PC put back.
#include "emu_debug.h"

#include <cstring>
#include <stdexcept>

#include "emu_core.h"

namespace sim {
namespace {

using namespace mips32;
using emu::in_own_page;
using emu::physical;

// The CP0 helpers' places in the emulator's own page, one instruction each.
constexpr std::uint32_t kHelpers = EmuEngine::kOwnPage + 0x300;
enum Helper { kReadCause, kReadEpc, kWriteEpc, kHelperCount };
constexpr std::uint32_t kHelperCode[kHelperCount] = {mfc0(kK0, 13, 0), mfc0(kK0, 14, 0), mtc0(kK0, 14, 0)};

}  // namespace

// ---- The engine's hooks ---------------------------------------------------------------------------------

void EmuEngine::Impl::prepare_debugging() {
    std::uint8_t* own = mem.at(emu::kOwnPhys, emu::kOwnSize);
    for (int i = 0; i < kHelperCount; ++i) std::memcpy(own + (kHelpers - kOwnPage) + 4 * i, &kHelperCode[i], 4);
    cpu.add_code_hook(1, 0, &Impl::on_debug_instruction, this);
}

void EmuEngine::Impl::on_debug_instruction(emu::MipsCore& cpu, std::uint32_t address, void* user) {
    auto& e = *static_cast<Impl*>(user);
    if (!e.debugger) return;
    e.apply_fix();
    if (e.debugger->instruction(address)) {
        e.core.debugger_stops();
        cpu.stop();
    }
}

// ---- EmuDebugTarget --------------------------------------------------------------------------------------

EmuDebugTarget::EmuDebugTarget(EmuEngine& engine, debug::Controller& controller)
    : e_(*engine.impl_), controller_(controller) {
    if (!e_.debuggable) throw std::logic_error("the emulator engine was not made for a debugger (EmuEngine::Debugging::On)");
    if (e_.debugger) throw std::logic_error("the emulator engine has a debugger already");
    e_.debugger = this;
    e_.waits.interrupt();
}

EmuDebugTarget::~EmuDebugTarget() {
    if (engine_alive_ && e_.debugger == this) e_.debugger = nullptr;
}

bool EmuDebugTarget::instruction(std::uint32_t a) {
    if (!attached_ || in_own_page(a)) return false;  // the entry stub and the helpers are the emulator's
    if (awaiting_return_) {
        if (a == boundary_pc_ && e_.records.depth() == return_depth_) {
            // Back from the handler: the step's instruction comes now.
            awaiting_return_ = false;
            resume_pc_ = a;
            fresh_ = true;
        } else if (!breakpoints_.empty() && breakpoints_.count(a) && !in_delay_slot(a)) {
            awaiting_return_ = false;
            stop_at_ = a;
            pending_ = debug::Stop{debug::StopKind::Breakpoint, 0, {}};
            prev_ = 0;
            return true;
        } else if (watch_hit_ && !in_delay_slot(a)) {
            awaiting_return_ = false;
            stop_at_ = a;
            pending_ = debug::Stop{debug::StopKind::Watchpoint, *watch_hit_, {}};
            watch_hit_.reset();
            prev_ = 0;
            return true;
        } else {
            prev_ = a;
            return false;
        }
    }
    const bool resumed_here = fresh_ && a == resume_pc_;
    fresh_ = false;
    std::optional<debug::StopKind> kind;
    if (!resumed_here) {
        if (stepping_) kind = debug::StopKind::Step;
        else if (watch_hit_) kind = debug::StopKind::Watchpoint;
        else if (!breakpoints_.empty() && breakpoints_.count(a)) kind = debug::StopKind::Breakpoint;
    }
    if (kind && !in_delay_slot(a)) {
        stop_at_ = a;
        pending_ = debug::Stop{*kind, watch_hit_.value_or(0), {}};
        watch_hit_.reset();
        prev_ = 0;
        return true;
    }
    prev_ = a;
    ran_ = true;
    return false;
}

bool EmuDebugTarget::in_delay_slot(std::uint32_t a) const {
    return prev_ != 0 && a == prev_ + 4 && has_delay_slot(e_.mem.fetch(prev_));
}

void EmuDebugTarget::boundary() {
    if (!attached_) {
        // Detached: a debugger that comes now stops the core where it stands.
        if (!started_ || e_.core.halted() || !controller_.attach_requested()) return;
        attached_ = true;
        halt_reported_ = false;
        pending_ = debug::Stop{debug::StopKind::Interrupt, 0, {}};
    }
    if (!started_) {
        started_ = true;
        pending_ = debug::Stop{debug::StopKind::Start, 0, {}};
    }
    if (!pending_ && !stepping_ && controller_.interrupt_requested()) pending_ = debug::Stop{debug::StopKind::Interrupt, 0, {}};
    if (!pending_) return;
    const debug::Stop stop = *pending_;
    pending_.reset();
    stepping_ = false;
    added_since_stop_.clear();
    const debug::Resume how = controller_.stopped(*this, stop);
    e_.waits.interrupt();
    resumed_ = true;
    boundary_pc_ = e_.pc();
    if (how == debug::Resume::Step || (how == debug::Resume::Continue && steps_by_breakpoint())) stepping_ = true;
    if (how == debug::Resume::Detach) {
        attached_ = false;
        breakpoints_.clear();
        watches_.clear();
        resumed_ = false;
    }
}

bool EmuDebugTarget::steps_by_breakpoint() const {
    if (added_since_stop_.empty()) return false;
    const std::uint32_t pc = e_.pc();
    const std::uint32_t w = e_.mem.fetch(pc);
    std::vector<std::uint32_t> next;
    if (has_delay_slot(w)) {
        next.push_back(pc + 8);
        std::uint32_t target = 0;
        if (fixed_target(pc, w, target)) next.push_back(target);
        if ((w >> 26) == 0) next.push_back(e_.reg(static_cast<int>((w >> 21) & 0x1F)));  // jr, jalr
    } else {
        next.push_back(pc + 4);  // for an eret too, where GDB looks for it
    }
    for (std::uint32_t a : next) {
        if (added_since_stop_.count(a)) return true;
    }
    return false;
}

void EmuDebugTarget::arm() {
    if (!resumed_) return;
    resumed_ = false;
    resume_pc_ = e_.pc();  // the entry stub when an interrupt was entered at the boundary
    fresh_ = true;
    ran_ = false;
    awaiting_return_ = stepping_ && !into_interrupts_ && in_own_page(resume_pc_);
    return_depth_ = e_.records.depth() - (awaiting_return_ ? 1 : 0);
}

void EmuDebugTarget::after_slice() {
    e_.core.debug_stop_taken();
    if (stop_at_) {
        // Back to the instructions before the stop; the rest of the block runs in a later slice.
        e_.set_pc(*stop_at_);
        if (*stop_at_ >= e_.block_pc && *stop_at_ < e_.block_end) {
            e_.executed = e_.block_count + (*stop_at_ - e_.block_pc) / 4;
        }
        stop_at_.reset();
        e_.waits.interrupt();
        return;
    }
    if (!attached_ || e_.core.halted()) return;
    // The slice ended at a block boundary after the stepped instruction, or after the store
    // a watchpoint saw: the stop is where the next slice would begin.
    if (stepping_ && ran_) pending_ = debug::Stop{debug::StopKind::Step, 0, {}};
    else if (watch_hit_) pending_ = debug::Stop{debug::StopKind::Watchpoint, *watch_hit_, {}};
    if (pending_) {
        watch_hit_.reset();
        prev_ = 0;
        e_.waits.interrupt();
    }
}

void EmuDebugTarget::core_halted(const std::string& reason) {
    if (!attached_ || halt_reported_) return;
    halt_reported_ = true;
    stepping_ = false;
    awaiting_return_ = false;
    const debug::Resume how = controller_.stopped(*this, debug::Stop{debug::StopKind::Halted, 0, reason});
    if (how == debug::Resume::Detach) attached_ = false;
}

bool EmuDebugTarget::may_skip(std::uint32_t begin, std::uint32_t end) const {
    if (!attached_) return true;
    if (stepping_) return false;
    auto it = breakpoints_.lower_bound(begin);
    return it == breakpoints_.end() || *it >= end;
}

void EmuDebugTarget::store(std::uint32_t address, int size, std::uint32_t value) {
    if (!attached_ || watches_.empty() || size <= 0 || size > 4) return;
    const std::uint32_t phys = physical(address);
    if (!emu::Memory::in_ram(phys, static_cast<std::size_t>(size))) return;
    const std::uint8_t* ram = e_.mem.at(phys, static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const std::uint32_t byte = phys + static_cast<std::uint32_t>(i);
        if (ram[i] == static_cast<std::uint8_t>(value >> (8 * i))) continue;
        for (const Watch& w : watches_) {
            if (byte >= w.phys && byte - w.phys < w.length) {
                if (!watch_hit_) watch_hit_ = address + static_cast<std::uint32_t>(i);
                return;
            }
        }
    }
}

// ---- Registers ------------------------------------------------------------------------------------------

std::uint32_t EmuDebugTarget::cp0(int helper) {
    const std::uint32_t pc = e_.pc(), k0 = e_.reg(kK0);
    const std::uint32_t at = kHelpers + 4u * static_cast<std::uint32_t>(helper);
    e_.cpu.run(at, at + 4);
    const std::uint32_t v = e_.reg(kK0);
    e_.set_reg(kK0, k0);
    e_.set_pc(pc);
    return v;
}

void EmuDebugTarget::set_cp0(int helper, std::uint32_t value) {
    const std::uint32_t pc = e_.pc(), k0 = e_.reg(kK0);
    const std::uint32_t at = kHelpers + 4u * static_cast<std::uint32_t>(helper);
    e_.set_reg(kK0, value);
    e_.cpu.run(at, at + 4);
    e_.set_reg(kK0, k0);
    e_.set_pc(pc);
}

std::optional<std::uint32_t> EmuDebugTarget::read_register(int n) {
    namespace r = debug::reg;
    if (n >= 0 && n < 32) return e_.reg(n);
    switch (n) {
    case r::kStatus: return e_.status();
    case r::kLo: return e_.cpu.lo();
    case r::kHi: return e_.cpu.hi();
    case r::kBadVAddr: return e_.exceptions.bad_vaddr();
    case r::kCause:
        // As the firmware's own read of Cause sees it: RIPL the priority being served, ExcCode
        // and BD of the last exception.
        return (cp0(kReadCause) & ~EmuEngine::Impl::kCauseModelled) | e_.cause_bits();
    case r::kPc: return e_.pc();
    case r::kEpc: return cp0(kReadEpc);
    case r::kCount: return e_.chip.core_timer.count();
    case r::kCompare: return e_.chip.core_timer.compare();
    default: return std::nullopt;
    }
}

bool EmuDebugTarget::write_register(int n, std::uint32_t value) {
    namespace r = debug::reg;
    e_.waits.interrupt();
    if (n > 0 && n < 32) {
        e_.set_reg(n, value);
        return true;
    }
    switch (n) {
    case 0: return value == 0;
    case r::kStatus: e_.set_status(value); return true;
    case r::kLo: e_.cpu.set_lo(value); return true;
    case r::kHi: e_.cpu.set_hi(value); return true;
    case r::kPc:
        e_.set_pc(value);
        prev_ = 0;
        return true;
    case r::kEpc: set_cp0(kWriteEpc, value); return true;
    case r::kCount: e_.chip.core_timer.write_count(value); return true;
    case r::kCompare: e_.chip.core_timer.write_compare(value); return true;
    default: return false;
    }
}

// ---- Memory ---------------------------------------------------------------------------------------------

bool EmuDebugTarget::read_memory(std::uint32_t address, std::size_t length, std::vector<std::uint8_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t phys = physical(address + static_cast<std::uint32_t>(i));
        if (const std::uint8_t* p = e_.mem.at(phys, 1)) {
            out.push_back(*p);
        } else if (phys - emu::kSfrPhys < emu::kSfrSize) {
            out.push_back(static_cast<std::uint8_t>(e_.chip.bus.peek(emu::kseg1(phys & ~3u)) >> (8 * (phys & 3u))));
        } else {
            return false;
        }
    }
    return true;
}

bool EmuDebugTarget::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    const std::uint32_t phys = physical(address);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (size == 0) return true;
    e_.waits.interrupt();
    e_.waits.disturb();
    if (e_.mem.at(phys, size)) {
        if (phys - emu::kOwnPhys < emu::kOwnSize) return false;  // the emulator's own code
        return e_.cpu.write_memory(phys, bytes.data(), size);  // drops code decoded from these bytes
    }
    if (phys - emu::kSfrPhys < emu::kSfrSize && (size == 1 || size == 2 || size == 4) && phys % size == 0) {
        std::uint32_t v = 0;
        for (std::uint32_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
        e_.chip.bus.write_sized(emu::kseg1(phys), v, size);
        return true;
    }
    return false;
}

// ---- Breakpoints and watchpoints ------------------------------------------------------------------------

bool EmuDebugTarget::add_breakpoint(std::uint32_t address) {
    if (address % 4 != 0 || e_.mem.at(physical(address), 4) == nullptr) return false;
    breakpoints_.insert(address);
    added_since_stop_.insert(address);
    return true;
}

bool EmuDebugTarget::remove_breakpoint(std::uint32_t address) {
    added_since_stop_.erase(address);
    return breakpoints_.erase(address) > 0;
}

bool EmuDebugTarget::add_watchpoint(std::uint32_t address, std::uint32_t length) {
    const std::uint32_t phys = physical(address);
    if (length == 0 || !emu::Memory::in_ram(phys, length)) return false;
    watches_.insert(Watch{phys, length});
    return true;
}

bool EmuDebugTarget::remove_watchpoint(std::uint32_t address, std::uint32_t length) {
    return watches_.erase(Watch{physical(address), length}) > 0;
}

Time EmuDebugTarget::now() const { return e_.cpu_time(e_.executed); }

}  // namespace sim
