// Exceptions and resets on the emulated core. The core reports an exception (or an access
// to an address nothing answers) to a hook and runs no exception entry of its own; the
// emulator finds the instruction in the block under way,
// stops the slice, and at the slice's end does what the core does: Cause.ExcCode and BD,
// EPC (unless Status.EXL was already 1), BadVAddr for an address error, Status.EXL = 1, and on
// to EBase + 0x180 (0xBFC00380 while Status.BEV = 1), the image's general exception vector.
// The image's software reset, requested by its read of RSWRST, restarts the chip and the core
// at the reset vector once the slice has ended. Both are reported to the world (CoreEvent).
#include <cstdio>

#include "emu_core.h"

namespace sim {
namespace {

using namespace mips32;

const char* exception_name(std::uint32_t code) {
    switch (code) {
    case kExcAddressLoad: return "address error on load or fetch (AdEL)";
    case kExcAddressStore: return "address error on store (AdES)";
    case kExcBusFetch: return "bus error on instruction fetch (IBE)";
    case kExcBusData: return "bus error on data access (DBE)";
    case kExcSyscall: return "syscall (Sys)";
    case kExcBreak: return "break (Bp)";
    case kExcReserved: return "reserved instruction (RI)";
    case kExcCoprocessor: return "coprocessor unusable (CpU)";
    case kExcOverflow: return "integer overflow (Ov)";
    case kExcTrap: return "trap (Tr)";
    default: return "exception";
    }
}

}  // namespace

using emu::hex32;
using emu::physical;

void EmuEngine::Impl::on_exception(emu::MipsCore& cpu, std::uint32_t code, void* user) {
    auto& e = *static_cast<Impl*>(user);
    if (code == emu::MipsCore::kDebugBreakpoint) {
        // sdbbp: a debug exception, which this core has no debug mode for.
        e.halt("CPU exception " + std::to_string(code) + " in the block at " + hex32(e.block_pc));
        cpu.stop();
        return;
    }
    e.raise_exception(code, std::nullopt);
}

void EmuEngine::Impl::on_unmapped(emu::MipsCore&, emu::MipsCore::Access access, std::uint32_t address, int, void* user) {
    // Nothing answers at this address: a bus error, on the fetch or on the data access.
    auto& e = *static_cast<Impl*>(user);
    const bool fetch = access == emu::MipsCore::Access::Fetch;
    e.raise_exception(fetch ? kExcBusFetch : kExcBusData, address);
}

void EmuEngine::Impl::raise_exception(std::uint32_t code, std::optional<std::uint32_t> bus_address) {
    if (exceptions.pending() || core.halted()) return;
    exceptions.raise(locate_exception(code, bus_address));
    cpu.stop();
}

// The instruction of the block under way that raised the exception: the instructions before it
// have run (registers as they are now), the rest of the block has not.
EmuEngine::Impl::Exception EmuEngine::Impl::locate_exception(std::uint32_t code,
                                                             std::optional<std::uint32_t> bus_address) const {
    const std::uint32_t count = (block_end - block_pc) / 4;
    auto word = [&](std::uint32_t i) { return mem.fetch(block_pc + 4 * i); };
    auto value = [&](int r) { return r ? reg(r) : 0u; };
    auto rs = [](std::uint32_t w) { return static_cast<int>((w >> 21) & 0x1F); };
    auto rt = [](std::uint32_t w) { return static_cast<int>((w >> 16) & 0x1F); };
    auto address_of = [&](std::uint32_t w) {
        return value(rs(w)) + static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF));
    };
    auto at = [&](std::uint32_t i) {
        Exception x{code, block_pc + 4 * i, false, std::nullopt};
        x.position = block_count + i;
        if (i > 0 && has_delay_slot(word(i - 1))) {
            x.pc -= 4;
            x.delay_slot = true;
        }
        return x;
    };
    auto find = [&](auto&& matches) -> std::optional<std::uint32_t> {
        for (std::uint32_t i = block_cursor; i < count; ++i) {
            if (matches(word(i))) return i;
        }
        return std::nullopt;
    };
    std::optional<std::uint32_t> i;
    switch (code) {
    case kExcAddressLoad:
    case kExcAddressStore: {
        const bool store = code == kExcAddressStore;
        i = find([&](std::uint32_t w) { return is_access(w, store) && address_of(w) % access_alignment(w) != 0; });
        if (i) {
            Exception x = at(*i);
            x.bad_address = address_of(word(*i));
            return x;
        }
        // No such access: the fetch after the block's jump, from where it jumped to.
        std::uint32_t target = block_end;
        for (std::uint32_t k = 0; k < count; ++k) {
            std::uint32_t w = word(k);
            if (!has_delay_slot(w)) continue;
            if (!fixed_target(block_pc + 4 * k, w, target)) target = value(rs(w));
        }
        Exception x{code, target, false, std::nullopt};
        x.bad_address = target;
        x.position = block_count + count;
        return x;
    }
    case kExcBusData:
        i = find([&](std::uint32_t w) {
            return (is_access(w, false) || is_access(w, true)) && (physical(address_of(w)) & ~3u) == (physical(*bus_address) & ~3u);
        });
        break;
    case kExcBusFetch: {
        Exception x{code, *bus_address, false, std::nullopt};
        x.position = block_count + count;
        return x;
    }
    case kExcTrap:
        i = find([&](std::uint32_t w) { return is_trap(w) && traps(w, value(rs(w)), value(rt(w))); });
        break;
    case kExcOverflow:
        i = find([&](std::uint32_t w) { return is_trapping_arithmetic(w) && overflows(w, value(rs(w)), value(rt(w))); });
        break;
    default:
        // Break, syscall, a reserved or coprocessor instruction: raised as the block was
        // translated, which ends the block there.
        break;
    }
    return at(i ? *i : count - 1);
}

void EmuEngine::Impl::take_exception(const Exception& x) {
    // The instructions before it retired; the one that raised it took its clock.
    executed = x.position + 1;
    sync(executed);
    char where[96];
    std::snprintf(where, sizeof where, ", EPC 0x%08X%s", static_cast<unsigned>(x.pc), x.delay_slot ? " (branch delay slot)" : "");
    std::string text = std::string(exception_name(x.code)) + where;
    if (x.bad_address) text += ", bad address " + hex32(*x.bad_address);
    if (exceptions.stops()) {
        set_pc(x.pc);  // where a debugger looks: the instruction that raised it
        halt("CPU exception " + std::to_string(x.code) + ": " + text);
        return;
    }
    report(CoreEvent::Kind::Exception, "exception: " + text);
    waits.disturb();
    waits.interrupt();
    const std::uint32_t st = status();
    exceptions.exception_taken(x);
    const bool keep_epc = (st & kStatusExl) != 0;
    set_reg(kK0, x.pc);
    set_status(st | kStatusExl);
    set_pc(((st & kStatusBev) ? kBootExceptionStub : kExceptionStub) + (keep_epc ? 4u : 0u));
    records.exception_entered(executed);
}

void EmuEngine::Impl::restart() {
    exceptions.reset_done();
    chip.reset();
    // The core as at power-up: Status.BEV = ERL = 1, register set 0, at the reset vector. The
    // CP0 registers the start-up writes (EBase, IntCtl, Cause.IV, Config) keep their values
    // until it writes them again; general registers and RAM keep theirs.
    shadow.reset(cpu);
    records.clear();
    core.restart();
    fix = Fix{};
    set_status(kStatusBev | kStatusErl);
    set_pc(kResetVector);
    waits.forget_arrivals();
    waits.disturb();
    waits.interrupt();
    report(CoreEvent::Kind::Reset, "software reset: the chip restarts at " + hex32(kResetVector));
}

}  // namespace sim
