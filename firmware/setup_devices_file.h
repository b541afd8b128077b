// Pin set-up at start-up and the routing of the shared serial port to the GPS receiver.
#pragma once

// Console to UART1, JTAG off, port B digital, every latch written before its pins become
// outputs (low, but for the UART transmit pins RF5 and RG6 and the rest of port G, high),
// direction registers, RF1 low. Prints "Setup Devices Complete".
void setup_devices();
// Routes the shared serial port to the GPS receiver (setGPS).
void GPSTest();
