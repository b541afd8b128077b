// ELF32 (little-endian), ar and Intel HEX readers for the image tests.
#include "image_files.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cross {

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // The bound is tested before indexing, so an offset taken from a damaged header throws instead
    // of reading outside the vector. In a 52-byte file, 48 is the last offset that passes.
    if (at + 4 > b.size()) throw std::runtime_error("read past the end of the file");
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("read past the end of the file");
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Stops at a zero byte or at the end of the data. Unlike le32, an offset past the end gives an
// empty string, not an exception.
std::string c_string(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::string s;
    while (at < b.size() && b[at] != 0) s.push_back(static_cast<char>(b[at++]));
    return s;
}

}  // namespace

ElfFile::ElfFile(std::vector<std::uint8_t> bytes, std::string name) : bytes_(std::move(bytes)), name_(std::move(name)) {
    const auto& b = bytes_;
    // An ELF32 header is 52 bytes long, so this test covers the fixed header reads below. The
    // literal is split because the E would otherwise be taken as another digit of the hex escape.
    if (b.size() < 52 || std::memcmp(b.data(), "\x7f" "ELF", 4) != 0) throw std::runtime_error(name_ + ": not ELF");
    // Class 1 and data encoding 1 select the 4-byte fields, low byte first, that le32 and le16
    // decode.
    if (b[4] != 1 || b[5] != 1) throw std::runtime_error(name_ + ": not 32-bit little-endian ELF");
    file_type_ = le16(b, 16);
    machine_ = le16(b, 18);
    entry_ = le32(b, 24);
    const std::uint32_t phoff = le32(b, 28), shoff = le32(b, 32);
    flags_ = le32(b, 36);
    const std::uint16_t phentsize = le16(b, 42), phnum = le16(b, 44);
    const std::uint16_t shentsize = le16(b, 46), shnum = le16(b, 48), shstrndx = le16(b, 50);

    for (std::uint16_t i = 0; i < phnum; ++i) {
        const std::size_t p = phoff + static_cast<std::size_t>(i) * phentsize;
        // The initialiser relies on ElfSegment's fields standing in the order of the program
        // header's first six words; reordering the struct would mix them up without an error.
        segments_.push_back({le32(b, p), le32(b, p + 4), le32(b, p + 8), le32(b, p + 12), le32(b, p + 16),
                             le32(b, p + 20)});
    }
    // Names have to wait until all headers are read, since the section that holds them may come
    // late in the table. The links are needed later, to find each symbol table's strings.
    std::vector<std::uint32_t> name_offsets;
    std::vector<std::uint32_t> links;
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::size_t s = shoff + static_cast<std::size_t>(i) * shentsize;
        ElfSection sec;
        name_offsets.push_back(le32(b, s));
        sec.type = le32(b, s + 4);
        sec.flags = le32(b, s + 8);
        sec.addr = le32(b, s + 12);
        sec.offset = le32(b, s + 16);
        sec.size = le32(b, s + 20);
        links.push_back(le32(b, s + 24));
        sections_.push_back(sec);
    }
    // An index outside the table, as in a file without sections, leaves the names empty.
    if (shstrndx < sections_.size()) {
        const std::uint32_t base = sections_[shstrndx].offset;
        for (std::size_t i = 0; i < sections_.size(); ++i) sections_[i].name = c_string(b, base + name_offsets[i]);
    }
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i].type != 2) continue;  // SHT_SYMTAB
        const ElfSection& symtab = sections_[i];
        const std::uint32_t strbase = sections_.at(links[i]).offset;
        // Entries are 16 bytes and the first is the reserved null symbol, so a 48-byte table
        // yields two symbols, at offsets 16 and 32.
        for (std::uint32_t off = 16; off + 16 <= symtab.size; off += 16) {
            const std::size_t e = symtab.offset + off;
            ElfSymbol sym;
            sym.name = c_string(b, strbase + le32(b, e));
            sym.value = le32(b, e + 4);
            sym.size = le32(b, e + 8);
            // One byte packs both fields: 0x12 gives type 2 and bind 1, a global function.
            sym.type = b.at(e + 12) & 0xF;
            sym.bind = b.at(e + 12) >> 4;
            sym.shndx = le16(b, e + 14);
            symbols_.push_back(sym);
        }
    }
}

ElfFile ElfFile::load(const std::string& path) { return ElfFile(read_file(path), path); }

// The pointer refers to an element of sections_, so it must not outlive this object. With
// duplicate names the first section wins.
const ElfSection* ElfFile::section(const std::string& name) const {
    for (const auto& s : sections_) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

std::optional<ElfSymbol> ElfFile::symbol(const std::string& name) const {
    for (const auto& s : symbols_) {
        if (s.name == name) return s;
    }
    return std::nullopt;
}

std::uint32_t ElfFile::address_of(const std::string& name) const {
    auto s = symbol(name);
    // An undefined reference counts as missing, because its value is no address.
    if (!s || !s->defined()) throw std::runtime_error(name_ + ": no symbol " + name);
    return s->value;
}

std::vector<std::uint8_t> ElfFile::contents(const ElfSection& s) const {
    // A NOBITS section has a size but no bytes in the file; its offset would lead to unrelated
    // data.
    if (s.nobits()) return {};
    if (static_cast<std::size_t>(s.offset) + s.size > bytes_.size()) throw std::runtime_error("section past the end");
    return {bytes_.begin() + s.offset, bytes_.begin() + s.offset + s.size};
}

std::optional<std::uint32_t> ElfFile::read32(std::uint32_t vaddr) const {
    for (const auto& s : sections_) {
        // The whole word must fit: in a section at 0x100 of size 8, 0x104 is the last address
        // accepted. Unallocated sections are passed over because their address, usually 0, could
        // match a low one by chance.
        if (!s.alloc() || s.nobits() || vaddr < s.addr || vaddr + 4 > s.addr + s.size) continue;
        return le32(bytes_, s.offset + (vaddr - s.addr));
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ElfFile::read32_physical(std::uint32_t addr) const {
    // Dropping the top three bits joins both views: 0x9FC01000 and 0xBFC01000 become 0x1FC01000.
    const std::uint32_t p = addr & 0x1FFFFFFFu;
    for (const auto& seg : segments_) {
        // Type 1 is a loadable segment. The limit is filesz, not memsz, as the zero-filled tail
        // has no bytes in the file.
        if (seg.type != 1 || p < seg.paddr || p + 4 > seg.paddr + seg.filesz) continue;
        return le32(bytes_, seg.offset + (p - seg.paddr));
    }
    return std::nullopt;
}

std::vector<ElfFile> load_archive_members(const std::string& path) {
    const auto b = read_file(path);
    if (b.size() < 8 || std::memcmp(b.data(), "!<arch>\n", 8) != 0) throw std::runtime_error(path + ": not an archive");
    std::vector<ElfFile> members;
    std::string long_names;
    std::size_t at = 8;
    while (at + 60 <= b.size()) {
        std::string name(reinterpret_cast<const char*>(&b[at]), 16);
        // The size is decimal text padded with spaces, and stoul stops at the first space.
        const std::size_t size = std::stoul(std::string(reinterpret_cast<const char*>(&b[at + 48]), 10));
        const std::size_t data = at + 60;
        if (data + size > b.size()) throw std::runtime_error(path + ": truncated member");
        // Long names are looked up as the loop meets each member, so this table has to come before
        // the members that refer to it.
        if (name.rfind("//", 0) == 0) {
            long_names.assign(reinterpret_cast<const char*>(&b[data]), size);
        } else if (name.rfind("/ ", 0) != 0 && size >= 4 && std::memcmp(&b[data], "\x7f" "ELF", 4) == 0) {
            // A name such as /17 points to offset 17 of the long-name table, where the text runs
            // up to the next slash. A short name stands in the header itself, also ended by a
            // slash.
            if (name[0] == '/') {
                const std::size_t off = std::stoul(name.substr(1));
                name = long_names.substr(off, long_names.find('/', off) - off);
            } else {
                name = name.substr(0, name.find('/'));
            }
            members.emplace_back(std::vector<std::uint8_t>(b.begin() + data, b.begin() + data + size), name);
        }
        // Headers start at even offsets: 5 bytes of data at 68 are followed by one pad byte, and
        // the next header is at 74.
        at = data + size + (size & 1);
    }
    return members;
}

IntelHex IntelHex::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    IntelHex hex;
    std::uint32_t base = 0;
    std::string line;
    // Captures line by reference, so it decodes the record being read. Byte 0 is the two digits
    // after the colon.
    auto byte_at = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16)); };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The shortest record has 11 characters: the colon and five bytes for count, address, type
        // and checksum.
        if (line[0] != ':' || line.size() < 11) throw std::runtime_error(path + ": bad record " + line);
        const std::size_t count = byte_at(0);
        if (line.size() != 11 + 2 * count) throw std::runtime_error(path + ": bad record length " + line);
        std::uint8_t sum = 0;
        // The sum takes in the checksum and must be 0 modulo 256. The end record 00 00 00 01
        // therefore closes with FF.
        for (std::size_t i = 0; i < count + 5; ++i) sum = static_cast<std::uint8_t>(sum + byte_at(i));
        if (sum != 0) throw std::runtime_error(path + ": bad checksum " + line);
        const std::uint32_t offset = (static_cast<std::uint32_t>(byte_at(1)) << 8) | byte_at(2);
        const std::uint8_t type = byte_at(3);
        if (type == 0x00) {
            for (std::size_t i = 0; i < count; ++i) hex.bytes_[base + offset + static_cast<std::uint32_t>(i)] = byte_at(4 + i);
        } else if (type == 0x01) {
            break;
        } else if (type == 0x02) {
            base = ((static_cast<std::uint32_t>(byte_at(4)) << 8) | byte_at(5)) << 4;
        } else if (type == 0x04) {
            // The base holds until another record changes it: 0x1D00 here puts data at offset
            // 0x0010 at 0x1D000010.
            base = ((static_cast<std::uint32_t>(byte_at(4)) << 8) | byte_at(5)) << 16;
        }
    }
    return hex;
}

std::optional<std::uint32_t> IntelHex::read32(std::uint32_t addr) const {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        auto it = bytes_.find(addr + i);
        // One missing byte makes the word unknown, so a gap in the file is not mistaken for zeros
        // or erased flash.
        if (it == bytes_.end()) return std::nullopt;
        v |= static_cast<std::uint32_t>(it->second) << (8 * i);
    }
    return v;
}

}  // namespace cross
