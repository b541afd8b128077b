// Pin set-up, run once by start-up in the main program. Every port's latch is written before
// its direction register makes its pins outputs, so each output starts at a level chosen here
// rather than at whatever its latch holds after reset: low for the motor lines, the outputs
// RE0, RE1, RF1, the multiplexer's pins (RD0 low: enabled, as every selection leaves it) and
// the servo pin RD1 until output compare 2 takes it; high for the UART transmit pins and the
// rest of port G. A UART's transmit pin belongs to its port until the transmitter is switched
// on (UTXEN, with the first byte written), and a serial line held low is a break, which the
// radio module takes as the start of a baud-rate measurement: RF5 (U2TX) and RG6 (U6TX) rest
// at the line's idle level, high, meanwhile. Port G's other outputs rest high too: the I2C
// lines idle high until I2C4 takes them.
#include "setup_devices_file.h"

#include "ble_functions.h"
#include "console.h"
#include "pic32mx/registers.h"
#include "uart_config.h"

namespace {
constexpr uint32_t kLatFIdle = LAT_BIT(5);  // RF5 = U2TX high, every other pin of port F low
constexpr uint32_t kLatGIdle = 0xFFFF;      // U6TX (RG6) and the I2C lines high
}  // namespace

void setup_devices() {
    __XC_UART = 1;
    DDPCON.write(DDPCON.read() & ~DDPCON_JTAGEN);  // JTAG pins become port pins
    AD1PCFG.write(0xFFFF);                          // all sixteen analog-capable pins digital
    LATB.write(0);
    LATC.write(0);
    LATD.write(0);
    LATE.write(0);
    LATF.write(kLatFIdle);
    LATG.write(kLatGIdle);
    TRISB.write(0x8003);  // RB15 input; RB0, RB1 inputs, left to the debugger (PGED1/PGEC1); RB2..RB14 outputs
    TRISC.write(0x6000);  // RC13, RC14 inputs
    TRISD.write(0x00F0);  // RD4..RD7 inputs
    TRISE.write(0);
    TRISF.write(0);
    TRISG.write(0);
    LATF.clr(LAT_BIT(1));  // RF1 low
    LATB.write(0);
    LATE.write(0);
    LATF.write(kLatFIdle);
    printf("Setup Devices Complete\n\r");
}

void GPSTest() { setGPS(); }
