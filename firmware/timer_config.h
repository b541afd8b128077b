// The four timers (PBCLK 10 MHz through a prescaler), the servo output on output compare 2
// and the routines that start the deploy drive and the servo frame.
//   Timer 2 (PWM, servo frame)   1:8,   0.8 us tick, PR2 24975: 19.9808 ms
//   Timer 4 (MEASURE, one-shots) 1:256, 25.6 us tick, PR4 40000: 1.0240256 s
//   Timer 3 (DRIVE, flight mode) 1:1,   0.1 us tick, PR3 3000:  300.1 us
//   Timer 5 (DEPLOY, motor on/off) 1:256 at start-up, 1:8 once the deploy drive runs
#pragma once

// Servo pulse widths written to OC2RS, in 0.8 us ticks of Timer 2.
#define SERVO_WIDTH_REST 1872  // 1.4976 ms, the resting width
#define SERVO_WIDTH_LOW 1807   // 1.4456 ms
#define SERVO_WIDTH_HIGH 1935  // 1.548 ms

void configure_PWM_timer();
void configure_measure_timer();
void configure_drive_timer();
void configure_deploy_timer();
// Configures Timers 2, 4, 3 and 5 in this order and leaves them stopped.
void configure_timers();
void timer_test();  // ON of Timers 4, 3, 5, 2
void motorTest();   // ON of Timers 4, 3, 2

// Output compare 2 in PWM mode on Timer 2 at the resting width; left off.
void config_outputCompare();
// Deploy drive for D2: Timer 5 1:8 with PR5 20000, Timer 4 1:256 with PR4 2500, both
// started. Called with Timers 3, 4, 5 stopped.
void deployRoutine();
void deploySolarPanels();  // ON of Timer 2, output compare 2, Timer 4
void prepareForFlight();   // ON of Timer 2, output compare 2
