// Interrupt configuration, run once in the main program at start-up while no source can
// interrupt (every enable bit is still clear until its own settings routine sets it), and the
// four timer event handlers: Timer 2 at priority 5, Timers 3, 4, 5 at priority 6. Each
// handler clears its own flag last, through IFS0CLR.
#include "interrupt_config.h"

#include "config_addresses.h"
#include "console.h"
#include "drivefunctions.h"
#include "interrupt_config_uart_gps_ver2.h"
#include "interrupt_config_uart_lora.h"
#include "pic32mx/registers.h"
#include "timer_config.h"

void configure_interrupts() {
    printf("\n\rvoid configure_interrupts()");
    INTCON.set(INTCON_MVEC);  // multi-vector mode before any interrupt can be taken
    platform_enable_interrupts();
    PWM_Timer_Interrupt_Settings();
    MEASURE_Timer_Interrupt_Settings();
    DRIVE_Timer_Interrupt_Settings();
    DEPLOY_Timer_Interrupt_Settings();
    LoRa_UART_Interrupt_Settings();
    GPS_UART_Interrupt_Settings();
}

// A timer source: priority field, subpriority field, flag cleared, enable set, in this order.
// All four timers share IFS0/IEC0, where flag and enable bits stand at the same positions.
static void timer_interrupt_settings(Sfr ipc, SfrField priority_field, SfrField subpriority_field, uint32_t priority,
                                     uint32_t flag) {
    sfr_field_write(ipc, priority_field, priority);
    sfr_field_write(ipc, subpriority_field, 1);
    IFS0.clr(flag);
    IEC0.set(flag);
}

void PWM_Timer_Interrupt_Settings() { timer_interrupt_settings(IPC2, IPC2_T2IP, IPC2_T2IS, 5, IFS0_T2IF); }
void MEASURE_Timer_Interrupt_Settings() { timer_interrupt_settings(IPC4, IPC4_T4IP, IPC4_T4IS, 6, IFS0_T4IF); }
void DRIVE_Timer_Interrupt_Settings() { timer_interrupt_settings(IPC3, IPC3_T3IP, IPC3_T3IS, 6, IFS0_T3IF); }
void DEPLOY_Timer_Interrupt_Settings() { timer_interrupt_settings(IPC5, IPC5_T5IP, IPC5_T5IS, 6, IFS0_T5IF); }

// ---- Timer event handlers -------------------------------------------------------------------

extern "C" void PWM_Timer_Overflow_Event() {
    // The servo pulse itself comes from output compare 2.
    IFS0.clr(IFS0_T2IF);
}

extern "C" void MEASURE_Timer_Overflow_Event() {
    int condition = MEASURE_TIMER_CONDITION;
    if (condition == 1) {
#if !defined(ROVER_FIRMWARE_TWO)
        LATF.set(LAT_BIT(1));  // RF1 high at the end of the start-up one-shot
#endif
        T4CON.clr(TxCON_ON);
    } else if (condition == 2) {
        coast();  // end of the timed drive
        T4CON.clr(TxCON_ON);
    } else if (condition == 3) {
        driveSetup();  // obstacle check of the deploy drive; Timer 4 keeps running
    } else if (condition == 4) {
        OC2RS.write(SERVO_WIDTH_REST);  // end of a timed servo move
        T4CON.clr(TxCON_ON);
    }
    IFS0.clr(IFS0_T4IF);
}

extern "C" void DRIVE_Timer_Overflow_Event() {
    // Counts modulo 2^32; only the lowest bit is used.
    int count = static_cast<int>(static_cast<unsigned>(in_flight_mode) + 1u);
    in_flight_mode = count;
    if ((count & 1) == 0) {
        OC2RS.write(SERVO_WIDTH_REST);
    } else {
        OC2RS.write(SERVO_WIDTH_LOW);
    }
    IFS0.clr(IFS0_T3IF);
}

extern "C" void DEPLOY_Timer_Overflow_Event() {
    SLOW_MOTOR = !SLOW_MOTOR;
    // PR5 holds the phase: 20000 (16.0008 ms) and 10000 (8.0008 ms) in turn. The count has
    // already restarted, so the new value sets the period just begun.
    PR5.write(30000u - PR5.read());
    switch (SWITCH_MODE) {
    case 0: driveForward(); break;
    case 1: driveBackward(); break;
    case 2: turnLeft(); break;
    case 3: turnRight(); break;
    case 4: coast(); break;
    default: break;
    }
    IFS0.clr(IFS0_T5IF);
}
