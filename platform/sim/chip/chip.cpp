// Wiring of the virtual chip: every model mapped at its place in the bench's register map.
#include "chip.h"

namespace sim {

// Builds the chip by handing the UARTs the shared scheduler, interrupt controller and oscillator,
// filling the plain register blocks with their start values, and mapping every model on the bus by
// address range. After that, a register access finds its model through the bus alone. The bus
// keeps working on members of this object by address, so the chip has to stay where it was
// constructed.
Chip::Chip()
    : uart1("UART1", regmap::uart::base(1), {irq::kU1Error, irq::kU1Rx, irq::kU1Tx}, sched, intc, osc),
      uart2("UART2", regmap::uart::base(2), {irq::kU2Error, irq::kU2Rx, irq::kU2Tx}, sched, intc, osc),
      uart6("UART6", regmap::uart::base(6), {irq::kU6Error, irq::kU6Rx, irq::kU6Tx}, sched, intc, osc) {
    using namespace regmap::sys;
    sysregs.add(OSCCON, kOsccon, 0, true);
    // Only these two bits can be written, and TROEN starts clear.
    sysregs.add(DDPCON, DDPCON_JTAGEN, DDPCON_TROEN | DDPCON_JTAGEN, false);  // JTAGEN set at reset
    sysregs.add(DEVID, kDevid, 0, false);
    cache.add(CHECON, CHECON_RESET, CHECON_PFMWS.mask() | CHECON_PREFEN.mask(), true);
    bus_matrix.add(BMXCON, BMXCON_BMXWSDRM, BMXCON_BMXWSDRM, true);  // only the field the start-up uses

    bus.set_fault_log(&faults);
    bus.map(regmap::intc::kBlock.base, regmap::intc::kBlock.span, &intc, "interrupt controller");
    // This range and the debug port's lead to the same register block.
    bus.map(kOscillator.base, kOscillator.span, &sysregs, "system registers");
    bus.map(kDebugPort.base, kDebugPort.span, &sysregs, "system registers");
    // Both ranges go to one model because the unlock sequence written to SYSKEY decides whether a
    // later write to RSWRST arms the reset.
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
    // Done last here, for UART2 and UART6 only; UART1 gets no transmit pin.
    uart2.set_tx_pin(ports, kU2TxPin.port, kU2TxPin.bit);
    uart6.set_tx_pin(ports, kU6TxPin.port, kU6TxPin.bit);
}

}  // namespace sim
