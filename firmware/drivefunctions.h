// Drive motors A..D (two direction lines each, active high) and the obstacle check of the
// deploy drive. Called from the main loop (commands) and from the measure and deploy timer
// handlers (priority 6), never interleaved: commands stop those timers first.
//   motor   forward  backward
//   A       RE6      RE7
//   B       RB4      RF0
//   C       RE4      RE3
//   D       RE5      RB3
#pragma once

// Break before make: the other direction's line goes low before the motor's own goes high.
void motorAForward();
void motorABackward();
void motorBForward();
void motorBBackward();
void motorCForward();
void motorCBackward();
void motorDForward();
void motorDBackward();

void coast();          // all eight lines low; SWITCH_MODE 4
void driveForward();   // all forward (coast while SLOW_MOTOR); SWITCH_MODE 0
void driveAllForward();  // all forward whatever SLOW_MOTOR holds (the timed drive); SWITCH_MODE 0
void driveBackward();  // all backward (coast while SLOW_MOTOR); SWITCH_MODE 1
void turnLeft();       // A, D backward, B, C forward; SWITCH_MODE 2
void turnRight();      // A, D forward, B, C backward; SWITCH_MODE 3

// Obstacle threshold of the deploy drive, in cm: nearer turns left.
#define OBSTACLE_DISTANCE_CM 100

// One obstacle check (measure-timer handler, condition 3): turn left below 100 cm, drive
// forward otherwise; coast when the range finder gives no reading.
void driveSetup();
