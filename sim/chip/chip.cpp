// Wiring of the virtual chip: every model mapped at its place in the bench's register map.
#include "chip.h"

#include "configuration_words.h"

namespace sim {

Chip::Chip()
    : uart1("UART1", regmap::uart::base(1), {irq::kU1Error, irq::kU1Rx, irq::kU1Tx}, sched, intc, osc),
      uart2("UART2", regmap::uart::base(2), {irq::kU2Error, irq::kU2Rx, irq::kU2Tx}, sched, intc, osc),
      uart6("UART6", regmap::uart::base(6), {irq::kU6Error, irq::kU6Rx, irq::kU6Tx}, sched, intc, osc) {
    using namespace regmap::sys;
    sysregs.add(OSCCON, 0, 0, true);
    sysregs.add(DDPCON, DDPCON_JTAGEN, DDPCON_TROEN | DDPCON_JTAGEN, false);  // JTAGEN set at reset
    sysregs.add(DEVID, kDevid, 0, false);
    cache.add(CHECON, CHECON_RESET, CHECON_PFMWS.mask() | CHECON_PREFEN.mask(), true);
    bus_matrix.add(BMXCON, BMXCON_BMXWSDRM, BMXCON_BMXWSDRM, true);  // only the field the start-up uses

    bus.set_fault_log(&faults);
    bus.map(regmap::intc::kBlock.base, regmap::intc::kBlock.span, &intc, "interrupt controller");
    bus.map(kOscillator.base, kOscillator.span, &sysregs, "system registers");
    bus.map(kDebugPort.base, kDebugPort.span, &sysregs, "system registers");
    bus.map(kUnlockKey.base, kUnlockKey.span, &software_reset, "software reset");
    bus.map(kResetControl.base, kResetControl.span, &software_reset, "software reset");
    bus.map(kPrefetchCache.base, kPrefetchCache.span, &cache, "prefetch cache");
    bus.map(kBusMatrix.base, kBusMatrix.span, &bus_matrix, "bus matrix");
    bus.map(regmap::adc::kBlock.base, regmap::adc::kBlock.span, &adc1, "ADC1");
    bus.map(regmap::ports::kBlock.base, regmap::ports::kBlock.span, &ports, "ports");
    bus.map(uart1.base(), regmap::uart::kSpan, &uart1, "UART1");
    bus.map(uart2.base(), regmap::uart::kSpan, &uart2, "UART2");
    bus.map(uart6.base(), regmap::uart::kSpan, &uart6, "UART6");
    bus.map(timer2.base(), regmap::timer::kSpan, &timer2, "Timer 2");
    bus.map(timer3.base(), regmap::timer::kSpan, &timer3, "Timer 3");
    bus.map(timer4.base(), regmap::timer::kSpan, &timer4, "Timer 4");
    bus.map(timer5.base(), regmap::timer::kSpan, &timer5, "Timer 5");
    bus.map(oc2.base(), regmap::oc::kSpan, &oc2, "output compare 2");
    bus.map(i2c4.base(), regmap::i2c::kSpan, &i2c4, "I2C4");
    bus.map(regmap::dma::kBase, regmap::dma::kSpan, &dma, "DMA controller");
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
    put(oc2.base() + oc::CON, 0);
    put(oc2.base() + oc::R, 0);
    put(oc2.base() + oc::RS, 0);
    for (std::uint32_t r : {i2c::CON, i2c::ADD, i2c::MSK, i2c::BRG}) put(i2c4.base() + r, 0);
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
