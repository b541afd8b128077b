// Selection of the device the serial multiplexer routes to UART6: the GPS receiver or one of
// three Bluetooth modules. Select code RB7 RB6; RB9 powers the GPS path; RD0 low always.
// Each pin change is one SET or CLR write, so other pins of the port are never disturbed.
#pragma once

void setGPS();   // RB9 = 1, RD0 = 0, RB6 = 1, RB7 = 1 (code 11)
void setBLE1();  // RD0 = 0, RB6 = 0, RB7 = 0 (code 00)
void setBLE2();  // RD0 = 0, RB6 = 1, RB7 = 0 (code 01)
void setBLE3();  // RD0 = 0, RB6 = 0, RB7 = 1 (code 10)
