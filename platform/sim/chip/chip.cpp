// Wiring of the virtual chip: every model mapped at its datasheet address.
#include "chip.h"

#include <initializer_list>

namespace sim {

Chip::Chip()
    : uart1("UART1", 0x1F806000, {irq::kU1Error, irq::kU1Rx, irq::kU1Tx}, sched, intc, osc),
      uart2("UART2", 0x1F806800, {irq::kU2Error, irq::kU2Rx, irq::kU2Tx}, sched, intc, osc),
      uart6("UART6", 0x1F806600, {irq::kU6Error, irq::kU6Rx, irq::kU6Tx}, sched, intc, osc) {
    sysregs.add(kOscconPhys, kOsccon, 0, true);
    sysregs.add(kDdpconPhys, 1u << 3, 0x0000000Cu, false);  // JTAGEN set at reset; TROEN
    sysregs.add(kDevidPhys, kDevid, 0, false);
    sysregs.add(kSyskeyPhys, 0, 0xFFFFFFFFu, false);
    sysregs.add(kAd1pcfgPhys, 0, 0x0000FFFFu, true);

    bus.map(InterruptController::kBase, InterruptController::kSize, &intc);
    bus.map(kOscconPhys, 0x10, &sysregs);
    bus.map(kDdpconPhys, 0x40, &sysregs);
    bus.map(kAd1pcfgPhys, 0x10, &sysregs);
    bus.map(Ports::kBase, Ports::kSize, &ports);
    bus.map(uart1.base(), Uart::kBlockSize, &uart1);
    bus.map(uart2.base(), Uart::kBlockSize, &uart2);
    bus.map(uart6.base(), Uart::kBlockSize, &uart6);
    for (Timer* t : {&timer2, &timer3, &timer4, &timer5}) bus.map(t->base(), Timer::kBlockSize, t);
    bus.map(oc2.base(), OutputCompare::kBlockSize, &oc2);
    bus.map(i2c4.base(), I2cMaster::kBlockSize, &i2c4);
}

}  // namespace sim
