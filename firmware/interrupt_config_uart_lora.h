// UART2 (LoRa radio module) interrupt: settings routine and handler (vector 32, priority 7,
// shadow register set). The handler assembles the module's lines in received_string.
#pragma once

void LoRa_UART_Interrupt_Settings();

extern "C" void LoRa_UART_Interrupt_Event();
