// Codes of the UART interrupt-mode fields (URXISEL, UTXISEL of UxSTA), kept as records so
// the settings routines take them by name. Initialised at start-up, never written.
#pragma once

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
