// Interrupt configuration (multi-vector mode, six sources) and the four timer event handlers.
// Handlers run at their source's priority: Timers 3, 4, 5 at 6, Timer 2 at 5.
#pragma once

// Prints its line, sets INTCON.MVEC, then enables interrupts globally (no request is ever taken
// in single-vector mode), and runs the six settings routines. Called once by start-up, before
// the timers are configured.
void configure_interrupts();

// Priority, subpriority, flag cleared, enable set, for one timer each.
void PWM_Timer_Interrupt_Settings();      // Timer 2: priority 5, subpriority 1
void MEASURE_Timer_Interrupt_Settings();  // Timer 4: priority 6, subpriority 1
void DRIVE_Timer_Interrupt_Settings();    // Timer 3: priority 6, subpriority 1
void DEPLOY_Timer_Interrupt_Settings();   // Timer 5: priority 6, subpriority 1

extern "C" {
void PWM_Timer_Overflow_Event();      // vector 8, priority 5
void DRIVE_Timer_Overflow_Event();    // vector 12, priority 6
void MEASURE_Timer_Overflow_Event();  // vector 16, priority 6
void DEPLOY_Timer_Overflow_Event();   // vector 20, priority 6
}
