// Wiring of the virtual chip: every model mapped, with its block's layout, at its place in the
// bench's register map.
#include "chip.h"

#include "configuration_words.h"

namespace sim {

Chip::Chip() {
    using namespace regmap::sys;
    sysregs.add(OSCCON - kSystemOrigin, 0, 0);
    sysregs.add(DDPCON - kSystemOrigin, DDPCON_JTAGEN, DDPCON_TROEN | DDPCON_JTAGEN);  // JTAGEN set at reset
    sysregs.add(DEVID - kSystemOrigin, kDevid, 0);
    cache.add(0, CHECON_RESET, CHECON_PFMWS.mask() | CHECON_PREFEN.mask());
    bus_matrix.add(0, BMXCON_BMXWSDRM, BMXCON_BMXWSDRM);  // only the field the start-up uses

    // Each model with its block, its layout and its name in fault reports.
    namespace map = regmap;
    bus.set_fault_log(&faults);
    bus.map(map::intc::kBlock, map::intc::kLayout, intc, "interrupt controller");
    bus.map(kOscillator, kSystemLayout, sysregs, "system registers", kSystemOrigin);
    bus.map(kDebugPort, kSystemLayout, sysregs, "system registers", kSystemOrigin);
    bus.map(kUnlockKey, kResetLayout, software_reset, "software reset", kResetOrigin);
    bus.map(kResetControl, kResetLayout, software_reset, "software reset", kResetOrigin);
    bus.map(kPrefetchCache, kSingleLayout, cache, "prefetch cache");
    bus.map(kBusMatrix, kSingleLayout, bus_matrix, "bus matrix");
    bus.map(map::adc::kBlock, map::adc::kLayout, adc1, "ADC1");
    bus.map(map::ports::kBlock, map::ports::kLayout, ports, "ports");
    bus.map(map::uart::block(1), map::uart::kLayout, uart1, "UART1");
    bus.map(map::uart::block(2), map::uart::kLayout, uart2, "UART2");
    bus.map(map::uart::block(6), map::uart::kLayout, uart6, "UART6");
    bus.map(map::timer::block(2), map::timer::kLayout, timer2, "Timer 2");
    bus.map(map::timer::block(3), map::timer::kLayout, timer3, "Timer 3");
    bus.map(map::timer::block(4), map::timer::kLayout, timer4, "Timer 4");
    bus.map(map::timer::block(5), map::timer::kLayout, timer5, "Timer 5");
    bus.map(map::oc::block(2), map::oc::kLayout, oc2, "output compare 2");
    bus.map(map::i2c::block(4), map::i2c::kLayout, i2c4, "I2C4");
    bus.map(map::dma::block(), map::dma::kLayout, dma, "DMA controller");
    uart2.set_tx_pin(ports, kU2TxPin.port, kU2TxPin.bit);
    uart6.set_tx_pin(ports, kU6TxPin.port, kU6TxPin.bit);
    const rover_configuration::Words& w = rover_configuration::kProduction;
    configure(ConfigurationWords{w.devcfg3, w.devcfg2, w.devcfg1, w.devcfg0});
}

void Chip::configure(const ConfigurationWords& words) {
    osc.configure(words);
    words_ = words;
    // DEVCFG0.DEBUG (1:0) = 10 enables the debugger on the pair ICESEL (bit 3) selects:
    // 1 (erased) PGEC2/PGED2 = RB6/RB7, 0 PGEC1/PGED1 = RB1/RB0.
    const bool debugger = (words.devcfg0 & 3u) == 0b10;
    const bool pair2 = (words.devcfg0 >> 3) & 1u;
    ports.reserve_for_debugger(Port::B, !debugger ? 0u : pair2 ? (1u << 6 | 1u << 7) : (1u << 0 | 1u << 1),
                               pair2 ? "DEVCFG0: DEBUG on, ICESEL PGEC2/PGED2" : "DEVCFG0: DEBUG on, ICESEL PGEC1/PGED1");
}

void Chip::reset() {
    using namespace regmap;
    auto put = [this](std::uint32_t phys, std::uint32_t value) { bus.write(kseg1(phys), value); };
    // The peripherals first (switched off, their flags stop coming), the interrupt controller
    // after them, so no flag they raise on the way out stays set.
    for (int n : {1, 2, 6}) {
        put(uart::base(n) + uart::MODE, 0);
        put(uart::base(n) + uart::STA, 0);
        put(uart::base(n) + uart::BRG, 0);
    }
    for (int n = 2; n <= 5; ++n) {
        put(timer::base(n) + timer::CON, 0);
        put(timer::base(n) + timer::TMR, 0);
        put(timer::base(n) + timer::PR, 0xFFFF);
    }
    put(oc::base(2) + oc::CON, 0);
    put(oc::base(2) + oc::R, 0);
    put(oc::base(2) + oc::RS, 0);
    for (std::uint32_t r : {i2c::CON, i2c::ADD, i2c::MSK, i2c::BRG}) put(i2c::base(4) + r, 0);
    // Every pin an input again, every latch as undefined as at power-up; the channels off.
    ports.reset();
    dma.reset();
    put(adc::AD1PCFG, 0);
    put(sys::DDPCON, sys::DDPCON_JTAGEN);
    put(sys::CHECON, sys::CHECON_RESET);
    put(sys::BMXCON, sys::BMXCON_BMXWSDRM);
    put(intc::kBase + intc::INTCON, 0);
    put(intc::kBase + intc::IPTMR, 0);
    for (int n = 0; n < intc::kFlagWords; ++n) {
        put(intc::kBase + intc::IEC(n), 0);
        put(intc::kBase + intc::IFS(n), 0);
    }
    for (int n = 0; n < intc::kPriorityWords; ++n) put(intc::kBase + intc::IPC(n), 0);
    software_reset.clear();
}

}  // namespace sim
