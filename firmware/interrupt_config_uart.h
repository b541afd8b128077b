// Codes of the UART interrupt-mode fields (URXISEL, UTXISEL of UxSTA), kept as records so
// the settings routines take them by name. Initialised at start-up, never written.
#pragma once

#include "pic32mx/sfr.h"

struct UART_Receive_Interrupt_Mode_tag {
    unsigned Buffer_Three_Quarters_Full : 2;  // 2: flag while the FIFO is 3/4 full or more
    unsigned Buffer_Half_Full : 2;            // 1: flag while it is half full or more
    unsigned Buffer_Not_Empty : 2;            // 0: flag while it holds a character
};

struct UART_Transmit_Interrupt_Mode_tag {
    unsigned Buffer_Empty : 2;         // 2: flag while the transmit FIFO is empty
    unsigned Buffer_Just_Emptied : 2;  // 1: flag when every character has been sent
    unsigned Buffer_Not_Full : 2;      // 0: flag while the FIFO has a free place
};

extern struct UART_Receive_Interrupt_Mode_tag UART_Receive_Interrupt_Mode;
extern struct UART_Transmit_Interrupt_Mode_tag UART_Transmit_Interrupt_Mode;

// The registers and bits of one UART's three interrupt sources (transmit, receive, error).
struct UartInterruptSources {
    Sfr ipc;
    SfrField priority_field;
    SfrField subpriority_field;
    Sfr ifs;
    Sfr iec;
    Sfr sta;
    uint32_t tx_bit;
    uint32_t rx_bit;
    uint32_t error_bit;
};

// The ten writes that prepare a UART's sources at start-up, in this order: priority,
// subpriority 1, transmit flag cleared, UTXISEL "all sent", receive flag cleared, URXISEL
// "not empty", error flag cleared, transmit enable cleared, receive enable set or cleared,
// error enable cleared. Each write changes its own field or bit only.
void uart_interrupt_settings(const UartInterruptSources& source, uint32_t priority, bool receive_enabled);
