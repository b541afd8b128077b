// Barometric altimeter (MPL3115A2 register map) at 7-bit address 0x60 (0xC0 write, 0xC1
// read). No caller in this firmware: for code that owns the I2C bus.
#pragma once

// Write-and-verify attempts per register before initializeAlt gives up.
#define ALT_WRITE_ATTEMPTS 10

// Altimeter mode, 128x oversampling, standby (0xB8); data-ready flags (0x07); active (0xB9),
// each write checked by reading the register back.
void initializeAlt();
// Reads one altitude sample and prints it in metres.
void readAlt();
// Altitude in metres from the three sample bytes: signed whole metres (P_high:P_mid, two's
// complement) plus P_low / 256.
float convertPressure(int P_high, int P_mid, float P_low);
