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
    sysregs.add(kAd1pcfgPhys, 0, 0x0000FFFFu, true);
    cache.add(kCheconPhys, kCheconReset, kCheconModelled, true);
    bus_matrix.add(kBmxconPhys, kBmxconReset, kBmxconModelled, true);

    bus.set_fault_log(&faults);
    bus.map(InterruptController::kBase, InterruptController::kSize, &intc, "interrupt controller");
    bus.map(kOscconPhys, 0x10, &sysregs, "system registers");
    bus.map(kDdpconPhys, 0x30, &sysregs, "system registers");
    bus.map(SoftwareReset::kSyskey, SoftwareReset::kBlockSize, &software_reset, "software reset");
    bus.map(SoftwareReset::kRswrst, SoftwareReset::kBlockSize, &software_reset, "software reset");
    bus.map(kAd1pcfgPhys, 0x10, &sysregs, "system registers");
    bus.map(kCheconPhys, 0x10, &cache, "prefetch cache");
    bus.map(kBmxconPhys, 0x10, &bus_matrix, "bus matrix");
    bus.map(Ports::kBase, Ports::kSize, &ports, "ports");
    bus.map(uart1.base(), Uart::kBlockSize, &uart1, "UART1");
    bus.map(uart2.base(), Uart::kBlockSize, &uart2, "UART2");
    bus.map(uart6.base(), Uart::kBlockSize, &uart6, "UART6");
    bus.map(timer2.base(), Timer::kBlockSize, &timer2, "Timer 2");
    bus.map(timer3.base(), Timer::kBlockSize, &timer3, "Timer 3");
    bus.map(timer4.base(), Timer::kBlockSize, &timer4, "Timer 4");
    bus.map(timer5.base(), Timer::kBlockSize, &timer5, "Timer 5");
    bus.map(oc2.base(), OutputCompare::kBlockSize, &oc2, "output compare 2");
    bus.map(i2c4.base(), I2cMaster::kBlockSize, &i2c4, "I2C4");
}

}  // namespace sim
