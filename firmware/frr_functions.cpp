// Ground commands. Every command the interpreter acts on first halts the timed actions
// (Timers 5, 4, 3 stopped, servo at rest), so no timer handler acts on a half-changed
// setting; bit changes go through the SET/CLR companions.
#include "frr_functions.h"

#include "config_addresses.h"
#include "console.h"
#include "drivefunctions.h"
#include "interrupt_config_uart_gps_ver2.h"
#include "lora_config.h"
#include "pic32mx/registers.h"
#include "timer_config.h"

namespace {
// A drive is under way: the timed drive (Timer 4 ending it) or the deploy drive (Timers 4
// and 5 switching the motors). Read before the halt stops those timers.
bool drive_under_way() {
    if (T5CON.read() & TxCON_ON) return true;
    return (T4CON.read() & TxCON_ON) && (MEASURE_TIMER_CONDITION == 2 || MEASURE_TIMER_CONDITION == 3);
}

void halt() {
    T5CON.clr(TxCON_ON);
    T4CON.clr(TxCON_ON);
    T3CON.clr(TxCON_ON);
    OC2RS.write(SERVO_WIDTH_REST);
}

// The halt of a command that starts no motion of its own: a drive it cuts short has lost the
// timer that ends it and the obstacle check that guards it, so its motors are stopped too.
void halt_and_stop_drive() {
    bool driving = drive_under_way();
    halt();
    if (driving) coast();
}

// A one-shot of the measure timer for its whole period, from a count of 0 whatever an earlier
// action cut short left in TMR4.
void start_measure_one_shot(int condition, uint32_t period) {
    MEASURE_TIMER_CONDITION = condition;
    TMR4.write(0);
    PR4.write(period);
    T4CON.set(TxCON_ON);
}
}  // namespace

void function_that_does_something_with_data(unsigned char* data) {
    unsigned char group = data[0];
    if (group == 'C') {
        if (data[1] == '1') {
            halt_and_stop_drive();
            LATE.set(LAT_BIT(0));
        } else if (data[1] == '2') {
            halt_and_stop_drive();
            LATE.set(LAT_BIT(1));
        }
    } else if (group == 'D') {
        if (data[1] == '1') {
            halt();
            driveAllForward();  // the timed drive has no Timer 5 to switch slow motors back on
            start_measure_one_shot(2, 60000);  // timed drive, 1.5360256 s
        } else if (data[1] == '2') {
            halt();
            MEASURE_TIMER_CONDITION = 3;
            deployRoutine();
        } else if (data[1] == '3') {
            halt();
            coast();
        }
    } else if (group == 'A') {
        halt_and_stop_drive();
        unsigned char command = data[1];
        if (command == '1') {
            OC2RS.write(SERVO_WIDTH_LOW);
        } else if (command == 'F') {
            // Flight mode: alternating transmit and receive windows, servo alternation.
            SWITCH_COMMAND = 2;
            T3CON.set(TxCON_ON);
            arm_gps_capture();
        } else if (command == '5') {
            SWITCH_COMMAND = 0;
            OC2RS.write(SERVO_WIDTH_HIGH);
            start_measure_one_shot(4, 29000);  // timed servo move, 0.7424256 s
        } else if (command == '9') {
            // halt only
        } else if (command == 'D') {
            OC2RS.write(SERVO_WIDTH_HIGH);
            start_measure_one_shot(4, 65000);  // timed servo move, 1.6640256 s
        }
    } else {
        printf("Unexpected Command");
    }
    lora_transceiver_state = IDLE_LoRa;
}
