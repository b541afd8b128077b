// The two interrupt-mode records.
#include "interrupt_config_uart.h"

struct UART_Receive_Interrupt_Mode_tag UART_Receive_Interrupt_Mode = {2, 1, 0};
struct UART_Transmit_Interrupt_Mode_tag UART_Transmit_Interrupt_Mode = {2, 1, 0};
