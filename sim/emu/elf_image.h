// Reader of the cross-built firmware images (ELF32, little-endian, MIPS): the loadable
// segments with their load (physical) and run addresses, the code sections, and the symbol
// table. Used by the emulator front-end when it flashes an image into the emulated chip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

class ElfImage {
public:
    struct Segment {
        std::uint32_t load_address;  // p_paddr: where the bytes are programmed (LMA)
        std::uint32_t run_address;   // p_vaddr: where the code expects them (VMA)
        std::uint32_t memory_size;   // p_memsz: file bytes, then zeros up to this size
        bool executable;
        std::vector<std::uint8_t> bytes;  // p_filesz bytes
    };
    struct CodeRange {
        std::uint32_t address;  // virtual address of the first instruction
        std::vector<std::uint8_t> bytes;
    };
    struct Symbol {
        std::string name;
        std::uint32_t value;
        std::uint32_t size;
        bool function;
    };

    // Reads and checks the file; throws std::runtime_error saying what is wrong with it.
    static ElfImage load(const std::string& path);
    static ElfImage parse(const std::vector<std::uint8_t>& file, const std::string& what);

    std::uint32_t entry() const { return entry_; }
    const std::vector<Segment>& segments() const { return segments_; }
    // Sections holding instructions (SHF_EXECINSTR); the executable segments when the file
    // has no section headers.
    const std::vector<CodeRange>& code() const { return code_; }
    const std::vector<Symbol>& symbols() const { return symbols_; }

    std::optional<Symbol> find(const std::string& name) const;
    // The function symbol whose value is exactly `address`, if any.
    const Symbol* function_at(std::uint32_t address) const;

private:
    std::uint32_t entry_ = 0;
    std::vector<Segment> segments_;
    std::vector<CodeRange> code_;
    std::vector<Symbol> symbols_;
    std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace sim
