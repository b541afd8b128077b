// UART2 interrupt (radio module): settings at start-up, and the handler that runs at
// priority 7 on the shadow register set and takes one received byte per interrupt.
#include "interrupt_config_uart_lora.h"

#include "console.h"
#include "interrupt_config_uart.h"
#include "lora_config.h"
#include "pic32mx/registers.h"
#include "uart_config.h"

// Flag and enable bits of UART2 stand at the same positions in IFS1 and IEC1.
static constexpr UartInterruptSources kRadioUartSources{IPC8,  IPC8_U2IP,   IPC8_U2IS,   IFS1,      IEC1,
                                                        U2STA, IFS1_U2TXIF, IFS1_U2RXIF, IFS1_U2EIF};

void LoRa_UART_Interrupt_Settings() { uart_interrupt_settings(kRadioUartSources, 7, true); }

// Stores one byte of the module's current line. Bytes beyond the buffer's room are dropped,
// so that the line can still be closed with its line feed and NUL (248 bytes before the LF).
// The index is read once: only this handler writes it, and nothing interrupts priority 7.
static void store_line_byte(unsigned char c) {
    unsigned int index = received_string_index;
    if (c == 0) return;  // NUL bytes are not stored
    if (c == '\n') {
        received_string[index] = c;
        received_string[index + 1] = 0;
        received_string_index = 0;
        return;
    }
    if (index < LORA_LINE_SIZE - 2) {
        received_string[index] = c;
        received_string_index = index + 1;
    }
}

// The two sources that only report, in the order transmit, error: kept out of the handler's
// own code, which thereby stays the short path one received byte takes.
static void __attribute__((noinline)) report_other_sources(uint32_t pending) {
    if (pending & IFS1_U2TXIF) {
        printf("\n\r\tUART Transmit Interrupt");
        IFS1.clr(IFS1_U2TXIF);
    }
    if (pending & IFS1_U2EIF) {
        printf("\n\r\tUART-error interrupt");
        uint32_t status = U2STA.read();
        if (status & UxSTA_PERR) printf("\n\r\t\tParity Error");
        if (status & UxSTA_FERR) printf("\n\r\t\tFraming Error");
        if (status & UxSTA_OERR) printf("\n\r\t\tRX Buffer Overflow");
        IFS1.clr(IFS1_U2EIF);
    }
}

// Serves the sources pending at entry (flag and enable bits of UART2 stand at the same
// positions in IFS1 and IEC1): the received byte first, as it must keep pace with the line,
// then the reports. A source raised meanwhile keeps its flag and is served at the next entry.
extern "C" void LoRa_UART_Interrupt_Event() {
    uint32_t pending = IEC1.read() & IFS1.read();
    if (pending & IFS1_U2RXIF) {
        unsigned char c = getU2();
        lora_uart_state = (c == '\n') ? LORA_UART_STRING_RECEIVED : LORA_UART_RECEIVING_STRING;
        store_line_byte(c);
        // An overrun stops reception until OERR is cleared, and clearing it empties the FIFO:
        // clear it once the characters received before the overrun have all been taken.
        if ((U2STA.read() & (UxSTA_OERR | UxSTA_URXDA)) == UxSTA_OERR) U2STA.clr(UxSTA_OERR);
        IFS1.clr(IFS1_U2RXIF);
    }
    if (pending & (IFS1_U2TXIF | IFS1_U2EIF)) report_other_sources(pending);
}
