// UART6 (GPS receiver) interrupt: settings routine, the GGA capture handler (vector 50,
// priority 6) and its capture state.
#pragma once

void GPS_UART_Interrupt_Settings();

extern "C" void GPS_UART_Interrupt_Event();

// Capture state, private to the handler.
extern char GPS_state_check[3];  // last three characters received, oldest first
extern bool readGPSData;         // a GGA sentence is being read
extern int countCommas;          // commas since the sentence name
extern bool startRecording;      // past the second comma: fields are being recorded
extern int readDataIndex;        // next position in totalAttempt

// How long an armed capture may go without completing before the main loop gives up on it,
// in ms: a few GGA periods of a receiver that sends one GGA a second.
#define GPS_CAPTURE_TIMEOUT_MS 3500u

// Arms one capture (main loop): newDataRead false, then U6RXIE set.
void arm_gps_capture();
// Main loop, while newDataRead is false: a capture armed for longer than
// GPS_CAPTURE_TIMEOUT_MS is disarmed and the link runs again (the payload keeps its content).
void watch_gps_capture();
