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
extern int readDataIndex;        // next free position among the recorded fields
// true from a completed capture until the next arming: totalAttempt holds the fields of one
// whole GGA sentence with a position, received after the arming, and nothing else.
extern volatile bool positionCaptured;

// The GPS receiver's characters as DMA channel 0 moves them from UART6, a ring of
// GPS_RING_SIZE (DCH0DPTR: where the next one goes), and the next one the capture takes.
#define GPS_RING_SIZE 128
extern volatile unsigned char gps_ring[GPS_RING_SIZE];
extern unsigned int gps_ring_read;

// How long an armed capture may go without completing before the main loop gives up on it,
// in ms: a few GGA periods of a receiver that sends one GGA a second.
#define GPS_CAPTURE_TIMEOUT_MS 3500u

// Arms one capture (main loop): newDataRead false, so the link waits for the capture, then
// as below.
void arm_gps_capture();
// Arms one capture while the link goes on (main loop): positionCaptured false, the receiver's
// leftovers discarded, then U6RXIE set. The link reads totalAttempt only once
// positionCaptured is true, and by then the capture has disarmed itself.
void arm_gps_capture_in_background();
// Main loop, while newDataRead is false: a capture armed for longer than
// GPS_CAPTURE_TIMEOUT_MS is disarmed and the link runs again without a position to report.
void watch_gps_capture();
