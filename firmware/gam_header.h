// Accelerometer at 7-bit address 0x6B (0xD6 write, 0xD7 read). No caller in this firmware:
// for code that owns the I2C bus; prints in the caller's context.
#pragma once

// Longest wait for a fresh sample (status 0x27 bit 0), in ms.
#define GAM_READY_TIMEOUT_MS 100u

void initializeGAM();  // 0x38 to 0x1F (X, Y, Z on), 0xC0 to 0x20 (rate and range)
// Waits for a sample, reads the three axes (sign and magnitude, 32767 = 2 g) and prints them
// when one is negative.
void readGAM();
