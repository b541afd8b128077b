// A small firmware module for the host front-end's own tests: clockdelay's delays, the I2C
// driver's event wait, a poll of a status register, and a Timer 2 handler at priority 3 that
// counts its runs. The tests call its functions one at a time (Engine::call) and set its
// arguments as globals in between; main runs delays for ever, for tests that slice a run.
#include "clockdelay.h"
#include "i2c_function.h"
#include "interrupt_vectors.h"
#include "pic32mx/registers.h"
#include "platform.h"

extern "C" {

volatile uint32_t probe_ms = 0;           // argument of probe_delay_ms and of main's delays
volatile uint32_t probe_us = 0;           // argument of probe_delay_us
volatile uint32_t probe_period = 999;     // PR2: a period of (probe_period + 1) x 100 ns
volatile uint32_t probe_timer_runs = 0;   // Timer 2 handler runs
volatile uint32_t probe_delays_done = 0;  // delays main has finished
volatile uint32_t probe_nops = 0;         // one-clock no-operations before a shifted wait

// The console of the I2C driver's configuration message: nowhere.
void console_write_byte(unsigned char) {}

void probe_timer_event() {
    probe_timer_runs = probe_timer_runs + 1;
    IFS0.clr(IFS0_T2IF);
}

// Interrupts on in multi-vector mode; Timer 2 at 1:1 of PBCLK (10 MHz) with its interrupt at
// priority 3, stopped.
void probe_setup_timer() {
    platform_enable_interrupts();
    INTCON.set(INTCON_MVEC);
    T2CON.clr(TxCON_ON);
    sfr_field_write(T2CON, TxCON_TCKPS, 0);
    TMR2.write(0);
    PR2.write(probe_period);
    sfr_field_write(IPC2, IPC2_T2IP, 3);
    IFS0.clr(IFS0_T2IF);
    IEC0.set(IEC0_T2IE);
}

void probe_start_timer() { T2CON.set(TxCON_ON); }

void probe_delay_ms() { delay_ms(probe_ms); }
void probe_delay_us() { delay_us(probe_us); }
// Waits begun probe_nops clocks later: each starts at another phase of the core timer's
// two-clock tick and of its own pass.
static void shift() {
    for (uint32_t i = 0; i < probe_nops; ++i) platform_nop();
}
void probe_shifted_delay_us() {
    shift();
    delay_us(probe_us);
}

// A start condition on a module that is off: the event never ends, the wait gives up.
void probe_start_on_a_module_that_is_off() {
    I2C4CON.clr(I2CxCON_ON);
    i2c_timed_out = false;
    startI2C();
}

void probe_shifted_start_on_a_module_that_is_off() {
    shift();
    probe_start_on_a_module_that_is_off();
}

// Reads U1STA, which nothing changes, until the Timer 2 handler has run once more.
void probe_poll_until_timer() {
    uint32_t seen = probe_timer_runs;
    while (probe_timer_runs == seen) (void)U1STA.read();
}

// A ring the DMA controller's channel 0 fills with what arrives on UART6 (9600 baud), and a
// main loop that waits for its bytes reading nothing but the ring (probe_main_mode 1): the
// core timer when each of the first bytes was seen.
volatile uint32_t probe_main_mode = 0;
volatile uint8_t probe_ring[16];
volatile uint32_t probe_ring_address = 0;  // what platform_dma_address gave
volatile uint32_t probe_ring_seen[4];

static void watch_the_ring() {
    U6BRG.write(64);  // 10 MHz / (16 x 65)
    U6STA.set(UxSTA_URXEN);
    U6MODE.set(UxMODE_ON);
    probe_ring_address = platform_dma_address(probe_ring, sizeof probe_ring);
    DMACON.set(DMACON_ON);
    DCH0SSA.write(KVA_TO_PA(U6RXREG.addr));
    DCH0SSIZ.write(1);
    DCH0DSA.write(probe_ring_address);
    DCH0DSIZ.write(sizeof probe_ring);
    DCH0CSIZ.write(1);
    DCH0ECON.write((IRQ_U6RX << 8) | DCHxECON_SIRQEN);
    DCH0CON.set(DCHxCON_CHAEN | DCHxCON_CHEN);
    for (uint32_t k = 0; k < 4; ++k) {
        while (probe_ring[k] == 0) platform_idle();
        probe_ring_seen[k] = platform_core_timer();
    }
    for (;;) platform_idle();
}

int main(int, char**) {
    if (probe_main_mode == 1) watch_the_ring();
    for (;;) {
        delay_ms(probe_ms);
        probe_delays_done = probe_delays_done + 1;
    }
}
}
