// Entry point of the rover firmware: brings the chip up in a fixed order, then runs the
// main loop for ever. Everything else happens in the six interrupt handlers.
#include "ble_functions.h"
#include "config_addresses.h"
#include "i2c_function.h"
#include "interrupt_config.h"
#include "interrupt_config_uart_gps_ver2.h"
#include "lora_config.h"
#include "pic32mx/registers.h"
#include "setup_devices_file.h"
#include "timer_config.h"
#include "uart_config.h"

// C linkage: the start-up code (or the host front-end) calls main with no arguments.
extern "C" int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    configure_uart();
    setup_devices();
    configI2C();
    configure_interrupts();
    configure_timers();
    config_outputCompare();
    T2CON.set(TxCON_ON);   // servo frame
    OC2CON.set(OCxCON_ON); // servo pulse
    T4CON.set(TxCON_ON);   // start-up one-shot of the measure timer (1.0240256 s)
    GPSTest();
#if !defined(ROVER_FIRMWARE_TWO)
    IEC2.set(IEC2_U6RXIE);  // first GPS capture, in parallel with the radio handshake
#endif
    for (;;) {
        if (newDataRead) {
#if defined(ROVER_FIRMWARE_TWO)
            LATF.set(LAT_BIT(1));
#endif
            LoRa();
        } else {
            watch_gps_capture();
        }
        platform_idle();
    }
}
