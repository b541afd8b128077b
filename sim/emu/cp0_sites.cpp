// The image's CP0 sites: found in its code when it is loaded, hooked, and served when the core
// reaches them. Count and Compare go to the chip's core timer at the site's instruction time;
// a Cause read gets the running record's priority as RIPL and the last exception's ExcCode and
// BD, a BadVAddr read the last address error's address; Status writes, ei and eret end the
// slice when they let a pending request be taken; main's entry re-applies writes to globals
// made before the start-up. Runs inside MipsCore::run, as code hooks.
#include <cstring>
#include <optional>

#include "emu_core.h"

namespace sim {
namespace emu {

std::map<std::uint32_t, SiteInstruction> find_cp0_sites(const ElfImage& image) {
    using namespace mips32;
    std::map<std::uint32_t, SiteInstruction> found;
    for (const auto& range : image.code()) {
        for (std::size_t i = 0; i + 4 <= range.bytes.size(); i += 4) {
            std::uint32_t w;
            std::memcpy(&w, &range.bytes[i], 4);
            std::uint32_t address = range.address + static_cast<std::uint32_t>(i);
            int rt = static_cast<int>((w >> 16) & 0x1F);
            std::uint32_t cp0 = w & kRtMask;
            std::optional<SiteKind> kind;
            if (cp0 == mfc0(0, 9, 0)) kind = SiteKind::CountRead;
            else if (cp0 == mtc0(0, 9, 0)) kind = SiteKind::CountWrite;
            else if (cp0 == mfc0(0, 11, 0)) kind = SiteKind::CompareRead;
            else if (cp0 == mtc0(0, 11, 0)) kind = SiteKind::CompareWrite;
            else if (cp0 == mfc0(0, 13, 0)) kind = SiteKind::CauseRead;
            else if (cp0 == mfc0(0, 8, 0)) kind = SiteKind::BadVAddrRead;
            else if (cp0 == mtc0(0, 12, 0)) kind = SiteKind::StatusWrite;
            else if (cp0 == kEi) kind = SiteKind::Enable;
            else if (cp0 == mfc0(0, 12, 2)) kind = SiteKind::SrsctlRead;
            else if (cp0 == mtc0(0, 12, 2)) kind = SiteKind::SrsctlWrite;
            else if ((w & kRtRdMask) == kRdpgpr) kind = SiteKind::Rdpgpr;
            else if ((w & kRtRdMask) == kWrpgpr) kind = SiteKind::Wrpgpr;
            else if (w == kEret) kind = SiteKind::Eret;
            if (kind) found.emplace(address, SiteInstruction{*kind, rt, static_cast<int>((w >> 11) & 0x1F)});
        }
    }
    if (auto main = image.find("main")) found.emplace(main->value, SiteInstruction{SiteKind::MainEntry, 0});
    return found;
}

}  // namespace emu

using emu::SiteKind;
using namespace mips32;

void EmuEngine::Impl::hook_sites() {
    const auto found = emu::find_cp0_sites(image);
    for (const auto& [address, site] : found) {
        sites.push_back(Site{this, site.kind, site.reg, site.rd, address});
        cpu.add_code_hook(address, address, &Impl::on_site, &sites.back());
        if (emu::is_read(site.kind) && !found.count(address + 4)) cpu.add_code_hook(address + 4, address + 4, &Impl::on_fixup_point, this);
    }
}

void EmuEngine::Impl::apply_fix() {
    if (!fix.active) return;
    fix.active = false;
    if (fix.reg == 0) return;
    std::uint32_t v = fix.value;
    if (fix.cause) v = (reg(fix.reg) & ~kCauseModelled) | (v & kCauseModelled);
    set_reg(fix.reg, v);
}

void EmuEngine::Impl::on_site(emu::MipsCore&, std::uint32_t address, void* user) {
    Site& s = *static_cast<Site*>(user);
    Impl& e = *s.impl;
    if (e.core.debug_stopping()) return;  // the core stopped before this instruction; it comes again
    e.apply_fix();
    const std::uint32_t a = address;
    std::uint64_t pos = e.position_of(a);
    switch (s.kind) {
    case SiteKind::CountRead:
        s.last_position = pos;
        e.sync(pos);
        e.set_fix(Fix{true, false, s.reg, e.chip.core_timer.count()});
        e.refresh_budget();
        break;
    case SiteKind::CountWrite:
        e.waits.disturb();
        e.sync(pos);
        e.chip.core_timer.write_count(e.reg(s.reg));
        e.refresh_budget();
        break;
    case SiteKind::CompareRead: e.set_fix(Fix{true, false, s.reg, e.chip.core_timer.compare()}); break;
    case SiteKind::BadVAddrRead: e.set_fix(Fix{true, false, s.reg, e.exceptions.bad_vaddr()}); break;
    case SiteKind::CompareWrite:
        e.waits.disturb();
        e.sync(pos);
        e.chip.core_timer.write_compare(e.reg(s.reg));
        e.refresh_budget();
        break;
    case SiteKind::CauseRead:
        e.set_fix(Fix{true, true, s.reg, e.cause_bits()});
        break;
    case SiteKind::StatusWrite:
        e.waits.disturb();
        if (e.takeable(e.reg(s.reg))) e.stop_soon();
        break;
    case SiteKind::Enable:
        e.waits.disturb();
        if (e.takeable(e.status() | kStatusIe)) e.stop_soon();
        break;
    case SiteKind::SrsctlRead: e.set_fix(Fix{true, false, s.reg, e.shadow.srsctl()}); break;
    case SiteKind::SrsctlWrite: {
        // PSS is the emulator's; the core's own SRSCtl keeps PSS 0, so that its rdpgpr and
        // wrpgpr (served below) touch nothing but the current set. The register gets its
        // value back after the write.
        e.waits.disturb();
        std::uint32_t v = e.reg(s.reg);
        e.shadow.write_srsctl(v);
        e.set_reg(s.reg, v & ~kSrsctlPssMask);
        e.set_fix(Fix{true, false, s.reg, v});
        break;
    }
    case SiteKind::Rdpgpr:
        e.waits.disturb();
        // The core copies the current set's register; from the other set it is the emulator's.
        if (e.shadow.previous_is_other()) e.set_fix(Fix{true, false, s.rd, s.reg ? e.shadow.other(s.reg) : 0u});
        break;
    case SiteKind::Wrpgpr:
        e.waits.disturb();
        if (e.shadow.previous_is_other()) {
            if (s.rd) e.shadow.set_other(s.rd, e.reg(s.reg));
            e.set_fix(Fix{true, false, s.rd, e.reg(s.rd)});  // the current set's register is untouched
        }
        break;
    case SiteKind::Eret: {
        // Back to the set the interrupted code ran on (SRSCtl.CSS = PSS), before the jump.
        e.waits.interrupt();
        e.shadow.leave(e.cpu);
        e.leave_handler(pos, a);
        e.budget_end = std::min(e.budget_end, e.count_at(e.chip.sched.next_time()));
        std::uint32_t st = e.status();
        st &= (st & kStatusErl) ? ~kStatusErl : ~kStatusExl;
        if (e.takeable(st)) e.stop_soon();
        break;
    }
    case SiteKind::MainEntry:
        if (!e.main_at) {
            e.waits.disturb();
            e.main_at = e.cpu_time(pos);
            for (const auto& w : e.writes_before_main) std::copy(w.bytes.begin(), w.bytes.end(), e.mem.at(w.phys, w.bytes.size()));
            e.writes_before_main.clear();
        }
        break;
    }
}

void EmuEngine::Impl::on_fixup_point(emu::MipsCore&, std::uint32_t, void* user) {
    static_cast<Impl*>(user)->apply_fix();
}

}  // namespace sim
