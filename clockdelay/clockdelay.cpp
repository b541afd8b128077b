// Clock queries and busy-wait delays measured on the free-running core timer. Time spent in
// interrupt handlers during a wait counts towards it.
#include "clockdelay.h"

#include "pic32mx/registers.h"

extern "C" {

clock_ulong FCY = 80000000;
clock_ulong PBCLK = 10000000;

void set_sys_clock(clock_ulong val) { FCY = val; }

clock_ulong get_sys_clock(void) { return FCY; }

void set_pb_clock(clock_ulong val) { PBCLK = val; }

clock_ulong get_pb_clock(void) {
    uint8_t temp = static_cast<uint8_t>(sfr_field_read(OSCCON, OSCCON_PBDIV));
    if ((OSCCON.read() & 0x7000u) == 0x4000u) {
        // Secondary oscillator (32.768 kHz) is the current clock.
        return static_cast<clock_ulong>(0x8000u) >> temp;
    }
    return FCY >> temp;
}

// Waits until `ticks` core-timer ticks have passed since the wait began. The difference is
// unsigned 32-bit, so a wrap of Count during the wait changes nothing. The wait hook lets a
// simulated chip skip the passes in which nothing can happen.
static void wait_core_ticks(clock_ulong ticks) {
    clock_ulong tStart = platform_core_timer();
    do {
        platform_nop();
        platform_wait_core_timer(tStart, ticks);
    } while (static_cast<clock_ulong>(platform_core_timer() - tStart) < ticks);
}

void delay_ms(clock_ulong delayms) {
    clock_ulong tWait = (FCY / 2000u) * delayms;  // ticks per millisecond at FCY/2, modulo 2^32
    wait_core_ticks(tWait);
}

void delay_us(clock_ulong delayus) {
    clock_ulong tWait = (FCY / 2000000u) * delayus;
    wait_core_ticks(tWait);
}
}
