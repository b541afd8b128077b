// The virtual PIC32MX695F512H: the peripherals the firmware uses, wired to one bus, one
// interrupt controller and one simulated clock. It knows nothing of the CPU that runs the
// firmware; a front-end (host or emulator) reads and writes registers, advances time, asks
// which vector to take and whether a software reset was requested, and reads the core timer.
#pragma once

#include <cstdint>
#include <optional>

#include "adc.h"
#include "bus.h"
#include "core_timer.h"
#include "dma.h"
#include "faults.h"
#include "i2c.h"
#include "intc.h"
#include "oscillator.h"
#include "output_compare.h"
#include "ports.h"
#include "regmap/regmap.h"
#include "reset.h"
#include "scheduler.h"
#include "system_regs.h"
#include "timer.h"
#include "uart.h"

namespace sim {

// The UARTs' transmit pins the board's devices listen on: U2TX (the radio module) on RF5,
// U6TX (towards the GPS receiver) on RG6. UART1's console pin is not wired to a port pin:
// no chip fact the bench has names it.
inline constexpr PinId kU2TxPin{Port::F, 5};
inline constexpr PinId kU6TxPin{Port::G, 6};

class Chip {
public:
    Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    Time now() const { return sched.now(); }
    void advance_to(Time t) { sched.advance_to(t); }
    void advance(Time dt) { sched.advance_to(sched.now() + dt); }

    // The configuration words of the image the front-end runs, before its first instruction:
    // the clocks (oscillator.h), and with the debugger enabled (DEVCFG0.DEBUG = 10) the pins
    // DEVCFG0.ICESEL gives it. Throws std::runtime_error for words the bench does not model.
    // Until then the chip has the production build's words.
    void configure(const ConfigurationWords& words);
    const ConfigurationWords& configuration() const { return words_; }

    std::uint32_t read32(std::uint32_t addr) { return bus.read(addr); }
    void write32(std::uint32_t addr, std::uint32_t value) { bus.write(addr, value); }

    // A reset other than power-up (the software reset): every register a model has goes back
    // to the value it powers up with, written through the bus as the firmware's own writes
    // are, so each model stops what it was doing as it would when switched off (a UART's
    // frame cut short, an I2C transfer abandoned); the software reset's key and request are
    // cleared. Time, RAM, the fault log, the oscillator (set by the configuration words), the
    // core timer (CP0 Count and Compare belong to the core) and the board stay as they are.
    void reset();

    // The vector a CPU running at `running_priority` with interrupts enabled takes now.
    std::optional<InterruptRequest> pending_interrupt(int running_priority) const {
        return intc.request(running_priority);
    }

    Scheduler sched;
    FaultLog faults{sched};  // accesses to what the chip does not model
    Bus bus;
    InterruptController intc;
    RegisterBlock sysregs;  // OSCCON, DDPCON, DEVID
    SoftwareReset software_reset;  // SYSKEY, RSWRST: a front-end asks it whether to stop
    // Speed settings the start-up makes (no timing effect here: one instruction is one clock,
    // as with every access a cache hit): CHECON of the prefetch cache, BMXCON of the bus matrix.
    RegisterBlock cache;
    RegisterBlock bus_matrix;
    Oscillator osc{sysregs};
    CoreTimer core_timer{sched, intc, osc};
    Ports ports;
    Adc adc1;
    Uart uart1{{irq::kU1Error, irq::kU1Rx, irq::kU1Tx}, sched, intc, osc};
    Uart uart2{{irq::kU2Error, irq::kU2Rx, irq::kU2Tx}, sched, intc, osc};
    Uart uart6{{irq::kU6Error, irq::kU6Rx, irq::kU6Tx}, sched, intc, osc};
    Timer timer2{2, irq::kTimer2, sched, intc, osc};
    Timer timer3{3, irq::kTimer3, sched, intc, osc};
    Timer timer4{4, irq::kTimer4, sched, intc, osc};
    Timer timer5{5, irq::kTimer5, sched, intc, osc};
    OutputCompare oc2{Port::D, 1, sched, ports, timer2, timer3};  // pin RD1
    I2cMaster i2c4{irq::kI2c4Master, sched, intc, osc};
    // Its RAM side is the CPU front-end's memory (Dma::set_memory, by the engine that runs the
    // firmware).
    Dma dma{bus, intc};

private:
    ConfigurationWords words_{};
};

}  // namespace sim
