// Flags shared between the main loop and the interrupt handlers. Each is read and written
// whole, from memory at every use (volatile); single-bit register changes made from both
// sides go through the SET/CLR companions instead.
#pragma once

// true: the main loop steps the LoRa link; cleared after each transmission and by AF, set
// again by the GPS capture (priority 6) when a capture completes.
extern volatile bool newDataRead;
// 2: alternate transmit and receive windows (after AF); anything else: continuous reception.
extern volatile int SWITCH_COMMAND;
// What the measure-timer event does: 1 start-up one-shot, 2 end of timed drive (D1),
// 3 obstacle check of the deploy drive (D2), 4 end of a timed servo move (A5, AD).
extern volatile int MEASURE_TIMER_CONDITION;
// Last whole-vehicle motion: 0 forward, 1 backward, 2 left, 3 right, 4 coast.
extern volatile int SWITCH_MODE;
// While true, driveForward and driveBackward coast (toggled by the deploy-timer event).
extern volatile bool SLOW_MOTOR;
// Tick counter of the drive-timer event (flight-mode servo alternation).
extern volatile int in_flight_mode;
