// Multiplexer selection routines; main program (start-up) only in this firmware.
#include "ble_functions.h"

#include "pic32mx/registers.h"

void setGPS() {
    LATB.set(LAT_BIT(9));
    LATD.clr(LAT_BIT(0));
    LATB.set(LAT_BIT(6));
    LATB.set(LAT_BIT(7));
}

void setBLE1() {
    LATD.clr(LAT_BIT(0));
    LATB.clr(LAT_BIT(6));
    LATB.clr(LAT_BIT(7));
}

void setBLE2() {
    LATD.clr(LAT_BIT(0));
    LATB.set(LAT_BIT(6));
    LATB.clr(LAT_BIT(7));
}

void setBLE3() {
    LATD.clr(LAT_BIT(0));
    LATB.clr(LAT_BIT(6));
    LATB.set(LAT_BIT(7));
}
