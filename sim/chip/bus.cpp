// Address decoder of the SFR window, and the words of a fault report.
#include "bus.h"

#include <cstdio>
#include <stdexcept>

namespace sim {
namespace {
// What `bits` written through `op` make of a register whose written value is `old`: the one
// place the SET/CLR/INV companions are applied.
std::uint32_t apply_write(WriteOp op, std::uint32_t old, std::uint32_t bits) {
    // With old 0b1100 and bits 0b0110, Clr gives 0b1000, Set 0b1110 and Inv 0b1010.
    switch (op) {
    case WriteOp::Write: return bits;
    case WriteOp::Clr: return old & ~bits;
    case WriteOp::Set: return old | bits;
    case WriteOp::Inv: return old ^ bits;
    }
    return old;
}
}  // namespace

// The first case that fits wins: a detail text replaces the usual wording, then bits that are not
// 0 mean a write to unmodelled bits, and what is left is an unmapped address or a register the
// model lacks.
std::string describe(const ChipFault& f) {
    char address[16];
    std::snprintf(address, sizeof address, "0x%08X", static_cast<unsigned>(f.address));
    if (!f.detail.empty()) return f.detail + " (" + (f.write ? "after the write to " : "at ") + address + ")";
    if (f.bits != 0) {
        char bits[16];
        std::snprintf(bits, sizeof bits, "0x%08X", static_cast<unsigned>(f.bits));
        return std::string("write of bits ") + bits + " the " + f.what + " model does not have to the register at " +
               address;
    }
    std::string where = f.what == "unmapped" ? "an unmapped address" : "a register the " + f.what + " model does not have";
    return std::string(f.write ? "write to " : "read of ") + where + " at " + address;
}

// All checks come before the first change, so a call that throws leaves the map as it was. A model
// spread over several blocks is mapped once for each, with the same origin.
void Bus::map_registers(regmap::Block block, const regmap::Register* registers, std::size_t count, Peripheral& model,
                        const char* name, std::uint32_t origin) {
    const std::uint32_t base = regmap::physical(block.base), size = block.span;
    origin = regmap::physical(origin);
    // Ranges already mapped never overlap, so only the nearest one at or above the base and the
    // one just below it can collide with the new block.
    auto next = ranges_.lower_bound(base);
    if (next != ranges_.end() && next->first < base + size) throw std::logic_error("overlapping SFR ranges");
    if (next != ranges_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size > base) throw std::logic_error("overlapping SFR ranges");
    }
    // Slots are found by dividing by the stride, and models get the distance from origin, which
    // must not go below 0.
    if (base % regmap::kRegisterStride != 0 || size % regmap::kRegisterStride != 0 ||
        origin % regmap::kRegisterStride != 0 || origin > base) {
        throw std::logic_error("SFR block not aligned to its registers");
    }
    Range range{base, size, origin, &model, name, std::vector<Slot>(size / regmap::kRegisterStride)};
    for (std::size_t i = 0; i < count; ++i) {
        const regmap::Register& r = registers[i];
        const std::uint32_t phys = origin + r.offset;
        // The subtraction is unsigned: a register below the base wraps to a huge number and is
        // skipped by the same test as one past the end.
        if (phys - base >= size) continue;  // a register of the model's other block
        range.slots[(phys - base) / regmap::kRegisterStride] = Slot{true, r.companions, r.modelled, r.unmodelled};
    }
    // Elements of a std::map stay where they are when others are added, so the pointers kept in
    // granules_ and cached_ remain valid.
    const Range* placed = &ranges_.emplace(base, std::move(range)).first->second;
    cached_ = nullptr;
    if (regmap::in_sfr_window(base) && regmap::in_sfr_window(base + size - 1)) {
        // A granule that more than one range shares is left to the map.
        static const Range shared{};
        // Granules are 512 bytes: a block at window offset 0x3F0 with size 0x20 touches granules 1
        // and 2.
        for (std::uint32_t g = (base - regmap::kSfrWindow.base) >> kGranuleBits;
             g <= (base + size - 1 - regmap::kSfrWindow.base) >> kGranuleBits; ++g) {
            // The shared range has size 0, so the bounds test in find() fails for it and the
            // lookup goes on to the map.
            granules_[g] = granules_[g] == nullptr ? placed : &shared;
        }
    }
    // The model gets the log set at this moment, so set_fault_log() has to be called before
    // mapping for the models to report too.
    model.set_fault_log(faults_, name, origin);
}

// Tries the range of the last access, then the granule table, then the ordered map; null means
// that nothing is mapped at the address.
const Bus::Range* Bus::find(std::uint32_t phys) {
    if (cached_ && phys - cached_->base < cached_->size) return cached_;
    const std::uint32_t in_window = phys - regmap::kSfrWindow.base;
    if (in_window < regmap::kSfrWindow.size) {
        const Range* r = granules_[in_window >> kGranuleBits];
        if (r && phys - r->base < r->size) {
            cached_ = r;
            return r;
        }
    }
    auto it = ranges_.upper_bound(phys);
    // The only candidate is the last range starting at or below the address; if the first range
    // already starts above it, there is none.
    if (it == ranges_.begin()) return nullptr;
    --it;
    if (phys >= it->first + it->second.size) return nullptr;
    cached_ = &it->second;
    return cached_;
}

void Bus::report(std::uint32_t phys, bool write, const Range& range, std::uint32_t bits) {
    if (faults_) faults_->report(phys, write, range.name, bits);
}

bool Bus::moves_between_events(std::uint32_t addr) {
    std::uint32_t phys = regmap::physical(addr) & ~3u;
    const Range* range = find(phys);
    // The low four bits are dropped, so a companion address answers for its register.
    return range && range->model->moves_between_events((phys - range->origin) & ~0xFu);
}

bool Bus::read_takes_data(std::uint32_t addr) {
    std::uint32_t phys = regmap::physical(addr) & ~3u;
    const Range* range = find(phys);
    if (!range || (phys & 0xCu) != 0 || !range->slot(phys).is_register) return false;
    return range->model->read_takes_data(phys - range->origin);
}

std::uint32_t Bus::read(std::uint32_t addr) {
    std::uint32_t phys = regmap::physical(addr) & ~3u;
    const Range* range = find(phys);
    if (!range) {
        ++unmapped_;
        if (faults_) faults_->report(phys, false, "unmapped");
        return 0;
    }
    const Slot& slot = range->slot(phys);
    // This has to precede the next test, which would report the companion as a fault.
    if (slot.is_register && slot.companions && (phys & 0xCu) != 0) return 0;  // companions read as 0
    if (!slot.is_register || !slot.modelled || (phys & 0xCu) != 0) {
        report(phys, false, *range);
        return 0;
    }
    return range->model->read(phys - range->origin);
}

// Unlike read(), it counts and reports nothing; a 0 may also mean that no modelled register is
// there.
std::uint32_t Bus::peek(std::uint32_t addr) {
    std::uint32_t phys = regmap::physical(addr) & ~3u;
    const Range* range = find(phys);
    if (!range || (phys & 0xCu) != 0) return 0;
    const Slot& slot = range->slot(phys);
    if (!slot.is_register || !slot.modelled) return 0;
    return range->model->peek(phys - range->origin);
}

void Bus::write(std::uint32_t addr, std::uint32_t value) {
    if (write_observer) write_observer(addr, value);
    std::uint32_t phys = regmap::physical(addr) & ~3u;
    const Range* range = find(phys);
    if (!range) {
        ++unmapped_;
        if (faults_) faults_->report(phys, true, "unmapped");
        return;
    }
    const Slot& slot = range->slot(phys);
    if (!slot.is_register || (!slot.companions && (phys & 0xCu) != 0)) {
        report(phys, true, *range);
        return;
    }
    WriteOp op = WriteOp::Write;
    switch (phys & 0xCu) {
    case regmap::kClr: op = WriteOp::Clr; break;
    case regmap::kSet: op = WriteOp::Set; break;
    case regmap::kInv: op = WriteOp::Inv; break;
    default: break;
    }
    const std::uint32_t reg = phys & ~0xFu;
    if (!slot.modelled) {
        report(reg, true, *range);
        return;
    }
    Peripheral& model = *range->model;
    const std::uint32_t offset = reg - range->origin;
    // Taken before the model changes: both the combined value and the test for newly set bits need
    // the earlier state.
    const std::uint32_t old = model.written_value(offset);
    const Write w{op, value, apply_write(op, old, value)};
    if (slot.unmodelled != 0) {
        // Bits the write would set that the model leaves out: the write still goes ahead, the
        // model keeping of them what it keeps.
        const std::uint32_t set = w.value & ~old & slot.unmodelled;
        if (set != 0) report(reg, true, *range, set);
    }
    if (model.write(offset, w)) ++changes_;
    // Asked after the write, so the answer reflects the new setting.
    if (const std::uint32_t bits = model.unmodelled_setting(offset)) report(reg, true, *range, bits);
}

bool Bus::write_register(Peripheral& model, std::uint32_t offset, WriteOp op, std::uint32_t bits) {
    return model.write(offset, Write{op, bits, apply_write(op, model.written_value(offset), bits)});
}

std::uint32_t Bus::read_sized(std::uint32_t addr, unsigned size) {
    // The whole register is read, with whatever effect that has on the model. For a byte at +1 of
    // 0xAABBCCDD the shift is 8 and the result 0xCC.
    std::uint32_t word = read(addr & ~3u);
    if (size >= 4) return word;
    unsigned shift = (addr & 3u) * 8;
    std::uint32_t mask = size == 1 ? 0xFFu : 0xFFFFu;
    return (word >> shift) & mask;
}

void Bus::write_sized(std::uint32_t addr, std::uint32_t value, unsigned size) {
    if (size >= 4) return write(addr & ~3u, value);
    unsigned shift = (addr & 3u) * 8;
    std::uint32_t lane = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
    std::uint32_t phys = regmap::physical(addr) & ~3u;
    if ((phys & 0xCu) != 0) {
        // A narrow store to a companion sets/clears/inverts the bits of its own lanes only.
        write(addr & ~3u, (value << shift) & lane);
        return;
    }
    // peek() fetches the other lanes without the effects of a read. Storing byte 0x55 at +2 of
    // 0x11223344 writes 0x11553344.
    std::uint32_t word = (peek(addr & ~3u) & ~lane) | ((value << shift) & lane);
    write(addr & ~3u, word);
}

}  // namespace sim
