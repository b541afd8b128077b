// Motor line control. Every line change is one SET or CLR write, so lines of other code on
// the same ports (RE0, RE1, RF1, RB6, RB7, RB9) are never disturbed.
#include "drivefunctions.h"

#include "config_addresses.h"
#include "console.h"
#include "lidarheader.h"
#include "pic32mx/registers.h"

void motorAForward() {
    LATE.clr(LAT_BIT(7));
    LATE.set(LAT_BIT(6));
}
void motorABackward() {
    LATE.clr(LAT_BIT(6));
    LATE.set(LAT_BIT(7));
}
void motorBForward() {
    LATF.clr(LAT_BIT(0));
    LATB.set(LAT_BIT(4));
}
void motorBBackward() {
    LATB.clr(LAT_BIT(4));
    LATF.set(LAT_BIT(0));
}
void motorCForward() {
    LATE.clr(LAT_BIT(3));
    LATE.set(LAT_BIT(4));
}
void motorCBackward() {
    LATE.clr(LAT_BIT(4));
    LATE.set(LAT_BIT(3));
}
void motorDForward() {
    LATB.clr(LAT_BIT(3));
    LATE.set(LAT_BIT(5));
}
void motorDBackward() {
    LATE.clr(LAT_BIT(5));
    LATB.set(LAT_BIT(3));
}

void coast() {
    LATE.clr(LAT_BIT(6));
    LATE.clr(LAT_BIT(7));
    LATF.clr(LAT_BIT(0));
    LATB.clr(LAT_BIT(4));
    LATE.clr(LAT_BIT(3));
    LATE.clr(LAT_BIT(4));
    LATE.clr(LAT_BIT(5));
    LATB.clr(LAT_BIT(3));
    SWITCH_MODE = 4;
}

void driveAllForward() {
    motorAForward();
    motorBForward();
    motorCForward();
    motorDForward();
    SWITCH_MODE = 0;
}

void driveForward() {
    if (SLOW_MOTOR) {
        coast();
        SWITCH_MODE = 0;
    } else {
        driveAllForward();
    }
}

void driveBackward() {
    if (SLOW_MOTOR) {
        coast();
    } else {
        motorABackward();
        motorBBackward();
        motorCBackward();
        motorDBackward();
    }
    SWITCH_MODE = 1;
}

void turnLeft() {
    motorABackward();
    motorBForward();
    motorCForward();
    motorDBackward();
    SWITCH_MODE = 2;
}

void turnRight() {
    motorAForward();
    motorBBackward();
    motorCBackward();
    motorDForward();
    SWITCH_MODE = 3;
}

void driveSetup() {
    int distance = readLidar();
    if (distance == LIDAR_NO_READING) {
        // Without a distance the way ahead is unknown: stop, and try again at the next check.
        coast();
        printf("Range finder did not answer: motors stopped\n\r");
        return;
    }
    if (distance < OBSTACLE_DISTANCE_CM) {
        turnLeft();
    } else {
        driveForward();
    }
}
