// Pin set-up at start-up and the routing of the shared serial port to the GPS receiver.
#pragma once

// Console to UART1, JTAG off, port B digital, latches low before any pin becomes an output,
// direction registers, RF1 low. Prints "Setup Devices Complete".
void setup_devices();
// Routes the shared serial port to the GPS receiver (setGPS).
void GPSTest();
