// The cross-built images read back as the chip, a programmer and a debugger see them: the path
// from the reset vector to main, the interrupt vectors and their entry stubs (walked
// symbolically), the software reset, the configuration words in the HEX file, the memory
// layout of each link, the names the firmware and the emulator bind to, and libclockdelay.a.
#include <gtest/gtest.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chip/regmap/regmap.h"
#include "image_files.h"
#include "interrupt_vectors.h"
#include "mips_walker.h"

namespace {

using cross::ElfFile;
using cross::IntelHex;
using cross::MipsWalker;
using cross::Step;
using cross::Value;
namespace reg = cross::reg;

const std::string kImagesDir = ROVER_IMAGES_DIR;

// Facts of the chip and of this firmware's configuration.
namespace map = sim::regmap;
constexpr std::uint32_t kResetVector = map::kResetVector;
constexpr std::uint32_t kEbase = 0x9FC01000;
constexpr std::uint32_t kGeneralException = kEbase + 0x180;
constexpr std::uint32_t kBootstrapException = 0xBFC00380;
constexpr std::uint32_t kStackTop = map::kseg1(map::kDataRam.base + map::kDataRam.size);
constexpr std::uint32_t kSyskey = map::kseg1(map::sys::SYSKEY);
constexpr std::uint32_t kRswrst = map::kseg1(map::sys::RSWRST);
constexpr std::uint32_t kStatusIE = 1u << 0, kStatusEXL = 1u << 1, kStatusERL = 1u << 2, kStatusBEV = 1u << 22;
constexpr int kShadowSetPriority = 7;  // DEVCFG3.FSRSSEL: priority 7 runs on shadow register set 1

std::uint32_t vector_slot(int vector) { return kEbase + 0x200 + 32u * static_cast<std::uint32_t>(vector); }

struct VectorEntry {
    int vector;
    int priority;
    const char* handler;
};
#define ROVER_VECTOR_ENTRY(vector, priority, handler) {vector, priority, #handler},
const std::vector<VectorEntry> kVectors = {ROVER_INTERRUPT_VECTORS(ROVER_VECTOR_ENTRY)};
#undef ROVER_VECTOR_ENTRY

struct Image {
    std::string name;
    bool debug_link;
    std::uint32_t devcfg0;
    std::uint32_t payload_length;
};

const std::vector<Image> kImages = {
    {"rover_firmware-production", false, 0x7FFFFFFF, 21},
    {"rover_firmware-debug", true, 0x7FFFFFF6, 21},  // DEBUG on, ICESEL = 0: PGEC1/PGED1
    {"rover_firmware_two-production", false, 0x7FFFFFFF, 25},
    {"rover_firmware_two-debug", true, 0x7FFFFFF6, 21},
};

void PrintTo(const Image& image, std::ostream* os) { *os << image.name; }

std::string demangled_name(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
    if (status != 0 || !out) return symbol;
    std::string s = out.get();
    return s.substr(0, s.find('('));
}

// Physical address: what the programmer and the HEX file use for a KSEG0/KSEG1 address.
using map::physical;

struct Range {
    std::uint32_t begin, end;  // physical, end exclusive
    bool contains(std::uint32_t a, std::uint32_t size) const { return a >= begin && a + size <= end; }
    bool overlaps(std::uint32_t a, std::uint32_t size) const { return a < end && a + size > begin; }
};
constexpr Range kBootFlash{0x1FC00000, 0x1FC03000};
constexpr Range kProgramFlash{0x1D000000, 0x1D080000};
constexpr Range kRam{0x00000000, 0x00020000};

// Set 1's $sp as the start-up leaves it: the top of the priority-7 stack less the argument area.
std::uint32_t shadow_stack_pointer(const ElfFile& elf) { return elf.address_of("_shadow_stack_top") - 16; }

// The first jump the code at pc makes, followed symbolically.
std::optional<std::uint32_t> jump_target(const ElfFile& elf, std::uint32_t pc) {
    MipsWalker walker(elf);
    for (const Step& s : walker.run(pc, 8)) {
        if (s.kind == Step::Kind::Jump) return s.target;
    }
    return std::nullopt;
}

class EveryImage : public ::testing::TestWithParam<Image> {
protected:
    void SetUp() override {
        elf_ = std::make_unique<ElfFile>(ElfFile::load(kImagesDir + "/" + GetParam().name + ".elf"));
        hex_ = std::make_unique<IntelHex>(IntelHex::load(kImagesDir + "/" + GetParam().name + ".hex"));
    }
    const ElfFile& elf() const { return *elf_; }
    const IntelHex& hex() const { return *hex_; }

private:
    std::unique_ptr<ElfFile> elf_;
    std::unique_ptr<IntelHex> hex_;
};

TEST_P(EveryImage, IsAStaticNonPicMips32r2ExecutableEnteredAtTheResetVector) {
    EXPECT_EQ(elf().file_type(), 2) << "ET_EXEC";
    EXPECT_EQ(elf().machine(), 8) << "EM_MIPS";
    EXPECT_EQ(elf().flags() & 0xF0000000u, 0x70000000u) << "EF_MIPS_ARCH_32R2";
    EXPECT_EQ(elf().flags() & 0x0000F000u, 0x00001000u) << "o32";
    EXPECT_EQ(elf().flags() & 0x6u, 0u) << "no PIC / abicalls";
    EXPECT_EQ(elf().entry(), kResetVector);
    EXPECT_EQ(elf().address_of("_reset"), kResetVector);
}

TEST_P(EveryImage, ResetVectorLeadsToTheStartUpCodeInBootFlash) {
    const std::uint32_t startup = elf().address_of("_startup");
    EXPECT_EQ(jump_target(elf(), kResetVector), startup);
    // KSEG0 boot flash after the reset region: 0x9FC00490 .. 0x9FC00DFF.
    EXPECT_GE(startup, 0x9FC00490u);
    EXPECT_LT(startup, 0x9FC00E00u);
}

// Config as the reset leaves it, for the walk: M (bit 31) set, K0 = 2 (KSEG0 uncached).
constexpr std::uint32_t kConfigAtReset = 0x80000002u;

// The core as it comes out of reset: BEV = ERL = 1, one shadow set (SRSCtl.HSS = 1).
MipsWalker core_after_reset(const ElfFile& elf) {
    MipsWalker w(elf);
    w.set_cp0(12, 0, kStatusBEV | kStatusERL);
    w.set_cp0(12, 1, 0);
    w.set_cp0(12, 2, 1u << 26);
    w.set_cp0(13, 0, 0);
    w.set_cp0(15, 1, 0x80000000u);
    return w;
}

TEST_P(EveryImage, StartUpSetsStackVectorsAndShadowSetThenCallsMainWithNoArguments) {
    MipsWalker w = core_after_reset(elf());
    const auto steps = w.run(elf().address_of("_startup"));
    const std::uint32_t gp = elf().address_of("_gp");

    auto call = std::find_if(steps.begin(), steps.end(), [&](const Step& s) {
        return s.kind == Step::Kind::Call && s.target == elf().address_of("main");
    });
    ASSERT_NE(call, steps.end()) << "no call to main";
    EXPECT_EQ(call->a0, 0u) << "argc";
    EXPECT_EQ(call->a1, 0u) << "argv";
    EXPECT_EQ(call->regs[reg::sp], kStackTop - 16) << "main's argument save area below the top of RAM";
    EXPECT_EQ(call->regs[reg::gp], gp);

    // EBase written while BEV is still 1, before the Status write that clears it.
    bool ebase_written = false;
    Value status_before;
    for (auto it = steps.begin(); it != call; ++it) {
        if (it->kind != Step::Kind::Mtc0) continue;
        if (it->reg == 15 && it->sel == 1) {
            EXPECT_EQ(it->value, kEbase);
            EXPECT_FALSE(status_before && !(*status_before & kStatusBEV)) << "EBase written after BEV was cleared";
            ebase_written = true;
        }
        if (it->reg == 12 && it->sel == 0) status_before = it->value;
    }
    EXPECT_TRUE(ebase_written);

    // State of the core when main starts (the walk stopped in main's caller afterwards; the CP0
    // values are those left by the start-up code).
    ASSERT_TRUE(w.cp0(12, 1).has_value() && w.cp0(13, 0).has_value() && w.cp0(12, 0).has_value());
    EXPECT_EQ((*w.cp0(12, 1) >> 5) & 0x1F, 1u) << "IntCtl.VS: 32-byte vector spacing";
    EXPECT_TRUE(*w.cp0(13, 0) & (1u << 23)) << "Cause.IV";
    const std::uint32_t status = *w.cp0(12, 0);
    EXPECT_EQ(status & (kStatusBEV | kStatusERL | kStatusEXL | kStatusIE), 0u) << std::hex << status;
    EXPECT_EQ((status >> 10) & 0x3F, 0u) << "Status.IPL";

    // Shadow set 1 (wrpgpr with SRSCtl.PSS = 1) gets the same $gp, and for $sp the top of the
    // priority-7 stack less the 16-byte argument area of the handler's call.
    std::map<int, Value> shadow_regs;
    for (auto it = steps.begin(); it != call; ++it) {
        if (it->kind != Step::Kind::Wrpgpr) continue;
        EXPECT_EQ(it->value, 1u) << "SRSCtl.PSS during wrpgpr";
        shadow_regs[it->reg] = it->regs[static_cast<std::size_t>(it->reg2)];
    }
    EXPECT_EQ(shadow_regs, (std::map<int, Value>{{reg::gp, gp}, {reg::sp, shadow_stack_pointer(elf())}}));
    EXPECT_EQ(*w.cp0(12, 2) & (0xFu << 6), 0u) << "SRSCtl.PSS back to 0 for main";
}

// The priority-7 stack: in RAM above the data and below _end, so the main stack, which grows
// down from the top of RAM towards _end, never reaches it; 8-byte aligned, with room for the
// handler and a printf of its own.
TEST_P(EveryImage, ThePriority7StackLiesBetweenTheDataAndTheMainStack) {
    const std::uint32_t start = elf().address_of("_shadow_stack_start");
    const std::uint32_t top = elf().address_of("_shadow_stack_top");
    EXPECT_GE(start, elf().address_of("_bss_end"));
    EXPECT_LE(top, elf().address_of("_end"));
    EXPECT_GE(top - start, 0x800u);
    EXPECT_EQ(top % 8, 0u);
    EXPECT_TRUE(kRam.contains(physical(start), top - start));
    EXPECT_GE(kStackTop - elf().address_of("_end"), 0x2000u) << "room for the main stack";
}

// The speed settings for 80 MHz, made before main (and before the data copy, which then runs
// at speed): CHECON PFMWS = 2 with PREFEN = 1 (cacheable regions), BMXCON.BMXWSDRM cleared
// through its CLR companion, Config.K0 = 3 with the other Config bits as read.
TEST_P(EveryImage, StartUpSetsTheSpeedSettingsFor80MHzBeforeMain) {
    MipsWalker w = core_after_reset(elf());
    w.set_cp0(16, 0, kConfigAtReset);
    const auto steps = w.run(elf().address_of("_startup"));
    auto call = std::find_if(steps.begin(), steps.end(), [&](const Step& s) {
        return s.kind == Step::Kind::Call && s.target == elf().address_of("main");
    });
    ASSERT_NE(call, steps.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stores;
    Value config;
    for (auto it = steps.begin(); it != call; ++it) {
        if (it->kind == Step::Kind::Store && it->addr && (*it->addr == 0xBF884000u || *it->addr == 0xBF882004u)) {
            ASSERT_TRUE(it->value) << "a store of an unknown value";
            stores.emplace_back(*it->addr, *it->value);
        }
        if (it->kind == Step::Kind::Mtc0 && it->reg == 16 && it->sel == 0) config = it->value;
    }
    EXPECT_EQ(stores, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0xBF884000u, 0x12u}, {0xBF882004u, 0x40u}}));
    EXPECT_EQ(config, (kConfigAtReset & ~7u) | 3u) << "Config.K0 = 3, cacheable";
    // Before the data copy: the first store to RAM comes after them.
    auto first_ram_store = std::find_if(steps.begin(), call, [](const Step& s) {
        return s.kind == Step::Kind::Store && s.addr && (*s.addr & 0x1FFFFFFFu) < 0x00020000u;
    });
    auto checon = std::find_if(steps.begin(), call, [](const Step& s) {
        return s.kind == Step::Kind::Store && s.addr == 0xBF884000u;
    });
    EXPECT_LT(checon - steps.begin(), first_ram_store - steps.begin());
}

// Debug information in DWARF 4, the version gdb-multiarch reads fully: every compilation unit
// of .debug_info (unit length, then a 2-byte version) says 4.
TEST_P(EveryImage, CarriesDebugInformationInDwarf4) {
    const cross::ElfSection* info = elf().section(".debug_info");
    ASSERT_NE(info, nullptr) << "no debug information";
    const std::vector<std::uint8_t> bytes = elf().contents(*info);
    int units = 0;
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        const std::uint32_t length = bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
        const unsigned version = bytes[at + 4] | bytes[at + 5] << 8;
        EXPECT_EQ(version, 4u) << "compilation unit at offset " << at;
        ++units;
        at += 4 + length;
    }
    EXPECT_GT(units, 10) << "one unit per source file of the image";
}

TEST_P(EveryImage, StartUpCopiesTheDataImageAndClearsBss) {
    const cross::ElfSection* data = elf().section(".data");
    const cross::ElfSection* bss = elf().section(".bss");
    ASSERT_TRUE(data && bss);
    EXPECT_EQ(elf().address_of("_data_start"), data->addr);
    EXPECT_EQ(elf().address_of("_data_end"), data->addr + data->size);
    EXPECT_EQ(elf().address_of("_bss_start"), bss->addr);
    EXPECT_EQ(elf().address_of("_bss_end"), bss->addr + bss->size);
    EXPECT_EQ(data->size % 4, 0u);
    EXPECT_EQ(bss->size % 4, 0u);
    // The data image sits in program flash at the load address of .data.
    const auto seg = std::find_if(elf().segments().begin(), elf().segments().end(),
                                  [&](const cross::ElfSegment& s) { return s.type == 1 && s.vaddr == data->addr; });
    ASSERT_NE(seg, elf().segments().end());
    EXPECT_TRUE(kProgramFlash.contains(seg->paddr, seg->filesz));
    const std::uint32_t load = elf().address_of("_data_load");
    EXPECT_EQ(load, seg->paddr | 0x80000000u);

    // First pass of each loop: the first data word goes from its flash image to RAM, and the
    // first bss word is zeroed.
    MipsWalker w = core_after_reset(elf());
    const auto steps = w.run(elf().address_of("_startup"));
    auto store_to = [&](std::uint32_t addr) {
        return std::find_if(steps.begin(), steps.end(),
                            [&](const Step& s) { return s.kind == Step::Kind::Store && s.addr == addr; });
    };
    auto copy = store_to(data->addr);
    ASSERT_NE(copy, steps.end());
    EXPECT_EQ(copy->value, hex().read32(seg->paddr));
    auto clear = store_to(bss->addr);
    ASSERT_NE(clear, steps.end());
    EXPECT_EQ(clear->value, 0u);
}

TEST_P(EveryImage, EachUsedVectorJumpsToItsStubWhichCallsTheNamedHandler) {
    for (const VectorEntry& v : kVectors) {
        SCOPED_TRACE("vector " + std::to_string(v.vector) + " " + v.handler);
        const std::uint32_t stub = elf().address_of("__vector_stub_" + std::to_string(v.vector));
        EXPECT_EQ(jump_target(elf(), vector_slot(v.vector)), stub);
        const auto handler = elf().symbol(v.handler);
        ASSERT_TRUE(handler && handler->defined()) << "handler with C linkage";
        EXPECT_EQ(handler->type, 2) << "STT_FUNC";
        MipsWalker w(elf());
        std::vector<std::uint32_t> calls;
        for (const Step& s : w.run(stub)) {
            if (s.kind == Step::Kind::Call && s.target) calls.push_back(*s.target);
        }
        EXPECT_EQ(calls, std::vector<std::uint32_t>{handler->value});
    }
}

// One interrupt taken through a stub, walked with the interrupted code's registers known: what
// gets saved where, at which priority the handler runs, and what eret returns to. Priorities
// below 7 (register set 0, shared with the interrupted code).
TEST_P(EveryImage, EntryStubsSaveRaiseTheLevelAndRestoreEverythingTheHandlerMayChange) {
    constexpr std::uint32_t kInterruptedSp = 0xA0010000;
    constexpr std::uint32_t kEpc = 0x9D001234, kHi = 0xAAAA0001, kLo = 0xBBBB0002;
    const std::vector<int> kCallerSaved = {reg::at, reg::v0, reg::v1, reg::a0, reg::a1, reg::a2, reg::a3,
                                           8,       9,       10,      11,      12,      13,      14,
                                           15,      reg::t8, reg::t9, reg::ra};
    int walked = 0;
    for (const VectorEntry& v : kVectors) {
        if (v.priority == kShadowSetPriority) continue;
        SCOPED_TRACE("vector " + std::to_string(v.vector) + " priority " + std::to_string(v.priority));
        ++walked;
        MipsWalker w(elf());
        for (int r = 1; r < 32; ++r) w.set_reg(r, r == reg::sp ? kInterruptedSp : 0x1000u + r);
        w.set_hilo(kHi, kLo);
        const std::uint32_t entry_status = kStatusIE | kStatusEXL | (2u << 10);  // taken from priority 2
        w.set_cp0(12, 0, entry_status);
        w.set_cp0(13, 0, (static_cast<std::uint32_t>(v.priority) << 10) | (1u << 23));
        w.set_cp0(14, 0, kEpc);
        w.set_cp0(12, 2, 1u << 26);  // HSS 1, CSS = PSS = 0
        const auto steps = w.run(elf().address_of("__vector_stub_" + std::to_string(v.vector)));
        ASSERT_FALSE(steps.empty());
        ASSERT_EQ(steps.back().kind, Step::Kind::Eret);

        auto first_of = [&](Step::Kind k, std::size_t from = 0) {
            for (std::size_t i = from; i < steps.size(); ++i) {
                if (steps[i].kind == k) return i;
            }
            return steps.size();
        };
        const std::size_t call = first_of(Step::Kind::Call);
        ASSERT_LT(call, steps.size());
        EXPECT_EQ(first_of(Step::Kind::Rdpgpr), steps.size());

        // The frame lies below the interrupted stack, with the call's 16-byte argument area.
        const auto sp_at_call = steps[call].regs[reg::sp];
        ASSERT_TRUE(sp_at_call.has_value());
        EXPECT_EQ(*sp_at_call % 8, 0u);
        std::set<std::uint32_t> saved_before_call;
        for (std::size_t i = 0; i < steps.size(); ++i) {
            if (steps[i].kind != Step::Kind::Store) continue;
            ASSERT_TRUE(steps[i].addr.has_value());
            EXPECT_GE(*steps[i].addr, *sp_at_call + 16);
            EXPECT_LT(*steps[i].addr, kInterruptedSp);
            if (i < call && steps[i].value) saved_before_call.insert(*steps[i].value);
        }

        // EPC and Status are on the stack before the level is raised and nesting allowed.
        const std::size_t raise = first_of(Step::Kind::Mtc0);
        ASSERT_LT(raise, call);
        EXPECT_EQ(steps[raise].reg, 12);
        ASSERT_TRUE(steps[raise].value.has_value());
        const std::uint32_t running = *steps[raise].value;
        EXPECT_EQ((running >> 10) & 0x3F, static_cast<std::uint32_t>(v.priority)) << "Status.IPL = Cause.RIPL";
        EXPECT_EQ(running & (kStatusEXL | kStatusERL), 0u);
        EXPECT_TRUE(running & kStatusIE);
        std::set<std::uint32_t> saved_before_raise;
        for (std::size_t i = 0; i < raise; ++i) {
            if (steps[i].kind == Step::Kind::Store && steps[i].value) saved_before_raise.insert(*steps[i].value);
        }
        EXPECT_TRUE(saved_before_raise.count(kEpc));
        EXPECT_TRUE(saved_before_raise.count(entry_status));
        for (int r : kCallerSaved) EXPECT_TRUE(saved_before_call.count(0x1000u + r)) << "r" << r;
        EXPECT_TRUE(saved_before_call.count(kHi));
        EXPECT_TRUE(saved_before_call.count(kLo));

        // Exit: interrupts off before EPC and Status are restored; eret after a hazard barrier.
        const std::size_t di = first_of(Step::Kind::Di, call);
        ASSERT_LT(di, steps.size());
        for (std::size_t i = call; i < di; ++i) EXPECT_NE(steps[i].kind, Step::Kind::Mtc0);
        EXPECT_EQ(steps[steps.size() - 2].kind, Step::Kind::Ehb);
        EXPECT_EQ(w.cp0(14, 0), kEpc);
        EXPECT_EQ(w.cp0(12, 0), entry_status) << "Status restored, EXL = 1 again";

        // What eret returns to: every register a C function may change holds its value again,
        // and the stack is balanced.
        for (int r : kCallerSaved) EXPECT_EQ(w.reg(r), 0x1000u + r) << "r" << r;
        EXPECT_EQ(w.hi(), kHi);
        EXPECT_EQ(w.lo(), kLo);
        EXPECT_EQ(w.reg(reg::sp), kInterruptedSp);
    }
    EXPECT_EQ(walked, static_cast<int>(kVectors.size()) - 1) << "every vector but the radio's runs on set 0";
}

// The priority-7 stub on shadow register set 1, which no other code uses: it saves no general
// register and touches no memory (the interrupted code's registers are in the other set, and
// no wrpgpr reaches them); the handler runs at IPL 7 with EXL cleared on set 1's own stack;
// hi/lo, which both sets share, come back; EPC is never written and Status is restored with
// EXL = 1 before eret.
TEST_P(EveryImage, ThePriority7StubSavesNoRegisterAndRunsOnSetOnesOwnStack) {
    constexpr std::uint32_t kEpc = 0x9D001234, kHi = 0xAAAA0001, kLo = 0xBBBB0002;
    const auto radio = std::find_if(kVectors.begin(), kVectors.end(),
                                    [](const VectorEntry& v) { return v.priority == kShadowSetPriority; });
    ASSERT_NE(radio, kVectors.end());
    EXPECT_EQ(radio->vector, 32) << "UART2, the radio";
    const std::uint32_t own_sp = shadow_stack_pointer(elf());
    const std::uint32_t gp = elf().address_of("_gp");
    MipsWalker w(elf());
    // Set 1 as the start-up left it ($sp, $gp) and stale elsewhere; the interrupted set's own.
    for (int r = 1; r < 32; ++r) {
        w.set_reg(r, r == reg::sp ? own_sp : r == reg::gp ? gp : 0x5000u + r);
        w.set_previous_set_reg(r, 0x1000u + r);
    }
    w.set_hilo(kHi, kLo);
    const std::uint32_t entry_status = kStatusIE | kStatusEXL | (5u << 10);  // taken from priority 5
    w.set_cp0(12, 0, entry_status);
    w.set_cp0(13, 0, (7u << 10) | (1u << 23));
    w.set_cp0(14, 0, kEpc);
    w.set_cp0(12, 2, (1u << 26) | 1u);  // HSS 1, CSS 1, PSS 0
    const auto steps = w.run(elf().address_of("__vector_stub_32"));
    ASSERT_GE(steps.size(), 2u);
    ASSERT_EQ(steps.back().kind, Step::Kind::Eret);
    EXPECT_EQ(steps[steps.size() - 2].kind, Step::Kind::Ehb);

    std::vector<std::size_t> calls, status_writes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        EXPECT_NE(s.kind, Step::Kind::Store) << std::hex << s.pc;
        EXPECT_NE(s.kind, Step::Kind::Load) << std::hex << s.pc;
        EXPECT_NE(s.kind, Step::Kind::Rdpgpr) << std::hex << s.pc;
        EXPECT_NE(s.kind, Step::Kind::Wrpgpr) << std::hex << s.pc;
        if (s.kind == Step::Kind::Call) calls.push_back(i);
        if (s.kind == Step::Kind::Mtc0) {
            EXPECT_EQ(std::make_pair(s.reg, s.sel), std::make_pair(12, 0)) << "only Status is written";
            status_writes.push_back(i);
        }
    }
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(status_writes.size(), 2u);
    ASSERT_LT(status_writes[0], calls[0]);
    ASSERT_GT(status_writes[1], calls[0]);

    // The handler runs at IPL 7 (nothing nests), EXL and ERL clear, IE and the rest as at entry.
    const Value running = steps[status_writes[0]].value;
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ((*running >> 10) & 0x3F, 7u);
    EXPECT_EQ(*running & ~(0x3Fu << 10), entry_status & ~(0x3Fu << 10 | kStatusEXL | kStatusERL));
    // ... on set 1's own stack and $gp, as the start-up left them.
    EXPECT_EQ(steps[calls[0]].regs[reg::sp], own_sp);
    EXPECT_EQ(steps[calls[0]].regs[reg::gp], gp);

    // Exit: Status back with EXL = 1 (interrupts masked up to the eret), EPC untouched, hi/lo
    // as the interrupted code had them, set 1's $sp ready for the next entry.
    EXPECT_EQ(steps[status_writes[1]].value, entry_status);
    EXPECT_EQ(w.cp0(14, 0), kEpc);
    EXPECT_EQ(w.hi(), kHi);
    EXPECT_EQ(w.lo(), kLo);
    EXPECT_EQ(w.reg(reg::sp), own_sp);
}

TEST_P(EveryImage, UnusedVectorsAndExceptionsLeadToTheSoftwareReset) {
    const std::uint32_t reset = elf().address_of("__software_reset");
    std::set<int> used;
    for (const VectorEntry& v : kVectors) used.insert(v.vector);
    for (int vector = 0; vector < 64; ++vector) {
        if (used.count(vector)) continue;
        EXPECT_EQ(jump_target(elf(), vector_slot(vector)), reset) << "vector " << vector;
    }
    EXPECT_EQ(jump_target(elf(), kGeneralException), reset) << "general exception";
    EXPECT_EQ(jump_target(elf(), kBootstrapException), reset) << "exception while BEV = 1";
}

TEST_P(EveryImage, SoftwareResetUnlocksSyskeyThenSetsAndReadsBackRswrst) {
    MipsWalker w(elf());
    const auto steps = w.run(elf().address_of("__software_reset"));
    std::vector<std::pair<Value, Value>> stores;
    std::vector<Value> loads;
    for (const Step& s : steps) {
        if (s.kind == Step::Kind::Store) stores.emplace_back(s.addr, s.value);
        if (s.kind == Step::Kind::Load) loads.push_back(s.addr);
    }
    ASSERT_EQ(stores.size(), 3u);
    EXPECT_EQ(stores[0], std::make_pair(Value(kSyskey), Value(map::sys::SYSKEY_UNLOCK_1)));
    EXPECT_EQ(stores[1], std::make_pair(Value(kSyskey), Value(map::sys::SYSKEY_UNLOCK_2)));
    EXPECT_EQ(stores[2].first, kRswrst);
    ASSERT_TRUE(stores[2].second.has_value());
    EXPECT_EQ(*stores[2].second & 1u, 1u) << "RSWRST.SWRST";
    EXPECT_EQ(loads, std::vector<Value>{Value(kRswrst)});
    EXPECT_EQ(steps.back().kind, Step::Kind::SelfLoop);
}

TEST_P(EveryImage, HexFileHoldsTheConfigurationWordsOfItsLink) {
    EXPECT_EQ(hex().read32(0x1FC02FF0), 0xFFFFFFFFu) << "DEVCFG3: FSRSSEL priority 7";
    EXPECT_EQ(hex().read32(0x1FC02FF4), 0xFFF8FFD9u) << "DEVCFG2: FRC / 2 x 20 / 1";
    EXPECT_EQ(hex().read32(0x1FC02FF8), 0xFF74FFD9u) << "DEVCFG1: FRCPLL, PBCLK / 8, WDT off, SOSC off";
    EXPECT_EQ(hex().read32(0x1FC02FFC), GetParam().devcfg0) << "DEVCFG0: DEBUG, ICESEL PGx2";
}

TEST_P(EveryImage, HexFileCarriesExactlyTheLoadableImageAtPhysicalFlashAddresses) {
    std::size_t expected = 0;
    std::ifstream in(kImagesDir + "/" + GetParam().name + ".elf", std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const cross::ElfSegment& seg : elf().segments()) {
        if (seg.type != 1 || seg.filesz == 0) continue;
        EXPECT_TRUE(kBootFlash.contains(seg.paddr, seg.filesz) || kProgramFlash.contains(seg.paddr, seg.filesz))
            << std::hex << seg.paddr;
        for (std::uint32_t i = 0; i < seg.filesz; ++i) {
            auto it = hex().bytes().find(seg.paddr + i);
            ASSERT_NE(it, hex().bytes().end()) << std::hex << seg.paddr + i;
            ASSERT_EQ(it->second, static_cast<std::uint8_t>(file.at(seg.offset + i))) << std::hex << seg.paddr + i;
        }
        expected += seg.filesz;
    }
    EXPECT_EQ(hex().bytes().size(), expected) << "bytes in the HEX file that no segment loads";
}

TEST_P(EveryImage, SectionsStayInsideTheDeviceAndOutOfTheDebuggersAreas) {
    const bool debug = GetParam().debug_link;
    const std::vector<Range> debugger = {{0x1FC00480, 0x1FC00488}, {0x1FC02000, 0x1FC02FF0}, {0x00000000, 0x00000200}};
    for (const cross::ElfSection& s : elf().sections()) {
        if (!s.alloc() || s.size == 0) continue;
        SCOPED_TRACE(s.name);
        // KSEG0 (0x8..., 0x9...) or KSEG1 (0xA..., 0xB...) views only.
        EXPECT_GE(s.addr, 0x80000000u);
        EXPECT_LT(s.addr, 0xC0000000u);
        const std::uint32_t p = physical(s.addr);
        EXPECT_TRUE(kBootFlash.contains(p, s.size) || kProgramFlash.contains(p, s.size) || kRam.contains(p, s.size))
            << std::hex << s.addr << " + " << s.size;
        if (Range{0x1FC02FF0, 0x1FC03000}.overlaps(p, s.size)) {
            EXPECT_EQ(s.name, ".config_words");
        }
        if (debug) {
            for (const Range& r : debugger) EXPECT_FALSE(r.overlaps(p, s.size)) << std::hex << s.addr;
        }
    }
    EXPECT_EQ(elf().address_of("_stack_top"), kStackTop);
    EXPECT_GE(kStackTop - elf().address_of("_end"), 0x2000u) << "room for the stack";
}

TEST_P(EveryImage, KeepsTheNamesTheFirmwareAndTheEmulatorBindTo) {
    std::set<std::string> functions, objects;
    for (const cross::ElfSymbol& s : elf().symbols()) {
        if (!s.defined() || s.bind == 0) continue;
        if (s.type == 2) functions.insert(demangled_name(s.name));
        if (s.type == 1) objects.insert(s.name);
    }
    for (const char* f : {"configure_uart", "setup_devices", "configI2C", "configure_interrupts", "configure_timers",
                          "config_outputCompare", "GPSTest", "LoRa", "function_that_does_something_with_data",
                          "readLidar", "driveForward", "coast", "setGPS", "startI2C", "putI2C", "getI2C"}) {
        EXPECT_TRUE(functions.count(f)) << f;
    }
    // C linkage: the symbol is the plain name.
    std::vector<std::string> plain = {"main", "__software_reset", "_reset", "_startup"};
    for (const VectorEntry& v : kVectors) {
        plain.push_back(v.handler);
        plain.push_back("__vector_stub_" + std::to_string(v.vector));
    }
    for (const std::string& f : plain) {
        const auto s = elf().symbol(f);
        EXPECT_TRUE(s && s->defined() && s->type == 2) << f;
    }
    for (const char* o : {"newDataRead", "SWITCH_COMMAND", "MEASURE_TIMER_CONDITION", "__XC_UART", "received_string",
                          "totalAttempt"}) {
        EXPECT_TRUE(objects.count(o)) << o;
    }
    const auto payload = elf().symbol("totalAttempt");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->size, GetParam().payload_length) << "the build's payload length";
}

TEST_P(EveryImage, LinksClockdelayUnderItsCNamesWithItsInitialClockValues) {
    for (const char* f : {"set_sys_clock", "get_sys_clock", "set_pb_clock", "get_pb_clock", "delay_ms", "delay_us"}) {
        const auto s = elf().symbol(f);
        EXPECT_TRUE(s && s->defined() && s->type == 2 && s->bind == 1) << f;
    }
    const cross::ElfSection* data = elf().section(".data");
    ASSERT_NE(data, nullptr);
    const auto seg = std::find_if(elf().segments().begin(), elf().segments().end(),
                                  [&](const cross::ElfSegment& s) { return s.type == 1 && s.vaddr == data->addr; });
    ASSERT_NE(seg, elf().segments().end());
    for (auto [name, value] : {std::pair{"FCY", 80000000u}, std::pair{"PBCLK", 10000000u}}) {
        SCOPED_TRACE(name);
        const auto s = elf().symbol(name);
        ASSERT_TRUE(s && s->defined());
        EXPECT_EQ(s->type, 1);
        EXPECT_EQ(s->size, 4u);
        ASSERT_GE(s->value, data->addr);
        ASSERT_LT(s->value, data->addr + data->size);
        // In RAM once the start-up code has copied it, and in the data image the programmer writes.
        EXPECT_EQ(elf().read32(s->value), value);
        EXPECT_EQ(hex().read32(seg->paddr + (s->value - data->addr)), value);
    }
}

// A size report (<build>.size beside the image) as numbers: each region's "N of M bytes", and
// the stack's room and top from the RAM line; -1 where a figure is missing.
struct SizeReport {
    long boot_used = -1, boot_capacity = -1, flash_used = -1, flash_capacity = -1, ram_used = -1, ram_capacity = -1;
    long stack_bytes = -1, stack_top = -1;
};

SizeReport read_size_report(const std::string& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    auto figures = [&](const std::string& pattern, long& first, long& second, int base) {
        std::smatch m;
        if (!std::regex_search(text, m, std::regex(pattern))) return;
        first = std::stol(m[1]);
        second = std::stol(m[2], nullptr, base);
    };
    SizeReport r;
    figures("boot flash: +([0-9]+) of ([0-9]+) bytes", r.boot_used, r.boot_capacity, 10);
    figures("program flash: +([0-9]+) of ([0-9]+) bytes", r.flash_used, r.flash_capacity, 10);
    figures("RAM: +([0-9]+) of ([0-9]+) bytes", r.ram_used, r.ram_capacity, 10);
    figures("stack ([0-9]+) bytes below 0x([0-9A-F]{8})\\n", r.stack_bytes, r.stack_top, 16);
    return r;
}

// main's argument save area ($a0-$a3), which the start-up reserves below the stack's top.
constexpr std::uint32_t kArgumentSaveArea = 16;

// $sp as the start-up code hands it to main, followed from the reset vector.
std::optional<std::uint32_t> stack_pointer_at_main(const ElfFile& elf) {
    for (const Step& s : core_after_reset(elf).run(elf.address_of("_startup"))) {
        if (s.kind == Step::Kind::Call && s.target == elf.address_of("main")) return s.regs[reg::sp];
    }
    return std::nullopt;
}

TEST_P(EveryImage, SizeReportAddsUpTheImagesSections) {
    std::uint32_t boot = 0, flash = 0, ram = 0;
    for (const cross::ElfSection& s : elf().sections()) {
        if (!s.alloc()) continue;
        const std::uint32_t p = physical(s.addr);
        if (kBootFlash.contains(p, s.size)) boot += s.size;
        if (kProgramFlash.contains(p, s.size)) flash += s.size;
        if (kRam.contains(p, s.size)) {
            ram += s.size;
            if (!s.nobits()) flash += s.size;
        }
    }
    const SizeReport report = read_size_report(kImagesDir + "/" + GetParam().name + ".size");
    EXPECT_EQ(report.boot_used, boot);
    EXPECT_EQ(report.flash_used, flash);
    EXPECT_EQ(report.ram_used, ram);
}

// The memory the report gives each region is the chip's, less the debugger's 512 bytes of RAM
// in its link; the stack starts where the start-up code puts $sp, above the 16-byte argument
// save area it reserves under main, with the room down to _end.
TEST_P(EveryImage, SizeReportGivesTheMemoryOfItsLink) {
    const SizeReport report = read_size_report(kImagesDir + "/" + GetParam().name + ".size");
    EXPECT_EQ(report.boot_capacity, kBootFlash.end - kBootFlash.begin);
    EXPECT_EQ(report.flash_capacity, kProgramFlash.end - kProgramFlash.begin);
    EXPECT_EQ(report.ram_capacity, kRam.end - kRam.begin - (GetParam().debug_link ? 0x200 : 0));
    const auto sp = stack_pointer_at_main(elf());
    ASSERT_TRUE(sp);
    EXPECT_EQ(report.stack_top, *sp + kArgumentSaveArea);
    EXPECT_EQ(report.stack_bytes, report.stack_top - elf().address_of("_end"));
}

// The production objects of rover_firmware linked again by a copy of the production linker
// script with half the RAM (ROVER_CHANGED_LINK_DIR): the start-up then puts the stack below
// 0xA0010000, and the report follows the link, not the chip.
TEST(SizeReport, FollowsALinkWithHalfTheRam) {
    const std::string base = std::string(ROVER_CHANGED_LINK_DIR) + "/rover_firmware-production-half-ram";
    const ElfFile elf = ElfFile::load(base + ".elf");
    ASSERT_EQ(stack_pointer_at_main(elf), 0xA0010000u - kArgumentSaveArea) << "the changed link";
    const SizeReport report = read_size_report(base + ".size");
    EXPECT_EQ(report.ram_capacity, 65536);
    EXPECT_EQ(report.stack_top, 0xA0010000);
    EXPECT_EQ(report.stack_bytes, 0xA0010000 - elf.address_of("_end"));
    // The same objects as the production image: the same use of each region.
    const SizeReport production = read_size_report(kImagesDir + "/rover_firmware-production.size");
    EXPECT_EQ(report.ram_used, production.ram_used);
    EXPECT_EQ(report.flash_used, production.flash_used);
    EXPECT_EQ(report.boot_used, production.boot_used);
    EXPECT_EQ(report.flash_capacity, production.flash_capacity);
}

// Program flash as the size report counts it: code and constants in program flash, and the
// initialised-data image the start-up copies from there; boot flash apart.
std::uint32_t program_flash_bytes(const ElfFile& elf) {
    std::uint32_t flash = 0;
    for (const cross::ElfSection& s : elf.sections()) {
        if (!s.alloc()) continue;
        const std::uint32_t p = physical(s.addr);
        if (kProgramFlash.contains(p, s.size) || (kRam.contains(p, s.size) && !s.nobits())) flash += s.size;
    }
    return flash;
}

TEST_P(EveryImage, ProgramFlashStaysWithinEighteenKilobytes) {
    EXPECT_LE(program_flash_bytes(elf()), 18432u);
}

// The interrupt entry code (each vector's stub and the shared save and restore sequences) sits
// in the EBase page behind the vector table, in boot flash: program flash is the firmware's.
TEST_P(EveryImage, InterruptEntryCodeFollowsTheVectorTableInItsPage) {
    const std::uint32_t table_end = vector_slot(64);
    std::vector<std::string> entry_code = {"__interrupt_save", "__interrupt_restore"};
    for (const VectorEntry& v : kVectors) entry_code.push_back("__vector_stub_" + std::to_string(v.vector));
    for (const std::string& name : entry_code) {
        const auto s = elf().symbol(name);
        ASSERT_TRUE(s && s->defined()) << name;
        EXPECT_GE(s->value, table_end) << name;
        EXPECT_LE(s->value + s->size, kEbase + 0x1000) << name;
        EXPECT_TRUE(kBootFlash.contains(physical(s->value), s->size)) << name;
    }
}

// Every routine the image's objects define (the firmware's, the console formatter's, the
// soft-float and memory routines', the start-up's and the vectors') and every one of
// libclockdelay.a is in the image, whole: a routine of its name and size, in flash. None is
// left out because nothing calls it: a debugger or a later build does. Every firmware source
// is among the objects.
TEST_P(EveryImage, KeepsEveryRoutineOfTheObjectsItIsLinkedFrom) {
    auto members = cross::load_archive_members(kImagesDir + "/" + GetParam().name + ".objects.a");
    for (ElfFile& m : cross::load_archive_members(kImagesDir + "/libclockdelay.a")) members.push_back(std::move(m));
    std::set<std::string> objects;
    for (const ElfFile& m : members) objects.insert(m.name());
    int sources = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ROVER_FIRMWARE_DIR)) {
        if (entry.path().extension() != ".cpp") continue;
        ++sources;
        EXPECT_TRUE(objects.count(entry.path().filename().string() + ".obj")) << entry.path();
    }
    EXPECT_GE(sources, 17);

    // The image's routines: name and size, each in boot or program flash.
    std::map<std::pair<std::string, std::uint32_t>, int> in_image;
    for (const cross::ElfSymbol& s : elf().symbols()) {
        if (!s.defined() || s.type != 2 || s.size == 0) continue;
        EXPECT_TRUE(kProgramFlash.contains(physical(s.value), s.size) || kBootFlash.contains(physical(s.value), s.size))
            << s.name;
        ++in_image[{s.name, s.size}];
    }
    // Global routines once (an inline one is defined in every object that includes it), local
    // ones as often as the objects define them.
    std::map<std::pair<std::string, std::uint32_t>, int> wanted;
    int routines = 0;
    for (const ElfFile& m : members) {
        for (const cross::ElfSymbol& s : m.symbols()) {
            if (!s.defined() || s.type != 2 || s.size == 0) continue;
            ++routines;
            int& n = wanted[{s.name, s.size}];
            n = s.bind == 0 ? n + 1 : 1;
        }
    }
    EXPECT_GT(routines, 150);
    for (const auto& [routine, count] : wanted) {
        EXPECT_GE(in_image[routine], count) << demangled_name(routine.first) << " (" << routine.first << "), "
                                            << routine.second << " bytes";
    }
    // The drivers nothing in the main loop calls are there too.
    for (const char* f : {"_Z7readGAMv", "_Z13initializeGAMv", "_Z7readAltv", "_Z13initializeAltv", "__divsf3",
                          "__unordsf2", "memmove"}) {
        const auto s = elf().symbol(f);
        EXPECT_TRUE(s && s->defined() && s->size > 0) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(CrossBuild, EveryImage, ::testing::ValuesIn(kImages), [](const auto& info) {
    std::string n = info.param.name;
    std::replace(n.begin(), n.end(), '-', '_');
    return n;
});

TEST(ClockdelayLibrary, HoldsTheSixFunctionsAndTwoClocksWithCLinkageForTheChip) {
    const auto members = cross::load_archive_members(kImagesDir + "/libclockdelay.a");
    ASSERT_FALSE(members.empty());
    std::set<std::string> functions, objects;
    for (const ElfFile& m : members) {
        SCOPED_TRACE(m.name());
        EXPECT_EQ(m.file_type(), 1) << "ET_REL";
        EXPECT_EQ(m.machine(), 8) << "EM_MIPS";
        EXPECT_EQ(m.flags() & 0xF0000000u, 0x70000000u) << "mips32r2";
        EXPECT_EQ(m.flags() & 0x6u, 0u) << "no PIC / abicalls";
        // .MIPS.abiflags: fp_abi (byte 7) 3 = soft float.
        const cross::ElfSection* abi = m.section(".MIPS.abiflags");
        ASSERT_NE(abi, nullptr);
        EXPECT_EQ(m.contents(*abi).at(7), 3);
        for (const cross::ElfSymbol& s : m.symbols()) {
            if (!s.defined() || s.bind != 1) continue;
            (s.type == 2 ? functions : objects).insert(s.name);
        }
    }
    EXPECT_EQ(functions, (std::set<std::string>{"set_sys_clock", "get_sys_clock", "set_pb_clock", "get_pb_clock",
                                                 "delay_ms", "delay_us"}));
    EXPECT_EQ(objects, (std::set<std::string>{"FCY", "PBCLK"}));
}

}  // namespace
