// Clock bookkeeping and busy-wait delays on the core timer, linked into every firmware
// build. The delays may be called from the main loop and from interrupt handlers alike:
// they keep their state in locals and never touch the interrupt state.
#pragma once

#include <stdint.h>

#if defined(ROVER_TARGET_PIC32MX)
typedef unsigned long clock_ulong;  // 32 bits on the M4K core
#else
typedef uint32_t clock_ulong;  // the same width on the host, so products wrap as on the chip
#endif

extern "C" {

// System clock in Hz (80000000): the only input of the delays and of get_pb_clock.
extern clock_ulong FCY;
// Peripheral bus clock in Hz (10000000): kept for callers; no function here reads it.
extern clock_ulong PBCLK;

void set_sys_clock(clock_ulong val);
clock_ulong get_sys_clock(void);
void set_pb_clock(clock_ulong val);
// Peripheral bus clock computed from OSCCON (COSC, PBDIV) and FCY.
clock_ulong get_pb_clock(void);
// Busy-waits at least delayms milliseconds / delayus microseconds on the core timer
// (FCY/2 ticks a second). The tick count is taken modulo 2^32: keep delayms <= 107374
// and delayus <= 107374182 at 80 MHz.
void delay_ms(clock_ulong delayms);
void delay_us(clock_ulong delayus);
}
