/* Waits of the emulator's probe image (probe_mode 6 and up, from main): each is a kind of loop
   the emulator skips repetitions of, or one it must run in full, and records in
   probe_wait_marks the Count values at its ends, so a test can compare a run that skips with
   one that does not.
     6  polls of Timer 2's flag (100 us periods, no interrupt), the core timer interrupting
        every 100 us meanwhile; then an empty endless loop
     7  busy delays of 1 to 50000 core-timer ticks, as clockdelay's
     8  time-outs on the core timer around a poll of a flag that never comes, in the three forms
        a time-out test compiles to (limit in a register, an immediate, elapsed > limit)
     9  a main-loop pass calling a function with a stack frame and a time-out against a start in
        RAM, re-armed each time it fires; the core timer interrupting every 100 us
    10  waits for a Count bit (not a time-out: never skipped)
    11  waits for Timer 2's count (a register that moves by itself: never skipped)
    12  spins on a RAM counter that the core timer handler advances
    13  waits for each byte of a RAM ring that the DMA controller's channel 0 fills with what
        arrives on UART6 (9600 baud), spinning on the ring or polling DCH0DPTR; no interrupt
    14  a main-loop pass through two loop heads (the main loop's and an inner loop's that runs
        once a pass) with mode 9's time-out, re-armed each time it fires, while channel 0
        fills the RAM ring, which no pass reads, with what arrives on UART6 */
#include <stdint.h>

#define SFR(addr) (*(volatile uint32_t*)(addr))
#define CLR(addr) SFR((addr) + 4)
#define SET(addr) SFR((addr) + 8)

#define IFS0 0xBF881030u
#define IEC0 0xBF881060u
#define IPC0 0xBF881090u
#define T2CON 0xBF800800u
#define TMR2 0xBF800810u
#define PR2 0xBF800820u
#define T2IF (1u << 8)
#define T5IF (1u << 20)
#define TXCON_ON (1u << 15)

#define U6STA 0xBF806610u
#define U6RXREG 0xBF806630u
#define U6BRG 0xBF806640u
#define U6MODE 0xBF806600u
#define DMACON 0xBF883000u
#define DCH0CON 0xBF883060u
#define DCH0ECON 0xBF883070u
#define DCH0SSA 0xBF883090u
#define DCH0DSA 0xBF8830A0u
#define DCH0SSIZ 0xBF8830B0u
#define DCH0DSIZ 0xBF8830C0u
#define DCH0DPTR 0xBF8830E0u
#define DCH0CSIZ 0xBF8830F0u
#define PHYSICAL(addr) ((uint32_t)(addr) & 0x1FFFFFFFu)

volatile uint8_t probe_dma_ring[16];

/* In a RAM section of their own that the start-up leaves alone (probe.ld): set below. */
volatile uint32_t probe_wait_marks[32];
volatile uint32_t probe_wait_count;  /* marks recorded */
volatile uint32_t probe_wait_limit;  /* ticks, read by modes 8 and 9 */
volatile uint32_t probe_wait_armed_at;

extern volatile uint32_t probe_core_timer_runs;

static uint32_t count(void) {
    uint32_t c;
    __asm__ volatile("mfc0 %0, $9, 0" : "=r"(c));
    return c;
}

static void mark(uint32_t value) {
    uint32_t n = probe_wait_count;
    if (n < 32u) probe_wait_marks[n] = value;
    probe_wait_count = n + 1u;
}

/* The core timer interrupt at priority 2, every 4000 ticks (the probe's handler). */
static void start_core_timer_interrupt(void) {
    SFR(IPC0) = 2u << 2;
    SET(IEC0) = 1u << 0;
    uint32_t compare = count() + 4000u;
    __asm__ volatile("mtc0 %0, $11, 0" ::"r"(compare));
    __asm__ volatile("ei\n\tehb" ::: "memory");
}

static void start_timer2(void) {
    SFR(PR2) = 999u; /* 100 us at 10 MHz */
    SET(T2CON) = TXCON_ON;
}

__attribute__((noinline)) static void delay_ticks(uint32_t ticks) {
    uint32_t start = count();
    do {
        __asm__ volatile("ssnop");
    } while (count() - start < ticks);
}

__attribute__((noinline)) static void poll_with_limit_in_register(void) {
    uint32_t limit = probe_wait_limit;
    uint32_t start = count();
    while (!(SFR(IFS0) & T5IF)) {
        if (count() - start >= limit) break;
    }
    mark(start);
    mark(count());
}

__attribute__((noinline)) static void poll_with_immediate_limit(void) {
    uint32_t start = count();
    while (!(SFR(IFS0) & T5IF)) {
        if (count() - start >= 1234u) break;
    }
    mark(start);
    mark(count());
}

__attribute__((noinline)) static void poll_until_past_limit(void) {
    uint32_t limit = probe_wait_limit;
    uint32_t start = count();
    while (!(SFR(IFS0) & T5IF)) {
        if (count() - start > limit) break;
    }
    mark(start);
    mark(count());
}

/* What a main loop calls every pass: nothing to do until the time-out since probe_wait_armed_at. */
__attribute__((noinline)) static uint32_t limit_now(void) { return probe_wait_limit; }

__attribute__((noinline)) static void watch_time_out(void) {
    uint32_t limit = limit_now();
    if (count() - probe_wait_armed_at < limit) return;
    uint32_t now = count();
    mark(now);
    probe_wait_armed_at = now;
}

/* Mode 14's pass: the time-out, then an inner loop that runs once (probe_wait_inner stays 0). */
volatile uint32_t probe_wait_inner;

__attribute__((noinline)) static void pass_through_two_heads(void) {
    watch_time_out();
    uint32_t k = 0;
    do {
        ++k;
    } while (probe_wait_inner > k);
}

/* UART6 at 9600 baud into probe_dma_ring through DMA channel 0, a byte a transfer. */
static void start_uart6_ring(void) {
    SFR(U6BRG) = 64u; /* 10 MHz / (16 x 65) */
    SET(U6STA) = 1u << 12; /* URXEN */
    SET(U6MODE) = 1u << 15; /* ON */
    SET(DMACON) = 1u << 15; /* ON */
    SFR(DCH0SSA) = PHYSICAL(U6RXREG);
    SFR(DCH0SSIZ) = 1u;
    SFR(DCH0DSA) = PHYSICAL(probe_dma_ring);
    SFR(DCH0DSIZ) = sizeof probe_dma_ring;
    SFR(DCH0CSIZ) = 1u;
    SFR(DCH0ECON) = (71u << 8) | (1u << 4); /* UART6 receive, SIRQEN */
    SET(DCH0CON) = (1u << 4) | (1u << 7);   /* CHAEN, CHEN */
}

void probe_waits(uint32_t mode) {
    probe_wait_count = 0;
    probe_wait_limit = 3000u;
    if (mode == 6) {
        start_timer2();
        start_core_timer_interrupt();
        for (int i = 0; i < 8; ++i) {
            while (!(SFR(IFS0) & T2IF)) {
            }
            mark(count());
            CLR(IFS0) = T2IF;
        }
        for (;;) {
        }
    } else if (mode == 7) {
        static const uint32_t lengths[] = {1u, 2u, 3u, 5u, 8u, 100u, 1000u, 4001u, 50000u};
        for (unsigned i = 0; i < sizeof lengths / sizeof lengths[0]; ++i) {
            uint32_t start = count();
            delay_ticks(lengths[i]);
            mark(count() - start);
        }
    } else if (mode == 8) {
        poll_with_limit_in_register();
        poll_with_immediate_limit();
        poll_until_past_limit();
    } else if (mode == 9) {
        start_core_timer_interrupt();
        probe_wait_limit = 10000u; /* 250 us */
        probe_wait_armed_at = count();
        for (;;) watch_time_out();
    } else if (mode == 10) {
        for (;;) {
            while (!(count() & 0x400u)) {
            }
            mark(count());
            while (count() & 0x400u) {
            }
        }
    } else if (mode == 11) {
        start_timer2();
        for (;;) {
            while (SFR(TMR2) < 500u) {
            }
            mark(count());
            while (SFR(TMR2) >= 500u) {
            }
        }
    } else if (mode == 14) {
        start_uart6_ring();
        probe_wait_limit = 20000u; /* 500 us */
        probe_wait_armed_at = count();
        for (;;) pass_through_two_heads();
    } else if (mode == 13) {
        start_uart6_ring();
        /* Bytes 0 and 1: a spin on the ring alone; bytes 2 and 3: a poll of DCH0DPTR, then the
           byte it counts, from the ring. */
        uint32_t k = 0;
        for (; k < 2u; ++k) {
            while (probe_dma_ring[k] == 0) {
            }
            mark(count());
        }
        for (; k < 4u; ++k) {
            while (SFR(DCH0DPTR) == k) {
            }
            mark(count());
            mark(probe_dma_ring[k]);
        }
    } else if (mode == 12) {
        start_core_timer_interrupt();
        for (;;) {
            uint32_t runs = probe_core_timer_runs;
            while (probe_core_timer_runs == runs) {
            }
            mark(count());
        }
    }
    for (;;) {
    }
}
