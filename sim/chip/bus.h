// Address decoder of the SFR window: maps a physical address to the model that owns it and
// turns accesses to the CLR (+4), SET (+8) and INV (+C) companions into one write of the
// register. Accepts KSEG1 (0xBF8xxxxx) and physical (0x1F8xxxxx) addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "peripheral.h"

namespace sim {

class Bus {
public:
    // Maps [base, base + size) (physical addresses) to `model`, named `name` in fault reports.
    void map(std::uint32_t base, std::uint32_t size, Peripheral* model, const char* name = "");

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
    // Whether the register's value can change without a scheduled event (see Peripheral).
    bool moves_between_events(std::uint32_t addr);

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

    static std::uint32_t physical(std::uint32_t addr) { return addr & 0x1FFFFFFFu; }

    // Test hook: hears every 32-bit write as the CPU made it (address as given, so a write to
    // a SET/CLR/INV companion shows as such), before it takes effect.
    std::function<void(std::uint32_t addr, std::uint32_t value)> write_observer;

private:
    struct Range {
        std::uint32_t size;
        Peripheral* model;
    };
    Peripheral* find(std::uint32_t phys);
    std::map<std::uint32_t, Range> ranges_;
    // The range of the last access: most accesses come in runs to one model.
    std::uint32_t cached_base_ = 0, cached_size_ = 0;
    Peripheral* cached_model_ = nullptr;
    std::uint64_t changes_ = 0;
    std::uint64_t unmapped_ = 0;
    FaultLog* faults_ = nullptr;
};

}  // namespace sim
