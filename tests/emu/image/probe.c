/* Main program and interrupt handlers of the emulator's probe image. probe_mode, written by
   the test before main runs, picks what main sets up:
     0  Timer 3 (priority 6, busy 20 us in its handler), Timer 4 (priority 6, due 5 us after
        Timer 3) and UART2 receive (priority 7)
     1  Timer 5 at priority 3, which has no handler: its vector ends in the software reset
     2  a break instruction
     3  the core timer at priority 2, every 4000 ticks (100 us)
     4  nothing: main's loop only
     5  Timer 2 at priority 7 every 10 us through an entry that saves no register (it runs on
        shadow set 1), while main's own loop checks that its registers keep their values
     6-19 the waits of probe_waits.c
    20  UART1's flag raised, its vector (priority 5) entered through a stub that clears EXL but
        leaves Status.IPL as it is, before the handler could clear the flag: on the core the
        request is taken again inside itself (had the handler run, it would have raised
        UART6's flag, priority 3, and recorded the order of the two)
    21  a word load from an odd address: an address error, which the general exception vector
        records (probe_exception_seen) before the software reset
    22  a word load from 0xBF900000, past the SFR window, where nothing answers: a bus error
    23  a trap (teq of a register with itself)
    24  an instruction word of a reserved opcode */
#include <stdint.h>

#define SFR(addr) (*(volatile uint32_t*)(addr))
#define CLR(addr) SFR((addr) + 4)
#define SET(addr) SFR((addr) + 8)

#define INTCON 0xBF881000u
#define IFS0 0xBF881030u
#define IFS1 0xBF881040u
#define IEC0 0xBF881060u
#define IEC1 0xBF881070u
#define IFS2 0xBF881050u
#define IEC2 0xBF881080u
#define IPC6 0xBF8810F0u
#define IPC12 0xBF881150u
#define IPC0 0xBF881090u
#define IPC2 0xBF8810B0u
#define T2CON 0xBF800800u
#define IPC3 0xBF8810C0u
#define IPC4 0xBF8810D0u
#define IPC5 0xBF8810E0u
#define IPC8 0xBF881110u
#define T3CON 0xBF800A00u
#define T4CON 0xBF800C00u
#define T5CON 0xBF800E00u
#define TMR_OFFSET 0x10u
#define PR_OFFSET 0x20u
#define U2MODE 0xBF806800u
#define U2STA 0xBF806810u
#define U2RXREG 0xBF806830u
#define U2BRG 0xBF806840u
#define TXCON_ON (1u << 15)

volatile uint32_t probe_mode;
volatile uint32_t probe_magic = 0x600DF00Du;
volatile uint32_t probe_reset_marker;
volatile uint32_t probe_counts[4];
volatile uint32_t probe_ipl_seen[64];  /* Status.IPL inside each handler */
volatile uint32_t probe_rx_byte;
volatile uint32_t probe_rx_count;
volatile uint32_t probe_core_timer_counts[8];
volatile uint32_t probe_core_timer_runs;
volatile uint32_t probe_main_loops;
volatile uint32_t probe_shadow_seen[3];  /* set 1's $sp, the interrupted $sp (rdpgpr), runs */
volatile uint32_t probe_shadow_main_sp;
volatile uint32_t probe_shadow_changed;  /* the first register main found changed, 0 if none */
volatile uint32_t probe_order[4];        /* mode 20: the handlers' marks, in the order they ran */
volatile uint32_t probe_order_count;
/* Kept across a software reset (probe.ld: the start-up neither copies nor clears it): the
   general exception's Cause, EPC, BadVAddr and Status, and main's entries since power-up. */
__attribute__((section(".noinit"))) volatile uint32_t probe_exception_seen[4];
__attribute__((section(".noinit"))) volatile uint32_t probe_boots;

void probe_shadow_main(void);
void probe_waits(uint32_t mode);

static uint32_t count(void) {
    uint32_t c;
    __asm__ volatile("mfc0 %0, $9, 0" : "=r"(c));
    return c;
}

static uint32_t status_ipl(void) {
    uint32_t s;
    __asm__ volatile("mfc0 %0, $12, 0" : "=r"(s));
    return (s >> 10) & 7u;
}

void probe_timer3_handler(void) {
    probe_ipl_seen[12] = status_ipl();
    uint32_t start = count();
    while (count() - start < 800u) {
    }
    CLR(T3CON) = TXCON_ON;
    CLR(IFS0) = 1u << 12;
}

void probe_timer4_handler(void) {
    probe_ipl_seen[16] = status_ipl();
    CLR(T4CON) = TXCON_ON;
    CLR(IFS0) = 1u << 16;
}

void probe_uart2_handler(void) {
    probe_ipl_seen[32] = status_ipl();
    probe_rx_byte = SFR(U2RXREG);
    ++probe_rx_count;
    CLR(IFS1) = 1u << 9;
}

static void probe_mark(uint32_t mark) {
    uint32_t n = probe_order_count;
    if (n < 4u) probe_order[n] = mark;
    probe_order_count = n + 1u;
}

/* Mode 20: entered with Status.IPL still 0 (probe_startup.S). */
void probe_no_ipl_handler(void) {
    CLR(IFS0) = 1u << 27;    /* U1RXIF */
    SET(IFS2) = 1u << 7;     /* U6RXIF: a request of lower priority, at once */
    for (volatile int i = 0; i < 20; ++i) {
    }
    probe_mark(24);
}

void probe_low_handler(void) {
    probe_mark(50);
    CLR(IFS2) = 1u << 7;
}

void probe_core_timer_handler(void) {
    uint32_t n = probe_core_timer_runs;
    if (n < 8u) probe_core_timer_counts[n] = count();
    probe_core_timer_runs = n + 1u;
    uint32_t compare;
    __asm__ volatile("mfc0 %0, $11, 0" : "=r"(compare));
    compare += 4000u;
    __asm__ volatile("mtc0 %0, $11, 0" ::"r"(compare));
    CLR(IFS0) = 1u << 0;
}

int main(void) {
    SET(INTCON) = 1u << 12; /* MVEC */
    ++probe_boots;
    if (probe_mode == 20) {
        SFR(IPC6) = 5u << 2;     /* UART1 (vector 24) at priority 5 */
        SFR(IPC12) = 3u << 18;   /* UART6 (vector 50) at priority 3 */
        SET(IEC0) = 1u << 27;
        SET(IEC2) = 1u << 7;
        __asm__ volatile("ei\n\tehb" ::: "memory");
        SET(IFS0) = 1u << 27;
    } else if (probe_mode == 21) {
        volatile uint32_t* odd = (volatile uint32_t*)(0xA0000001u);
        probe_rx_byte = *odd;
    } else if (probe_mode == 22) {
        volatile uint32_t* nowhere = (volatile uint32_t*)(0xBF900000u);
        probe_rx_byte = *nowhere;
    } else if (probe_mode == 23) {
        __asm__ volatile("teq %0, %0" ::"r"(probe_mode));
    } else if (probe_mode == 24) {
        __asm__ volatile(".word 0xFC000000");  /* opcode 63: reserved on MIPS32 */
    } else if (probe_mode == 1) {
        SFR(T5CON + PR_OFFSET) = 99u;
        SFR(IPC5) = 3u << 2;
        SET(IEC0) = 1u << 20;
        SET(T5CON) = TXCON_ON;
    } else if (probe_mode == 2) {
        __asm__ volatile("break");
    } else if (probe_mode == 3) {
        SFR(IPC0) = 2u << 2;
        SET(IEC0) = 1u << 0;
        uint32_t compare = count() + 4000u;
        __asm__ volatile("mtc0 %0, $11, 0" ::"r"(compare));
    } else if (probe_mode >= 6 && probe_mode < 20) {
        probe_waits(probe_mode);
    } else if (probe_mode == 5) {
        SFR(IPC2) = 7u << 2;
        SFR(T2CON + PR_OFFSET) = 99u; /* 10 us at 10 MHz */
        SET(IEC0) = 1u << 8;
        SET(T2CON) = TXCON_ON;
        __asm__ volatile("ei\n\tehb" ::: "memory");
        probe_shadow_main();
    } else if (probe_mode == 0) {
        SFR(U2BRG) = 4u; /* 10 MHz / (16 x 5) = 125000 baud */
        SET(U2STA) = 1u << 12; /* URXEN */
        SET(U2MODE) = 1u << 15; /* ON */
        SFR(IPC8) = 7u << 2;
        SET(IEC1) = 1u << 9;
        SFR(IPC3) = 6u << 2;
        SFR(IPC4) = 6u << 2;
        SFR(T3CON + PR_OFFSET) = 999u;  /* 100 us */
        SFR(T4CON + PR_OFFSET) = 1049u; /* 105 us */
        SET(IEC0) = (1u << 12) | (1u << 16);
        SET(T3CON) = TXCON_ON;
        SET(T4CON) = TXCON_ON;
    }
    __asm__ volatile("ei\n\tehb" ::: "memory");
    for (;;) ++probe_main_loops;
}
