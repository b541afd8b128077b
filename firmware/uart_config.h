// The three serial ports: UART1 console (57600 baud), UART2 LoRa radio module (57600 baud),
// UART6 GPS receiver through the multiplexer (9600 baud), and the console selector that
// sends printf/puts output to UART1 or UART2.
#pragma once

#include "pic32mx/registers.h"

// Console selector: 1 sends console output to UART1, any other value to UART2 (the radio
// module). Set to 2 by the link state machine for the length of each radio command.
extern volatile int __XC_UART;

// Switches the three ports on, their receivers on, and sets their baud rates (BRGH = 1):
// UART1/UART2 PBCLK/230400 - 1 (42: 58140 baud), UART6 PBCLK/38400 - 1 (259: 9615 baud).
void configure_uart();

// Blocking byte operations, no time-out: getUx waits for URXDA, putUx waits while UTXBF.
unsigned char getU1();
unsigned char getU6();

// getU2 is inline: the radio's receive handler (priority 7) takes its byte without a call. It
// stays a routine of the image too (used), for a debugger and for any caller outside.
__attribute__((always_inline, used)) inline unsigned char getU2() {
    while (!(U2STA.read() & UxSTA_URXDA)) {
    }
    return static_cast<unsigned char>(U2RXREG.read() & 0xFFu);
}
void putU1(unsigned char c);
void putU2(unsigned char c);
void putU6(unsigned char c);
