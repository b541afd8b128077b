// Pin set-up, run once by start-up in the main program. The latches of ports B, E and F are
// written low before the direction registers make their pins outputs, so no output is ever
// driven high during set-up.
#include "setup_devices_file.h"

#include "ble_functions.h"
#include "console.h"
#include "pic32mx/registers.h"
#include "uart_config.h"

void setup_devices() {
    __XC_UART = 1;
    DDPCON.write(DDPCON.read() & ~DDPCON_JTAGEN);  // JTAG pins become port pins
    AD1PCFG.write(0xFFFF);                          // all sixteen analog-capable pins digital
    LATB.write(0);
    LATE.write(0);
    LATF.write(0);
    TRISB.write(0x8003);  // RB15 input; RB0, RB1 inputs, left to the debugger (PGED1/PGEC1); RB2..RB14 outputs
    TRISC.write(0x6000);  // RC13, RC14 inputs
    TRISD.write(0x00F0);  // RD4..RD7 inputs
    TRISE.write(0);
    TRISF.write(0);
    TRISG.write(0);
    LATF.clr(LAT_BIT(1));  // RF1 low
    LATB.write(0);
    LATE.write(0);
    LATF.write(0);
    printf("Setup Devices Complete\n\r");
}

void GPSTest() { setGPS(); }
