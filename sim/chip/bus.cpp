// Address decoder of the SFR window.
#include "bus.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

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

void Bus::map(std::uint32_t base, std::uint32_t size, Peripheral* model, const char* name) {
    base = physical(base);
    auto next = ranges_.lower_bound(base);
    if (next != ranges_.end() && next->first < base + size) throw std::logic_error("overlapping SFR ranges");
    if (next != ranges_.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second.size > base) throw std::logic_error("overlapping SFR ranges");
    }
    ranges_.emplace(base, Range{size, model});
    model->set_fault_log(faults_, name);
}

Peripheral* Bus::find(std::uint32_t phys) {
    if (cached_model_ && phys - cached_base_ < cached_size_) return cached_model_;
    auto it = ranges_.upper_bound(phys);
    if (it == ranges_.begin()) return nullptr;
    --it;
    if (phys >= it->first + it->second.size) return nullptr;
    cached_base_ = it->first;
    cached_size_ = it->second.size;
    cached_model_ = it->second.model;
    return cached_model_;
}

bool Bus::moves_between_events(std::uint32_t addr) {
    std::uint32_t phys = physical(addr) & ~3u;
    Peripheral* model = find(phys);
    return model && model->moves_between_events(phys & ~0xFu);
}

std::uint32_t Bus::read(std::uint32_t addr) {
    std::uint32_t phys = physical(addr) & ~3u;
    Peripheral* model = find(phys);
    if (!model) {
        ++unmapped_;
        if (faults_) faults_->report(phys, false, "unmapped");
        return 0;
    }
    std::uint32_t reg = phys & ~0xFu;
    if ((phys & 0xCu) != 0 && model->has_companions(reg)) return 0;  // companions read as 0
    return model->read(phys);
}

std::uint32_t Bus::peek(std::uint32_t addr) {
    std::uint32_t phys = physical(addr) & ~3u;
    Peripheral* model = find(phys);
    if (!model) return 0;
    return model->peek(phys);
}

void Bus::write(std::uint32_t addr, std::uint32_t value) {
    if (write_observer) write_observer(addr, value);
    std::uint32_t phys = physical(addr) & ~3u;
    Peripheral* model = find(phys);
    if (!model) {
        ++unmapped_;
        if (faults_) faults_->report(phys, true, "unmapped");
        return;
    }
    std::uint32_t reg = phys & ~0xFu;
    WriteOp op = WriteOp::Write;
    if (model->has_companions(reg)) {
        switch (phys & 0xCu) {
        case 0x4: op = WriteOp::Clr; break;
        case 0x8: op = WriteOp::Set; break;
        case 0xC: op = WriteOp::Inv; break;
        default: break;
        }
        phys = reg;
    }
    if (model->write(phys, op, value)) ++changes_;
}

std::uint32_t Bus::read_sized(std::uint32_t addr, unsigned size) {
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
    std::uint32_t phys = physical(addr) & ~3u;
    if ((phys & 0xCu) != 0) {
        // A narrow store to a companion sets/clears/inverts the bits of its own lanes only.
        write(addr & ~3u, (value << shift) & lane);
        return;
    }
    std::uint32_t word = (peek(addr & ~3u) & ~lane) | ((value << shift) & lane);
    write(addr & ~3u, word);
}

}  // namespace sim
