// ELF32 little-endian reader for the cross-built images: program headers, code sections and
// the symbol table, with every offset and size checked against the file.
#include "elf_image.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim {
namespace {

constexpr std::uint16_t kMachineMips = 8;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kPfExecute = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint32_t kShtNobits = 8;
constexpr std::uint32_t kShfExecInstr = 4;
constexpr unsigned kSttFunc = 2;
constexpr unsigned kStbLocal = 0;

// Holds references to the file bytes and the name, so both must outlive it; parse uses it only
// while its own arguments live. Offsets taken from the file may have any value, because the
// accessors check them before touching the bytes.
class Reader {
public:
    Reader(const std::vector<std::uint8_t>& file, const std::string& what) : file_(file), what_(what) {}

    std::uint32_t u32(std::size_t offset) const {
        check(offset, 4);
        std::uint32_t v;
        // Copied rather than read through a cast pointer, since an offset from the file need not
        // be aligned.
        std::memcpy(&v, file_.data() + offset, 4);
        return v;  // the host is little-endian like the image
    }
    std::uint16_t u16(std::size_t offset) const {
        check(offset, 2);
        std::uint16_t v;
        std::memcpy(&v, file_.data() + offset, 2);
        return v;
    }
    std::uint8_t u8(std::size_t offset) const {
        check(offset, 1);
        return file_[offset];
    }
    std::vector<std::uint8_t> bytes(std::size_t offset, std::size_t size) const {
        check(offset, size);
        return {file_.begin() + static_cast<std::ptrdiff_t>(offset),
                file_.begin() + static_cast<std::ptrdiff_t>(offset + size)};
    }
    std::string string(std::size_t table, std::size_t table_size, std::size_t index) const {
        // The index is relative to the table. The name ends at a zero byte or at the table's end,
        // and u8 checks every byte scanned against the file.
        if (index >= table_size) fail("symbol name outside its string table");
        std::size_t start = table + index;
        std::size_t end = start;
        while (end < table + table_size && u8(end) != 0) ++end;
        return std::string(reinterpret_cast<const char*>(file_.data() + start), end - start);
    }
    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(what_ + ": " + why); }

private:
    void check(std::size_t offset, std::size_t size) const {
        // Compares against the space left instead of adding, so a huge size cannot wrap round. In
        // a 100-byte file, offset 98 with size 4 fails because only 2 bytes remain.
        if (offset > file_.size() || size > file_.size() - offset) fail("truncated or corrupt ELF file");
    }
    const std::vector<std::uint8_t>& file_;
    const std::string& what_;
};

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read firmware image " + path);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The image gets its own copies of the bytes it keeps, so the file buffer can go when this
    // returns.
    return parse(file, path);
}

ElfImage ElfImage::parse(const std::vector<std::uint8_t>& file, const std::string& what) {
    Reader r(file, what);
    // 52 bytes is the whole ELF32 header, which the fixed offsets below rely on. The literal is
    // split because E is a hex digit and would join the \x7F escape.
    if (file.size() < 52 || std::memcmp(file.data(), "\x7F" "ELF", 4) != 0) r.fail("not an ELF file");
    if (r.u8(4) != 1) r.fail("not a 32-bit ELF file");
    if (r.u8(5) != 1) r.fail("not a little-endian ELF file");
    if (r.u16(18) != kMachineMips) r.fail("not a MIPS image");

    ElfImage image;
    image.entry_ = r.u32(24);
    std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
    std::uint16_t phentsize = r.u16(42), phnum = r.u16(44);
    std::uint16_t shentsize = r.u16(46), shnum = r.u16(48);

    for (unsigned i = 0; i < phnum; ++i) {
        // Widened before multiplying; with phoff 52 and phentsize 32, entry 2 is at 116.
        std::size_t ph = phoff + static_cast<std::size_t>(i) * phentsize;
        if (r.u32(ph) != kPtLoad) continue;
        std::uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), paddr = r.u32(ph + 12);
        std::uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20), flags = r.u32(ph + 24);
        if (memsz == 0) continue;
        // Only the file bytes are stored; memory_size tells the user of the segment how many zeros
        // follow them.
        if (filesz > memsz) r.fail("segment with more file bytes than memory");
        image.segments_.push_back(Segment{paddr, vaddr, memsz, (flags & kPfExecute) != 0, r.bytes(offset, filesz)});
    }
    if (image.segments_.empty()) r.fail("no loadable segment");

    // Without a symbol table the size stays 0 and the symbol loop below does not run.
    std::size_t symtab = 0, symtab_size = 0, symtab_entsize = 16, strtab = 0, strtab_size = 0;
    for (unsigned i = 0; i < shnum; ++i) {
        std::size_t sh = shoff + static_cast<std::size_t>(i) * shentsize;
        std::uint32_t type = r.u32(sh + 4), flags = r.u32(sh + 8), addr = r.u32(sh + 12);
        std::uint32_t offset = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
        // A NOBITS section occupies no file space, so its offset and size must not be read as
        // bytes.
        if ((flags & kShfExecInstr) && type != kShtNobits && size > 0) {
            image.code_.push_back(CodeRange{addr, r.bytes(offset, size)});
        }
        if (type == kShtSymtab) {
            symtab = offset;
            symtab_size = size;
            // An entry size of 0 would keep the symbol loop from advancing.
            symtab_entsize = r.u32(sh + 36) ? r.u32(sh + 36) : 16;
            // The symbol table's link field is the index of the section header of its string
            // table.
            std::size_t link_sh = shoff + static_cast<std::size_t>(link) * shentsize;
            strtab = r.u32(link_sh + 16);
            strtab_size = r.u32(link_sh + 20);
        }
    }
    if (image.code_.empty()) {
        for (const auto& s : image.segments_) {
            if (s.executable) image.code_.push_back(CodeRange{s.run_address, s.bytes});
        }
    }

    for (std::size_t off = symtab; off + 16 <= symtab + symtab_size; off += symtab_entsize) {
        std::uint32_t name = r.u32(off), value = r.u32(off + 4), size = r.u32(off + 8);
        std::uint8_t info = r.u8(off + 12);
        std::uint16_t section = r.u16(off + 14);
        if (name == 0 || section == 0) continue;  // unnamed or undefined
        // The low four bits of info are the type, the high four the binding: 0x12 is a global
        // function.
        Symbol sym{r.string(strtab, strtab_size, name), value, size, (info & 0xF) == kSttFunc};
        bool global = (info >> 4) != kStbLocal;
        auto it = image.by_name_.find(sym.name);
        if (it == image.by_name_.end()) {
            // The size before the push_back below is the index this symbol is about to get.
            image.by_name_[sym.name] = image.symbols_.size();
        } else if (global) {
            it->second = image.symbols_.size();  // a global name wins over a file-local one
        }
        image.symbols_.push_back(std::move(sym));
    }
    return image;
}

std::optional<ElfImage::Symbol> ElfImage::find(const std::string& name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return symbols_[it->second];
}

// Scans in table order, so of several functions at one address the first is returned. The pointer
// refers into this image's symbol list and must not outlive it.
const ElfImage::Symbol* ElfImage::function_at(std::uint32_t address) const {
    for (const auto& s : symbols_) {
        if (s.function && s.value == address) return &s;
    }
    return nullptr;
}

}  // namespace sim
