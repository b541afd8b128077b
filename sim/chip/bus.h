// Address decoder of the SFR window: maps each block, with its layout, to the model that owns
// it, and hands the model offsets of its registers only. It reports in one place the accesses
// the models do not model (an offset without a register, a register the model leaves out, the
// setting of an unmodelled bit) and turns accesses to the CLR (+4), SET (+8) and INV (+C)
// companions into one write of the register, applying them itself: it combines the bits
// written with the register's written value, and the model gets the register's new value
// (with the op and the bits). Accepts KSEG1 (0xBF8xxxxx) and physical (0x1F8xxxxx) addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "peripheral.h"
#include "regmap/layout.h"
#include "regmap/memory.h"

namespace sim {

class Bus {
public:
    // Maps `block` (physical addresses) to `model`, named `name` in fault reports. The model
    // sees offsets from `origin` (the block's base, or for a model whose registers lie in
    // several blocks, the same address for each of them); `layout` gives its registers, by
    // those offsets.
    template <std::size_t N>
    void map(regmap::Block block, const regmap::Layout<N>& layout, Peripheral& model, const char* name,
             std::uint32_t origin) {
        map_registers(block, layout.registers.data(), N, model, name, origin);
    }
    template <std::size_t N>
    void map(regmap::Block block, const regmap::Layout<N>& layout, Peripheral& model, const char* name) {
        map(block, layout, model, name, block.base);
    }

    // Where unmapped accesses, and the models' accesses to registers they do not have, are
    // reported (none: counted only).
    void set_fault_log(FaultLog* log) { faults_ = log; }

    // 32-bit accesses. Unmapped addresses read 0 and ignore writes (counted and reported).
    std::uint32_t read(std::uint32_t addr);
    void write(std::uint32_t addr, std::uint32_t value);
    // Narrow accesses (size 1 or 2 bytes) merge into the containing register.
    std::uint32_t read_sized(std::uint32_t addr, unsigned size);
    void write_sized(std::uint32_t addr, std::uint32_t value, unsigned size);
    std::uint32_t peek(std::uint32_t addr);
    // One write of the register at `offset` of `model`, `bits` written plainly or through a
    // companion (`op`), combined as write() combines them, without the address decoding and the
    // reports: for boards and tests that drive a model directly. Returns the model's answer
    // (whether the write changed its state).
    static bool write_register(Peripheral& model, std::uint32_t offset, WriteOp op, std::uint32_t bits);
    // Whether the register's value can change without a scheduled event, and whether a read
    // of it takes something from its model (see Peripheral): what a CPU front-end asks before
    // it lets a wait poll the register.
    bool moves_between_events(std::uint32_t addr);
    bool read_takes_data(std::uint32_t addr);

    // Counts accesses that changed some model's state; a main-loop pass that leaves it
    // unchanged did nothing the chip can see.
    std::uint64_t changes() const { return changes_; }
    void note_change() { ++changes_; }
    std::uint64_t unmapped_accesses() const { return unmapped_; }
    // An access made by another bus master (the DMA controller) to an address nothing answers
    // at: counted and reported as the CPU's are.
    void report_unmapped(std::uint32_t phys, bool write) {
        ++unmapped_;
        if (faults_) faults_->report(phys, write, "unmapped");
    }

    // Test hook: hears every 32-bit write as the CPU made it (address as given, so a write to
    // a SET/CLR/INV companion shows as such), before it takes effect.
    std::function<void(std::uint32_t addr, std::uint32_t value)> write_observer;

private:
    // What the layout says of each 16 bytes of a block.
    struct Slot {
        bool is_register = false;
        bool companions = false;
        bool modelled = false;
        std::uint32_t unmodelled = 0;
    };
    struct Range {
        std::uint32_t base, size;
        std::uint32_t origin;  // physical address of the model's offset 0
        Peripheral* model;
        const char* name;  // in fault reports
        std::vector<Slot> slots;
        const Slot& slot(std::uint32_t phys) const { return slots[(phys - base) / regmap::kRegisterStride]; }
    };
    void map_registers(regmap::Block block, const regmap::Register* registers, std::size_t count, Peripheral& model,
                       const char* name, std::uint32_t origin);
    const Range* find(std::uint32_t phys);
    void report(std::uint32_t phys, bool write, const Range& range, std::uint32_t bits = 0);
    std::map<std::uint32_t, Range> ranges_;
    // The range of the last access: most accesses come in runs to one model.
    const Range* cached_ = nullptr;
    // The SFR window in granules of 2^kGranuleBits bytes: the one range that lies in each (null:
    // none, or several, which the map tells apart).
    static constexpr std::uint32_t kGranuleBits = 9;
    std::vector<const Range*> granules_ = std::vector<const Range*>(regmap::kSfrWindow.size >> kGranuleBits);
    std::uint64_t changes_ = 0;
    std::uint64_t unmapped_ = 0;
    FaultLog* faults_ = nullptr;
};

}  // namespace sim
