// Emulator front-end of the virtual chip, on the emulator's own MIPS32r2 core (MipsCore,
// mips_core.h): the engine's construction, the run loop in time slices, SFR accesses, and the
// Engine interface.
//
// Time: the core runs in slices between looks at the interrupt controller. A block hook
// counts instructions (one system clock each) and ends a slice at a block boundary when its
// budget is spent; the budget ends at the chip's next event, at the run's end time, and at
// once when an SFR access or an interrupt-enabling instruction lets a request be taken.
// Within a block, an SFR access finds its own instruction by decoding the block, so the chip
// sees it at its exact instruction time. A slice never ends between a branch and its delay
// slot (a run that starts at the slot would not take the branch), and the next slice resumes
// at the block the hook kept from running. What the core is doing (running, on its way to an
// interrupt's vector slot, stopped by the budget or a debugger, halted) is one CoreState
// (core_state.h).
//
// CP0 (cp0_sites.cpp): the core reads Count as 0 and ignores writes to it, and leaves
// Cause.RIPL to the front-end. The image's mfc0/mtc0 sites for Count, Compare and Cause are
// found when it is loaded and hooked: a read's result register is corrected before the next
// instruction runs.
//
// Interrupts (interrupt_entry.cpp): the core takes no interrupt itself, so at a slice
// boundary the emulator enters one: $k0 = the interrupted PC, $k1 = the vector the
// chip's interrupt controller names, Status.EXL = 1, and the core continues at a stub in the
// emulator's own page that writes EPC and jumps to EBase + 0x200 + vector x spacing, reading
// EBase, IntCtl.VS and Cause.IV from the core. The handler's prologue reads Cause.RIPL through
// its hooked mfc0; every eret is hooked to end the running record.
//
// Memory (memory_map.cpp, image_loader.cpp): flash, boot flash and RAM are byte arrays the
// core runs from, programmed from the image's segments; the SFR window calls the chip's bus,
// and after every read the engine asks the chip whether the firmware requested a software
// reset. The chip's DMA controller writes RAM through the core (MipsCore::write_memory at the
// physical address), as the engine's memory port.
//
// Exceptions and resets (exceptions.cpp): an exception the core raises, and an access where
// nothing answers (a bus error), go through the image's general exception vector; a software
// reset restarts the chip and the core at the reset vector.
//
// Debugging (emu_debug.cpp): an engine made with Debugging::On has a code hook on every
// instruction, first of all hooks; at each slice boundary a debugger reports a stop that is due
// and waits for its controller (time stands still meanwhile), before an interrupt is entered.
//
// Speed: most of what the firmware executes is waiting: its main loop finding nothing to do,
// polls of a status register, busy delays on the core timer. Repetitions of such a loop that
// can change nothing before the next chip event or time-out are counted without being run
// (wait_skip.cpp), which leaves every access, interrupt and time as it was; what runs, runs
// on the core's decoded blocks (bench/bench_emulator prints its rate).
#include "emu_engine.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

#include "emu_core.h"
#include "emu_debug.h"
#include "image_loader.h"
#include "interrupt_entry.h"
#include "util/symbols.h"

namespace sim {

using namespace mips32;
using emu::hex32;
using emu::in_own_page;
using emu::kseg1;
using emu::kSfrPhys;
using emu::physical;

EmuEngine::Impl::Impl(EmuEngine& o, Chip& c, const std::string& path, bool debug)
    : owner(o), chip(c), image(ElfImage::load(path)), debuggable(debug) {
    emu::program_image(image, mem, path);
    emu::install_own_page(mem);
    // The configuration words, the last four words of boot flash: the chip's clocks and
    // debugger pins, and DEVCFG3.FSRSSEL (bits 18:16), the priority that gets shadow set 1.
    if (const std::uint8_t* words = mem.at(emu::kBootPhys + emu::kBootSize - 16, 16)) {
        ConfigurationWords w;
        std::memcpy(&w.devcfg3, words, 4);
        std::memcpy(&w.devcfg2, words + 4, 4);
        std::memcpy(&w.devcfg1, words + 8, 4);
        std::memcpy(&w.devcfg0, words + 12, 4);
        shadow.set_shadow_priority(static_cast<int>((w.devcfg3 >> 16) & 7u));
        try {
            chip.configure(w);
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(path + ": " + e.what());
        }
    }

    mem.map_into(cpu, &Impl::on_sfr_read, &Impl::on_sfr_write, this);
    cpu.add_block_hook(&Impl::on_block, this);
    cpu.set_exception_hook(&Impl::on_exception, this);
    cpu.set_unmapped_hook(&Impl::on_unmapped, this);
    if (debuggable) prepare_debugging();
    hook_sites();
    std::map<std::uint32_t, const std::uint64_t*> count_reads;
    for (const Site& s : sites) {
        if (s.kind == emu::SiteKind::CountRead) count_reads[s.address] = &s.last_position;
    }
    waits.install(count_reads);
    waits.attach_logs(acct);
    cpu.set_block_counter(&acct, &Impl::heard_block, this);
    // A debugger's watchpoints hear every store (the hook runs before the store takes effect);
    // the wait skipper learns from the core's block counter which stores changed RAM.
    if (debuggable) cpu.add_store_hook(&Impl::on_store, this);
    // Power-up: the core fetches from the reset vector with Status.BEV = Status.ERL = 1.
    set_status(kStatusBev | kStatusErl);
    set_pc(kResetVector);
    origin_time = chip.now();
    chip.dma.set_memory(&dma_memory);
}

EmuEngine::Impl::~Impl() {
    if (chip.dma.memory() == &dma_memory) chip.dma.set_memory(nullptr);
    if (debugger) debugger->engine_destroyed();
}

// The instruction of the current block that made an SFR access to `phys`: the first load or
// store from the block's cursor on whose effective address, from the registers as they are
// now, is that register. Registers are up to date at the access; an earlier instruction
// whose base register has changed since could match instead, a few instructions early.
std::uint64_t EmuEngine::Impl::access_position(std::uint32_t phys, bool write) {
    std::uint32_t count = (block_end - block_pc) / 4;
    for (std::uint32_t i = block_cursor; i < count; ++i) {
        std::uint32_t w = mem.fetch(block_pc + 4 * i);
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

bool EmuEngine::Impl::heard_block(std::uint32_t address, void* user) {
    return in_own_page(address) || static_cast<Impl*>(user)->waits.is_head(address);
}

void EmuEngine::Impl::on_block(emu::MipsCore& cpu, std::uint32_t address, std::uint32_t size, void* user) {
    auto& e = *static_cast<Impl*>(user);
    e.apply_fix();
    const std::uint32_t a = address;
    if (in_own_page(a)) {
        e.update_hearing();
        return;  // the entry stub is the emulator's, not the image's: no time
    }
    if (e.executed >= e.budget_end && !e.continues_split_branch(a)) {
        cpu.stop();  // the block does not run; the next slice starts with it
        e.core.budget_spent(a);
        e.update_hearing();
        return;
    }
    if (e.core.awaiting_slot()) e.slot_reached(a);
    e.update_hearing();
    const std::uint64_t before = e.executed;
    e.block_pc = a;
    e.block_end = a + size;
    e.block_count = before;
    e.block_cursor = 0;
    e.executed = before + size / 4;
    // (Most blocks skip nothing: no second write to the counts just written.)
    if (const std::uint64_t skipped = e.waits.block_started(a, size, before)) {
        e.executed += skipped;
        e.block_count += skipped;
    }
}

void EmuEngine::Impl::on_store(emu::MipsCore&, std::uint32_t address, int size, std::uint32_t value, void* user) {
    auto& e = *static_cast<Impl*>(user);
    if (e.debugger) e.debugger->store(address, size, value);
}

std::uint32_t EmuEngine::Impl::on_sfr_read(emu::MipsCore&, std::uint32_t offset, unsigned size, void* user) {
    auto& e = *static_cast<Impl*>(user);
    std::uint32_t phys = kSfrPhys + offset;
    e.waits.sfr_accessed();
    e.sync(e.access_position(phys, false));
    Bus& bus = e.chip.bus;
    const std::uint32_t reg = kseg1(phys) & ~3u;
    const std::uint32_t before = bus.peek(reg);
    const std::size_t faults = e.chip.faults.all().size();
    const std::uint64_t unmapped = bus.unmapped_accesses();
    std::uint32_t value = bus.read_sized(kseg1(phys), size);
    // A wait may only read what stays as it is until the chip's next event and what the read
    // itself leaves as it was (a receive buffer's read takes a byte from it; an access the
    // chip does not model is reported each time).
    if (bus.read_takes_data(reg) || bus.moves_between_events(reg) || bus.peek(reg) != before ||
        e.chip.faults.all().size() != faults || bus.unmapped_accesses() != unmapped) {
        e.waits.disturb();
    }
    if (e.chip.software_reset.requested() && e.exceptions.request_reset()) e.stop_soon();  // at the slice's end
    e.refresh_budget();
    return value;
}

void EmuEngine::Impl::on_sfr_write(emu::MipsCore&, std::uint32_t offset, unsigned size, std::uint32_t value, void* user) {
    auto& e = *static_cast<Impl*>(user);
    std::uint32_t phys = kSfrPhys + offset;
    const std::uint32_t v = value;
    e.waits.sfr_accessed();
    e.sync(e.access_position(phys, true));
    Bus& bus = e.chip.bus;
    const std::uint64_t changes = bus.changes();
    const std::size_t faults = e.chip.faults.all().size();
    const std::uint64_t unmapped = bus.unmapped_accesses();
    bus.write_sized(kseg1(phys), v, size);
    // A write that changed nothing in the chip (a flag cleared that was clear, a pin set that
    // was set) may be part of a wait; Bus::write_observer, a test hook, does not hear the
    // skipped repetitions of such a write.
    if (bus.changes() != changes || e.chip.faults.all().size() != faults || bus.unmapped_accesses() != unmapped) {
        e.waits.disturb();
    }
    e.refresh_budget();
}

bool EmuEngine::Impl::DmaMemory::write(std::uint32_t phys, std::uint8_t byte) {
    if (!emu::Memory::in_ram(phys, 1)) return false;
    if (!impl.cpu.write_memory(phys, &byte, 1)) return false;
    impl.waits.dma_written(phys);
    return true;
}

std::optional<std::uint8_t> EmuEngine::Impl::DmaMemory::read(std::uint32_t phys) {
    if (!emu::Memory::in_ram(phys, 1)) return std::nullopt;
    return *impl.mem.at(phys, 1);
}

bool EmuEngine::Impl::run(Time until, std::uint32_t stop_address) {
    run_limit = until;
    while (!core.halted()) {
        if (chip.now() > cpu_time(executed)) {
            origin_time = chip.now();  // time went on without the core (never while it runs)
            origin_count = executed;
            waits.interrupt();
        }
        sync(executed);
        if (pc() == stop_address) return true;
        if (cpu_time(executed) >= until) return false;
        if (debugger) debugger->boundary();
        if (core.halted()) break;
        enter_interrupt_if_due();
        if (debugger) debugger->arm();
        budget_end = std::min({executed + kMaxSliceInstructions, count_at(until), count_at(chip.sched.next_time())});
        if (budget_end <= executed) budget_end = executed + 1;
        const emu::MipsCore::Result result = cpu.run(pc(), stop_address);
        // The block the block hook kept from running is where the core is.
        if (auto kept = core.take_budget_stop()) set_pc(*kept);
        if (debugger) debugger->after_slice();
        apply_fix();
        if (auto x = exceptions.take()) {
            take_exception(*x);
        } else if (result != emu::MipsCore::Result::Stopped) {
            halt("CPU: " + cpu.last_error() + " in the block at " + hex32(block_pc));
        }
        if (exceptions.reset_pending() && !core.halted()) restart();
    }
    sync(executed);
    if (debugger) debugger->core_halted(core.halt_reason());
    return false;
}

void EmuEngine::Impl::run_to_main() {
    const Time limit = chip.now() + kSecond;
    while (!main_at && !core.halted() && chip.now() < limit) {
        if (run(chip.now() + kMillisecond, kNeverReached)) halt("the core reached the emulator's own page");
    }
}

// ---- EmuEngine ------------------------------------------------------------------------------------------

EmuEngine::EmuEngine(Chip& chip, const std::string& image_path, Debugging debugging)
    : impl_(std::make_unique<Impl>(*this, chip, image_path, debugging == Debugging::On)) {}

EmuEngine::~EmuEngine() = default;

void EmuEngine::run_until(Time until) {
    Impl& e = *impl_;
    if (until <= e.chip.now()) return;
    e.waits.interrupt();  // the world may have acted since the last run
    if (!e.core.halted() && e.run(until, kNeverReached)) e.halt("the core reached the emulator's own page");
    if (e.core.halted() && e.chip.now() < until) e.chip.advance_to(until);
}

int EmuEngine::running_priority() const { return impl_->records.priority(); }
bool EmuEngine::halted() const { return impl_->core.halted(); }
std::string EmuEngine::halt_reason() const { return impl_->core.halt_reason(); }

bool EmuEngine::read_global(const std::string& symbol, void* out, std::size_t size) {
    auto sym = impl_->image.find(symbol);
    if (!sym || sym->function || size > sym->size) return false;
    const std::uint8_t* p = impl_->mem.at(physical(sym->value), size);
    if (!p) return false;
    std::memcpy(out, p, size);
    return true;
}

bool EmuEngine::write_global(const std::string& symbol, const void* in, std::size_t size) {
    Impl& e = *impl_;
    auto sym = e.image.find(symbol);
    if (!sym || sym->function || size > sym->size) return false;
    std::uint32_t phys = physical(sym->value);
    if (!emu::Memory::in_ram(phys, size)) return false;  // only RAM is writable
    std::uint8_t* p = e.mem.at(phys, size);
    std::memcpy(p, in, size);
    e.waits.interrupt();
    if (!e.main_at) {
        const auto* bytes = static_cast<const std::uint8_t*>(in);
        e.writes_before_main.push_back(Impl::PendingWrite{phys, std::vector<std::uint8_t>(bytes, bytes + size)});
    }
    return true;
}

bool EmuEngine::call(const std::string& symbol) { return call_until(symbol, kNever); }

bool EmuEngine::call_until(const std::string& symbol, Time deadline) {
    Impl& e = *impl_;
    auto sym = e.image.find(symbol);
    if (!sym || !sym->function) sym = e.image.find(util::mangled_void_function(symbol));
    if (!sym || !sym->function || e.core.halted()) return false;
    e.run_to_main();
    if (e.core.halted()) return false;
    // The function runs as main-program code below the paused program's stack (clear of the
    // argument area its own callee may write), returning to an address the image never uses.
    e.cpu.save(e.saved);
    std::vector<emu::HandlerRecords::Running> paused = e.records.pause();
    e.set_status(e.status() & ~(kStatusExl | kStatusErl | kIplMask));
    e.set_reg(kSp, (e.reg(kSp) - 64) & ~7u);
    e.set_reg(kRa, kCallReturn);
    e.set_pc(sym->value);
    e.waits.interrupt();
    bool returned = e.run(std::min(e.chip.now() + kCallLimit, deadline), kCallReturn);
    e.cpu.restore(e.saved);
    e.records.resume(std::move(paused));
    e.waits.interrupt();
    return returned;
}

std::optional<InstructionProfile> EmuEngine::instruction_profile() const {
    const Impl& e = *impl_;
    return e.records.profile(e.executed, [&e](std::uint32_t slot) { return e.vector_name(slot); });
}

std::uint64_t EmuEngine::instructions() const { return impl_->executed; }
void EmuEngine::set_stop_on_exception(bool on) { impl_->exceptions.set_stops(on); }
void EmuEngine::set_wait_skipping(bool on) { impl_->waits.set_enabled(on); }
bool EmuEngine::wait_skipping() const { return impl_->waits.enabled(); }
std::uint64_t EmuEngine::skipped_instructions() const { return impl_->waits.skipped(); }
std::uint64_t EmuEngine::wait_skips() const { return impl_->waits.skips(); }
std::optional<Time> EmuEngine::main_reached_at() const { return impl_->main_at; }

}  // namespace sim
