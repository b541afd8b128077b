// Which handler serves which interrupt vector (multi-vector mode, vectors 32 bytes apart) and
// at which priority it runs. One list for every platform: the chip's vector stubs and the
// host front-end's dispatch table are both generated from it. Safe to include from assembly.
#pragma once

// X(vector, priority, handler)
#define ROVER_INTERRUPT_VECTORS(X)           \
    X(8, 5, PWM_Timer_Overflow_Event)        \
    X(12, 6, DRIVE_Timer_Overflow_Event)     \
    X(16, 6, MEASURE_Timer_Overflow_Event)   \
    X(20, 6, DEPLOY_Timer_Overflow_Event)    \
    X(32, 7, LoRa_UART_Interrupt_Event)      \
    X(50, 6, GPS_UART_Interrupt_Event)

#if !defined(__ASSEMBLER__)
#include "interrupt_config.h"
#include "interrupt_config_uart_gps_ver2.h"
#include "interrupt_config_uart_lora.h"
#endif
