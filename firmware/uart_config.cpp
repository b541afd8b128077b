// Serial port set-up, byte operations and the console byte writer behind printf/puts.
// The writer runs in the caller's context (main loop or any interrupt handler) and waits
// for each byte to leave the wire (~172 us at 58140 baud) before it writes the next.
#include "uart_config.h"

#include "console.h"
#include "pic32mx/registers.h"

volatile int __XC_UART = 2;

namespace {

struct UartRegs {
    Sfr mode, sta, txreg, rxreg, brg;
};
constexpr UartRegs UART1{U1MODE, U1STA, U1TXREG, U1RXREG, U1BRG};
constexpr UartRegs UART2{U2MODE, U2STA, U2TXREG, U2RXREG, U2BRG};
constexpr UartRegs UART6{U6MODE, U6STA, U6TXREG, U6RXREG, U6BRG};

// The peripheral clock the divisors are computed from: 80 MHz >> OSCCON.PBDIV.
uint32_t peripheral_clock() { return 80000000u >> sfr_field_read(OSCCON, OSCCON_PBDIV); }

void configure_port(const UartRegs& u, uint32_t four_times_baud) {
    u.mode.set(UxMODE_ON);
    u.sta.set(UxSTA_URXEN);
    u.mode.set(UxMODE_BRGH);
    u.brg.write(peripheral_clock() / four_times_baud - 1u);
}

unsigned char get_byte(const UartRegs& u) {
    while (!(u.sta.read() & UxSTA_URXDA)) {
    }
    return static_cast<unsigned char>(u.rxreg.read() & 0xFFu);
}

void put_byte(const UartRegs& u, unsigned char c) {
    while (u.sta.read() & UxSTA_UTXBF) {
    }
    u.txreg.write(c);
}

}  // namespace

void configure_uart() {
    __XC_UART = 1;
    configure_port(UART1, 230400u);
    configure_port(UART2, 230400u);
    configure_port(UART6, 38400u);
    printf("Configure UART Complete \n\r");
}

unsigned char getU1() { return get_byte(UART1); }
unsigned char getU6() { return get_byte(UART6); }
void putU1(unsigned char c) { put_byte(UART1, c); }
void putU2(unsigned char c) { put_byte(UART2, c); }
void putU6(unsigned char c) { put_byte(UART6, c); }

// One byte of console output. Output made by an interrupt handler (priority above 0) always
// goes to UART1: the selector may be at 2 because the main loop is in the middle of a radio
// command, and handler text must never land inside one.
extern "C" void console_write_byte(unsigned char c) {
    int selector = __XC_UART;
    if (platform_current_priority() > 0) selector = 1;
    const UartRegs& u = selector == 1 ? UART1 : UART2;
    u.mode.set(UxMODE_ON);
    u.sta.set(UxSTA_UTXEN);
    while (!(u.sta.read() & UxSTA_TRMT)) {
    }
    u.txreg.write(c);
}
