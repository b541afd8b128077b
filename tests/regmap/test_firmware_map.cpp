// The bench's register map held against the firmware's own (platform/include/pic32mx/
// registers.h): every register the firmware names is at the same address in the bench's map,
// every bit, field and code it names has the same bits there, and every vector the firmware
// has a handler for is a vector of the bench's interrupt source table. A name the firmware adds
// without a counterpart here fails the test.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "chip/regmap/regmap.h"
#include "interrupt_vectors.h"
#include "pic32mx/registers.h"

namespace {

namespace map = sim::regmap;
namespace irq = map::intc::irq;
namespace vec = map::intc::vec;

// One name of the firmware's map with its value there and in the bench's map: an address, a
// mask or a code. Flags and priority fields also carry the number of their register (IFS1,
// IPC8, ...) on both sides.
struct Entry {
    // Spelled by the macros below from the same token that supplies the value, so the text in a
    // failure message, the digits register_number() reads and the name looked up in registers.h
    // cannot drift from what was compared.
    const char* name;
    // Taken from registers.h at compile time; it must mean the same kind of thing as `bench` (both
    // addresses, both masks or both codes), since the test compares the two as plain numbers.
    std::uint32_t firmware;
    std::uint32_t bench;
    // Stays -1 on both sides for rows made by REG, BITS and FIELD, so the comparison of register
    // numbers holds for them without a special case.
    int firmware_register = -1;
    // Computed from the bench's source or vector number, whereas the firmware's side is read out
    // of the name; the two are equal only if the name states the register the bench would use.
    int bench_register = -1;
};

// The register number in a name such as "IFS1_U2RXIF" or "IPC12_U6IP".
constexpr int register_number(const char* name) {
    // Stays 0 if no digit follows the prefix.
    int n = 0;
    // Skips a prefix of exactly three letters (IFS, IEC, IPC), then reads decimal digits up to the
    // first other character. For "IPC12_U6IP" n goes 0, 1, 12 and the loop stops at '_', so the 6
    // further on is not read. A name shorter than three characters would be read past its end.
    for (const char* p = name + 3; *p >= '0' && *p <= '9'; ++p) n = 10 * n + (*p - '0');
    return n;
}

// Physical address of a port register: the letter becomes an index counted from A, so 'B' gives
// base(1) and 'G' gives base(6). The letter must be upper case. REG moves the result into KSEG1.
constexpr std::uint32_t port(char letter, std::uint32_t offset) { return map::ports::base(letter - 'A') + offset; }
// Mask of a vector's priority (IP) or subpriority (IS) field within its IPC register. The mask
// alone does not say which IPC register that is, so PRIORITY compares the register's number as
// well.
constexpr std::uint32_t ipc_field(int vector, bool priority) {
    return (priority ? map::intc::IP(vector) : map::intc::IS(vector)).mask();
}

// The bench's map gives physical addresses while the firmware's registers hold KSEG1 ones, so the
// bench's side is converted before the two are compared. Pass `phys` unconverted.
#define REG(name, phys) Entry{#name, name.addr, map::kseg1(phys)}
// For names that are plain numbers: single-bit masks, and codes such as OSCCON_COSC_SOSC or
// IRQ_U6RX. A name that is a field object belongs in FIELD, which asks it for its mask.
#define BITS(name, mask) Entry{#name, name, mask}
// Compares the masks of two field objects, which settles both the position and the width of the
// field.
#define FIELD(name, field) Entry{#name, name.mask(), (field).mask()}
// An interrupt's flag and enable bits sit at the same place in IFSn and IECn, so one source checks
// both: IFS1_U2RXIF and IEC1_U2RXIE are each held against irq::kU2Rx. The register number matters
// because the same bit in the wrong word would have an equal mask.
#define FLAG(name, source) \
    Entry{#name, name, map::intc::mask_of(source), register_number(#name), map::intc::word_of(source)}
// `ip` is true for a name ending in IP and false for one ending in IS. Swapping them picks the
// other field of the same IPC register, so the masks differ though the register numbers agree.
#define PRIORITY(name, vector, ip) \
    Entry{#name, name.mask(), ipc_field(vector, ip), register_number(#name), map::intc::ipc_of(vector)}

// The hand-written pairing of firmware names with bench names that two of the tests share. A
// register, mask, field or code added to registers.h needs a row here, made with the macro that
// fits its type.
const std::vector<Entry>& entries() {
    using namespace map;
    // Built at the first call and kept for the life of the program, so the reference returned
    // stays valid and later calls cost nothing.
    static const std::vector<Entry> all = {
        // Oscillator, debug port, analog pins
        REG(OSCCON, sys::OSCCON), FIELD(OSCCON_COSC, sys::OSCCON_COSC), FIELD(OSCCON_PBDIV, sys::OSCCON_PBDIV),
        BITS(OSCCON_COSC_SOSC, sys::OSC_SOSC), REG(DDPCON, sys::DDPCON), BITS(DDPCON_JTAGEN, sys::DDPCON_JTAGEN),
        REG(AD1PCFG, adc::AD1PCFG),
        // Ports
        REG(TRISB, port('B', ports::TRIS)), REG(PORTB, port('B', ports::PORT)), REG(LATB, port('B', ports::LAT)),
        REG(TRISC, port('C', ports::TRIS)), REG(PORTC, port('C', ports::PORT)), REG(LATC, port('C', ports::LAT)),
        REG(TRISD, port('D', ports::TRIS)), REG(PORTD, port('D', ports::PORT)), REG(LATD, port('D', ports::LAT)),
        REG(TRISE, port('E', ports::TRIS)), REG(PORTE, port('E', ports::PORT)), REG(LATE, port('E', ports::LAT)),
        REG(TRISF, port('F', ports::TRIS)), REG(PORTF, port('F', ports::PORT)), REG(LATF, port('F', ports::LAT)),
        REG(TRISG, port('G', ports::TRIS)), REG(PORTG, port('G', ports::PORT)), REG(LATG, port('G', ports::LAT)),
        // UARTs
        REG(U1MODE, uart::base(1) + uart::MODE), REG(U1STA, uart::base(1) + uart::STA),
        REG(U1TXREG, uart::base(1) + uart::TXREG), REG(U1RXREG, uart::base(1) + uart::RXREG),
        REG(U1BRG, uart::base(1) + uart::BRG), REG(U6MODE, uart::base(6) + uart::MODE),
        REG(U6STA, uart::base(6) + uart::STA), REG(U6TXREG, uart::base(6) + uart::TXREG),
        REG(U6RXREG, uart::base(6) + uart::RXREG), REG(U6BRG, uart::base(6) + uart::BRG),
        REG(U2MODE, uart::base(2) + uart::MODE), REG(U2STA, uart::base(2) + uart::STA),
        REG(U2TXREG, uart::base(2) + uart::TXREG), REG(U2RXREG, uart::base(2) + uart::RXREG),
        REG(U2BRG, uart::base(2) + uart::BRG),
        BITS(UxMODE_ON, uart::MODE_ON), BITS(UxMODE_BRGH, uart::MODE_BRGH), FIELD(UxMODE_PDSEL, uart::MODE_PDSEL),
        BITS(UxMODE_STSEL, uart::MODE_STSEL), BITS(UxSTA_URXDA, uart::STA_URXDA), BITS(UxSTA_OERR, uart::STA_OERR),
        BITS(UxSTA_FERR, uart::STA_FERR), BITS(UxSTA_PERR, uart::STA_PERR), BITS(UxSTA_RIDLE, uart::STA_RIDLE),
        FIELD(UxSTA_URXISEL, uart::STA_URXISEL), BITS(UxSTA_TRMT, uart::STA_TRMT), BITS(UxSTA_UTXBF, uart::STA_UTXBF),
        BITS(UxSTA_UTXEN, uart::STA_UTXEN), BITS(UxSTA_URXEN, uart::STA_URXEN), FIELD(UxSTA_UTXISEL, uart::STA_UTXISEL),
        // Timers
        REG(T2CON, timer::base(2) + timer::CON), REG(TMR2, timer::base(2) + timer::TMR),
        REG(PR2, timer::base(2) + timer::PR), REG(T3CON, timer::base(3) + timer::CON),
        REG(TMR3, timer::base(3) + timer::TMR), REG(PR3, timer::base(3) + timer::PR),
        REG(T4CON, timer::base(4) + timer::CON), REG(TMR4, timer::base(4) + timer::TMR),
        REG(PR4, timer::base(4) + timer::PR), REG(T5CON, timer::base(5) + timer::CON),
        REG(TMR5, timer::base(5) + timer::TMR), REG(PR5, timer::base(5) + timer::PR),
        BITS(TxCON_ON, timer::CON_ON), BITS(TxCON_SIDL, timer::CON_SIDL), BITS(TxCON_TGATE, timer::CON_TGATE),
        FIELD(TxCON_TCKPS, timer::CON_TCKPS), BITS(TxCON_T32, timer::CON_T32), BITS(TxCON_TCS, timer::CON_TCS),
        // Output compare 2
        REG(OC2CON, oc::base(2) + oc::CON), REG(OC2R, oc::base(2) + oc::R), REG(OC2RS, oc::base(2) + oc::RS),
        BITS(OCxCON_ON, oc::CON_ON), BITS(OCxCON_OC32, oc::CON_OC32), BITS(OCxCON_OCFLT, oc::CON_OCFLT),
        BITS(OCxCON_OCTSEL, oc::CON_OCTSEL), FIELD(OCxCON_OCM, oc::CON_OCM), BITS(OCM_PWM_NO_FAULT, oc::OCM_PWM_NO_FAULT),
        // I2C4
        REG(I2C4CON, i2c::base(4) + i2c::CON), REG(I2C4STAT, i2c::base(4) + i2c::STAT),
        REG(I2C4ADD, i2c::base(4) + i2c::ADD), REG(I2C4MSK, i2c::base(4) + i2c::MSK),
        REG(I2C4BRG, i2c::base(4) + i2c::BRG), REG(I2C4TRN, i2c::base(4) + i2c::TRN),
        REG(I2C4RCV, i2c::base(4) + i2c::RCV),
        BITS(I2CxCON_ON, i2c::CON_ON), BITS(I2CxCON_ACKDT, i2c::CON_ACKDT), BITS(I2CxCON_ACKEN, i2c::CON_ACKEN),
        BITS(I2CxCON_RCEN, i2c::CON_RCEN), BITS(I2CxCON_PEN, i2c::CON_PEN), BITS(I2CxCON_RSEN, i2c::CON_RSEN),
        BITS(I2CxCON_SEN, i2c::CON_SEN), BITS(I2CxSTAT_ACKSTAT, i2c::STAT_ACKSTAT),
        BITS(I2CxSTAT_TRSTAT, i2c::STAT_TRSTAT), BITS(I2CxSTAT_BCL, i2c::STAT_BCL), BITS(I2CxSTAT_IWCOL, i2c::STAT_IWCOL),
        BITS(I2CxSTAT_I2COV, i2c::STAT_I2COV), BITS(I2CxSTAT_P, i2c::STAT_P), BITS(I2CxSTAT_S, i2c::STAT_S),
        BITS(I2CxSTAT_RBF, i2c::STAT_RBF), BITS(I2CxSTAT_TBF, i2c::STAT_TBF),
        // Interrupt controller
        REG(INTCON, intc::kBase + intc::INTCON), REG(INTSTAT, intc::kBase + intc::INTSTAT),
        REG(IPTMR, intc::kBase + intc::IPTMR), REG(IFS0, intc::kBase + intc::IFS(0)),
        REG(IFS1, intc::kBase + intc::IFS(1)), REG(IFS2, intc::kBase + intc::IFS(2)),
        REG(IEC0, intc::kBase + intc::IEC(0)), REG(IEC1, intc::kBase + intc::IEC(1)),
        REG(IEC2, intc::kBase + intc::IEC(2)), REG(IPC0, intc::kBase + intc::IPC(0)),
        REG(IPC1, intc::kBase + intc::IPC(1)), REG(IPC2, intc::kBase + intc::IPC(2)),
        REG(IPC3, intc::kBase + intc::IPC(3)), REG(IPC4, intc::kBase + intc::IPC(4)),
        REG(IPC5, intc::kBase + intc::IPC(5)), REG(IPC6, intc::kBase + intc::IPC(6)),
        REG(IPC7, intc::kBase + intc::IPC(7)), REG(IPC8, intc::kBase + intc::IPC(8)),
        REG(IPC9, intc::kBase + intc::IPC(9)), REG(IPC10, intc::kBase + intc::IPC(10)),
        REG(IPC11, intc::kBase + intc::IPC(11)), REG(IPC12, intc::kBase + intc::IPC(12)),
        BITS(INTCON_MVEC, intc::INTCON_MVEC),
        FLAG(IFS0_T2IF, irq::kTimer2), FLAG(IFS0_OC2IF, irq::kOc2), FLAG(IFS0_T3IF, irq::kTimer3),
        FLAG(IFS0_T4IF, irq::kTimer4), FLAG(IFS0_T5IF, irq::kTimer5), FLAG(IFS0_U1EIF, irq::kU1Error),
        FLAG(IFS0_U1RXIF, irq::kU1Rx), FLAG(IFS0_U1TXIF, irq::kU1Tx), FLAG(IFS1_I2C4MIF, irq::kI2c4Master),
        FLAG(IFS1_U2EIF, irq::kU2Error), FLAG(IFS1_U2RXIF, irq::kU2Rx), FLAG(IFS1_U2TXIF, irq::kU2Tx),
        FLAG(IFS2_U6EIF, irq::kU6Error), FLAG(IFS2_U6RXIF, irq::kU6Rx), FLAG(IFS2_U6TXIF, irq::kU6Tx),
        FLAG(IEC0_T2IE, irq::kTimer2), FLAG(IEC0_T3IE, irq::kTimer3), FLAG(IEC0_T4IE, irq::kTimer4),
        FLAG(IEC0_T5IE, irq::kTimer5), FLAG(IEC1_I2C4MIE, irq::kI2c4Master), FLAG(IEC1_U2EIE, irq::kU2Error),
        FLAG(IEC1_U2RXIE, irq::kU2Rx), FLAG(IEC1_U2TXIE, irq::kU2Tx), FLAG(IEC2_U6EIE, irq::kU6Error),
        FLAG(IEC2_U6RXIE, irq::kU6Rx), FLAG(IEC2_U6TXIE, irq::kU6Tx),
        PRIORITY(IPC2_T2IP, vec::kTimer2, true), PRIORITY(IPC2_T2IS, vec::kTimer2, false),
        PRIORITY(IPC3_T3IP, vec::kTimer3, true), PRIORITY(IPC3_T3IS, vec::kTimer3, false),
        PRIORITY(IPC4_T4IP, vec::kTimer4, true), PRIORITY(IPC4_T4IS, vec::kTimer4, false),
        PRIORITY(IPC5_T5IP, vec::kTimer5, true), PRIORITY(IPC5_T5IS, vec::kTimer5, false),
        PRIORITY(IPC8_U2IP, vec::kUart2, true), PRIORITY(IPC8_U2IS, vec::kUart2, false),
        PRIORITY(IPC12_U6IP, vec::kUart6, true), PRIORITY(IPC12_U6IS, vec::kUart6, false),
        // DMA controller, channel 0
        REG(DMACON, dma::kBase + dma::CON), BITS(DMACON_ON, dma::CON_ON),
        REG(DCH0CON, dma::kBase + dma::channel(0) + dma::CHCON),
        REG(DCH0ECON, dma::kBase + dma::channel(0) + dma::CHECON),
        REG(DCH0INT, dma::kBase + dma::channel(0) + dma::CHINT),
        REG(DCH0SSA, dma::kBase + dma::channel(0) + dma::CHSSA),
        REG(DCH0DSA, dma::kBase + dma::channel(0) + dma::CHDSA),
        REG(DCH0SSIZ, dma::kBase + dma::channel(0) + dma::CHSSIZ),
        REG(DCH0DSIZ, dma::kBase + dma::channel(0) + dma::CHDSIZ),
        REG(DCH0DPTR, dma::kBase + dma::channel(0) + dma::CHDPTR),
        REG(DCH0CSIZ, dma::kBase + dma::channel(0) + dma::CHCSIZ),
        BITS(DCHxCON_CHAEN, dma::CHCON_CHAEN), BITS(DCHxCON_CHEN, dma::CHCON_CHEN),
        FIELD(DCHxECON_CHSIRQ, dma::CHECON_CHSIRQ), BITS(DCHxECON_SIRQEN, dma::CHECON_SIRQEN),
        BITS(IRQ_U6RX, static_cast<std::uint32_t>(irq::kU6Rx)),
    };
    return all;
}

// The names registers.h declares (registers, masks, fields, codes, helpers), read from its source.
std::set<std::string> firmware_names() {
    // The path is a macro that has to be supplied to the compiler. A file that cannot be opened
    // raises nothing here: the text stays empty, no name is found, and the size check in the
    // calling test reports it.
    std::ifstream in(ROVER_FIRMWARE_REGISTERS_H);
    std::stringstream text;
    text << in.rdbuf();
    // Needs a name of its own: the regex iterators point into this string, so it must outlive the
    // loop.
    std::string source = text.str();
    std::set<std::string> names;
    // Accepts three types and a name followed by '{', '=' or '('; the parenthesis lets in the
    // helper functions LAT_BIT and KVA_TO_PA. The match is on text, so a new declaration has to
    // keep this form to be found: one typed std::uint32_t would not be. Since \s also matches line
    // ends, a declaration may be split over lines.
    static const std::regex declaration(R"(inline\s+constexpr\s+(?:Sfr|SfrField|uint32_t)\s+(\w+)\s*[{=(])");
    // `end` is default-constructed, which is how a regex iterator marks the end of the matches.
    for (std::sregex_iterator it(source.begin(), source.end(), declaration), end; it != end; ++it) {
        // Group 1 is the declared name alone, without its type or initializer.
        names.insert((*it)[1]);
    }
    return names;
}

// Uses EXPECT throughout, so one run lists every disagreement instead of stopping at the first.
TEST(FirmwareMap, EveryRegisterBitAndFieldAgreesWithTheBenchMap) {
    for (const Entry& e : entries()) {
        // std::hex comes after the name and holds for both numbers that follow it.
        EXPECT_EQ(e.firmware, e.bench) << e.name << std::hex << ": firmware 0x" << e.firmware << ", bench 0x" << e.bench;
        // Catches a flag or priority field whose mask is right but whose name puts it in another
        // register.
        EXPECT_EQ(e.firmware_register, e.bench_register) << e.name << ": register number";
    }
    // LAT_BIT is a function and so has no row in entries(); it is tried here for each of the 16
    // pins a port can have.
    for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(LAT_BIT(n), map::bit(n)) << "LAT_BIT(" << n << ")";
    // KSEG1 SFRs, KSEG0 and KSEG1 RAM: the physical address the DMA controller is given.
    for (std::uint32_t address : {U6RXREG.addr, map::kseg0(0x1234), map::kseg1(0x1FFFC)}) {
        // Checks that the two conversions agree with each other, not with a literal address.
        EXPECT_EQ(KVA_TO_PA(address), map::physical(address)) << std::hex << "KVA_TO_PA(0x" << address << ")";
    }
}

// Compares the two sets of names in both directions, so that the value test above cannot pass
// merely because a row is absent.
TEST(FirmwareMap, EveryNameTheFirmwareDeclaresIsHeldAgainstTheBenchMap) {
    // The two helpers are functions, checked by calling them in the test above. Without this seed
    // they would be reported as having no counterpart.
    std::set<std::string> held{"LAT_BIT", "KVA_TO_PA"};
    for (const Entry& e : entries()) held.insert(e.name);
    std::set<std::string> declared = firmware_names();
    // Stops at once with the path if the header was not read or the pattern no longer fits it;
    // otherwise the last loop would report each held name separately. The 100 is only a floor well
    // below the real number, not a count to keep up to date.
    ASSERT_GT(declared.size(), 100u) << "registers.h was not read: " << ROVER_FIRMWARE_REGISTERS_H;
    // Finds a name added to the firmware without a row in entries().
    for (const std::string& name : declared) EXPECT_TRUE(held.count(name)) << name << " has no counterpart in this test";
    // The reverse direction. A name deleted from the firmware altogether already stops entries()
    // from compiling, so what this finds is a name still usable but no longer declared in a form
    // firmware_names() recognises.
    for (const std::string& name : held) EXPECT_TRUE(declared.count(name)) << name << " is not in registers.h";
}

// Takes the vectors from the firmware's own list, so a handler added there is checked without any
// change here.
TEST(FirmwareMap, EveryVectorWithAFirmwareHandlerHasSourcesInTheBenchTable) {
    struct Handler {
        int vector;
        const char* name;
    };
// Turns each item of the firmware's handler list into an initializer with its vector and the
// handler's name as text. The priority is part of the list's format but is not used. The trailing
// comma separates the items and is allowed after the last one.
#define ROVER_HANDLER(vector, priority, handler) Handler{vector, #handler},
    const Handler handlers[] = {ROVER_INTERRUPT_VECTORS(ROVER_HANDLER)};
#undef ROVER_HANDLER
    for (const Handler& h : handlers) {
        int sources = 0;
        // Adds 1 for each source routed to this vector. Several may share one, so the check below
        // asks for at least one rather than exactly one.
        for (const auto& s : map::intc::kSources) sources += s.vector == h.vector;
        EXPECT_GT(sources, 0) << h.name << " serves vector " << h.vector;
    }
}

}  // namespace
