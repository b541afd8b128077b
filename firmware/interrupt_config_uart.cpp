// The two interrupt-mode records and the settings routine they feed.
#include "interrupt_config_uart.h"

#include "pic32mx/registers.h"

// The initialisers are positional: each value is the mode code its member stands for, so
// reordering the members in the header would select wrong modes.
struct UART_Receive_Interrupt_Mode_tag UART_Receive_Interrupt_Mode = {2, 1, 0};
struct UART_Transmit_Interrupt_Mode_tag UART_Transmit_Interrupt_Mode = {2, 1, 0};

void uart_interrupt_settings(const UartInterruptSources& source, uint32_t priority, bool receive_enabled) {
    sfr_field_write(source.ipc, source.priority_field, priority);
    sfr_field_write(source.ipc, source.subpriority_field, 1);
    source.ifs.clr(source.tx_bit);
    sfr_field_write(source.sta, UxSTA_UTXISEL, UART_Transmit_Interrupt_Mode.Buffer_Just_Emptied);
    source.ifs.clr(source.rx_bit);
    sfr_field_write(source.sta, UxSTA_URXISEL, UART_Receive_Interrupt_Mode.Buffer_Not_Empty);
    source.ifs.clr(source.error_bit);
    source.iec.clr(source.tx_bit);
    // By now the priority is set and an old receive request cleared. The GPS settings pass false,
    // and arming a capture sets the enable later.
    if (receive_enabled) {
        source.iec.set(source.rx_bit);
    } else {
        source.iec.clr(source.rx_bit);
    }
    source.iec.clr(source.error_bit);
}
