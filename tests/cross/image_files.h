// Readers for what the cross build writes: 32-bit little-endian ELF files (images and the
// relocatable members of a static library), ar archives and Intel HEX files. Enough of each
// format for the image tests; a malformed file throws std::runtime_error.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cross {

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool alloc() const { return (flags & 0x2u) != 0; }       // SHF_ALLOC
    bool executable() const { return (flags & 0x4u) != 0; }  // SHF_EXECINSTR
    bool nobits() const { return type == 8; }                // SHT_NOBITS
};

struct ElfSegment {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t paddr = 0;
    std::uint32_t filesz = 0;
    std::uint32_t memsz = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t type = 0;  // STT_OBJECT 1, STT_FUNC 2
    std::uint8_t bind = 0;  // STB_LOCAL 0, STB_GLOBAL 1, STB_WEAK 2
    std::uint16_t shndx = 0;
    bool defined() const { return shndx != 0; }
};

class ElfFile {
public:
    ElfFile(std::vector<std::uint8_t> bytes, std::string name);
    static ElfFile load(const std::string& path);

    const std::string& name() const { return name_; }
    std::uint16_t file_type() const { return file_type_; }  // ET_REL 1, ET_EXEC 2
    std::uint16_t machine() const { return machine_; }      // EM_MIPS 8
    std::uint32_t flags() const { return flags_; }
    std::uint32_t entry() const { return entry_; }
    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSegment>& segments() const { return segments_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }

    const ElfSection* section(const std::string& name) const;
    // The first symbol of that exact name, if any.
    std::optional<ElfSymbol> symbol(const std::string& name) const;
    // Address of a defined symbol; throws if it is missing, so a test fails with its name.
    std::uint32_t address_of(const std::string& name) const;
    // Contents of a section (empty for NOBITS).
    std::vector<std::uint8_t> contents(const ElfSection& s) const;
    // A little-endian word at a virtual address inside an allocated PROGBITS section.
    std::optional<std::uint32_t> read32(std::uint32_t vaddr) const;
    // A word as the loadable segments put it into memory at a physical address (a KSEG0/KSEG1
    // address is reduced to its physical one): flash contents, data images included.
    std::optional<std::uint32_t> read32_physical(std::uint32_t addr) const;

private:
    std::vector<std::uint8_t> bytes_;
    std::string name_;
    std::uint16_t file_type_ = 0;
    std::uint16_t machine_ = 0;
    std::uint32_t flags_ = 0;
    std::uint32_t entry_ = 0;
    std::vector<ElfSection> sections_;
    std::vector<ElfSegment> segments_;
    std::vector<ElfSymbol> symbols_;
};

// The ELF members of an ar archive (GNU/LLVM format, with or without the long-name table).
std::vector<ElfFile> load_archive_members(const std::string& path);

// An Intel HEX file as the programmer sees it: byte by physical address.
class IntelHex {
public:
    static IntelHex load(const std::string& path);
    const std::map<std::uint32_t, std::uint8_t>& bytes() const { return bytes_; }
    std::optional<std::uint32_t> read32(std::uint32_t addr) const;

private:
    std::map<std::uint32_t, std::uint8_t> bytes_;
};

}  // namespace cross
