// UART2 interrupt (radio module): settings at start-up, and the handler that runs at
// priority 7 on the shadow register set and takes one received byte per interrupt.
#include "interrupt_config_uart_lora.h"

#include "console.h"
#include "interrupt_config_uart.h"
#include "lora_config.h"
#include "pic32mx/registers.h"
#include "uart_config.h"

void LoRa_UART_Interrupt_Settings() {
    // Flag and enable bits of UART2 stand at the same positions in IFS1 and IEC1.
    uart_interrupt_settings({IPC8, IPC8_U2IP, IPC8_U2IS, IFS1, IEC1, U2STA, IFS1_U2TXIF, IFS1_U2RXIF, IFS1_U2EIF}, 7,
                            true);
}

// Stores one byte of the module's current line. Bytes beyond the buffer's room are dropped,
// so that the line can still be closed with its line feed and NUL (248 bytes before the LF).
static void store_line_byte(unsigned char c) {
    if (c == 0) return;  // NUL bytes are not stored
    if (c == '\n') {
        received_string[received_string_index] = c;
        received_string[received_string_index + 1] = 0;
        received_string_index = 0;
        return;
    }
    if (received_string_index < LORA_LINE_SIZE - 2) {
        received_string[received_string_index] = c;
        received_string_index = received_string_index + 1;
    }
}

extern "C" void LoRa_UART_Interrupt_Event() {
    if ((IEC1.read() & IEC1_U2TXIE) && (IFS1.read() & IFS1_U2TXIF)) {
        printf("\n\r\tUART Transmit Interrupt");
        IFS1.clr(IFS1_U2TXIF);
    }
    if ((IEC1.read() & IEC1_U2RXIE) && (IFS1.read() & IFS1_U2RXIF)) {
        unsigned char c = getU2();
        lora_uart_state = (c == '\n') ? LORA_UART_STRING_RECEIVED : LORA_UART_RECEIVING_STRING;
        store_line_byte(c);
        // An overrun stops reception until OERR is cleared, and clearing it empties the FIFO:
        // clear it once the characters received before the overrun have all been taken.
        uint32_t status = U2STA.read();
        if ((status & UxSTA_OERR) && !(status & UxSTA_URXDA)) U2STA.clr(UxSTA_OERR);
        IFS1.clr(IFS1_U2RXIF);
    }
    if ((IEC1.read() & IEC1_U2EIE) && (IFS1.read() & IFS1_U2EIF)) {
        printf("\n\r\tUART-error interrupt");
        uint32_t status = U2STA.read();
        if (status & UxSTA_PERR) printf("\n\r\t\tParity Error");
        if (status & UxSTA_FERR) printf("\n\r\t\tFraming Error");
        if (status & UxSTA_OERR) printf("\n\r\t\tRX Buffer Overflow");
        IFS1.clr(IFS1_U2EIF);
    }
}
