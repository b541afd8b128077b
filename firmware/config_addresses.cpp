// Definitions and initial values of the shared flags.
#include "config_addresses.h"

volatile bool newDataRead = true;
volatile int SWITCH_COMMAND = 0;
volatile int MEASURE_TIMER_CONDITION = 1;
volatile int SWITCH_MODE = 0;
volatile bool SLOW_MOTOR = false;
volatile int in_flight_mode = 0;
