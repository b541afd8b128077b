// UART6 interrupt (GPS receiver): settings at start-up, and the handler that captures the
// position fields of one GGA sentence into totalAttempt at priority 6, one character per
// interrupt, echoing each character to the console UART.
#include "interrupt_config_uart_gps_ver2.h"

#include "build_config.h"
#include "clockdelay.h"
#include "config_addresses.h"
#include "console.h"
#include "platform.h"
#include "interrupt_config_uart.h"
#include "lora_config.h"
#include "pic32mx/registers.h"
#include "uart_config.h"

char GPS_state_check[3] = {'X', 'X', 'X'};
bool readGPSData = false;
int countCommas = 0;
bool startRecording = false;
int readDataIndex = 0;
volatile bool positionCaptured = false;

namespace {
uint32_t gps_armed_at = 0;  // core timer when the capture was last armed

void reset_capture() {
    readGPSData = false;
    countCommas = 0;
    startRecording = false;
    readDataIndex = 0;
}

// Stores one character; characters beyond the payload's length are dropped.
void store(char c) {
    if (readDataIndex < PAYLOAD_LENGTH) {
        totalAttempt[readDataIndex] = c;
        readDataIndex = readDataIndex + 1;
    }
}

void complete_capture() {
    // Positions this sentence did not reach are cleared: nothing of an earlier capture stays.
    for (int i = readDataIndex; i < PAYLOAD_LENGTH; ++i) totalAttempt[i] = 0;
    readDataIndex = 0;
    startRecording = false;
    readGPSData = false;
    IEC2.clr(IEC2_U6RXIE);
    countCommas = 0;
    positionCaptured = true;
    newDataRead = true;
}

// UART6's three interrupt sources.
constexpr UartInterruptSources kGpsUartSources{IPC12, IPC12_U6IP,  IPC12_U6IS,  IFS2,      IEC2,
                                               U6STA, IFS2_U6TXIF, IFS2_U6RXIF, IFS2_U6EIF};

void record(char c) {
#if GPS_CAPTURES_ALTITUDE
    if (c != ',' && countCommas < 6) store(c);
    if (countCommas == 9 && c != ',') store(c);
    if (countCommas == 10) complete_capture();
#else
    if (c != ',') store(c);
    if (countCommas == 6) complete_capture();
#endif
}
}  // namespace

void GPS_UART_Interrupt_Settings() {
    // All three UART6 sources stay disabled; U6RXIE is the arming switch of a capture.
    uart_interrupt_settings(kGpsUartSources, 6, false);
}

extern "C" void GPS_UART_Interrupt_Event() {
    if (!((IEC2.read() & IEC2_U6RXIE) && (IFS2.read() & IFS2_U6RXIF))) return;
    // An overrun lost characters (a priority-6 handler held the CPU longer than the FIFO
    // lasts): clearing OERR empties the receiver, and the sentence in progress is abandoned
    // with the window, so nothing of two sentences is ever joined. The next GGA starts afresh.
    if (U6STA.read() & UxSTA_OERR) {
        U6STA.clr(UxSTA_OERR);
        reset_capture();
        GPS_state_check[0] = GPS_state_check[1] = GPS_state_check[2] = 'X';
    }
    // Take a character only when one is waiting, so a silent receiver never holds the CPU.
    if (U6STA.read() & UxSTA_URXDA) {
        char c = static_cast<char>(getU6());
        putU1(static_cast<unsigned char>(c));
        GPS_state_check[0] = GPS_state_check[1];
        GPS_state_check[1] = GPS_state_check[2];
        GPS_state_check[2] = c;
        if (GPS_state_check[1] == ',' && GPS_state_check[2] == ',') reset_capture();  // empty field
        if (GPS_state_check[0] == 'G' && GPS_state_check[1] == 'G' && GPS_state_check[2] == 'A') readGPSData = true;
        if (readGPSData) {
            if (c == ',') {
                countCommas = countCommas + 1;
                if (countCommas == 2) startRecording = true;
            }
            if (startRecording) record(c);
        }
    }
    IFS2.clr(IFS2_U6RXIF);
}

void arm_gps_capture_in_background() {
    positionCaptured = false;
    // Only a sentence that begins after the arming may be captured: whatever the receiver
    // kept while disarmed is discarded (clearing OERR empties it, then the FIFO is drained),
    // and the capture starts from its initial state. The handler is disarmed here.
    reset_capture();
    if (U6STA.read() & UxSTA_OERR) U6STA.clr(UxSTA_OERR);
    while (U6STA.read() & UxSTA_URXDA) (void)getU6();
    IFS2.clr(IFS2_U6RXIF);
    gps_armed_at = platform_core_timer();
    IEC2.set(IEC2_U6RXIE);
}

void arm_gps_capture() {
    newDataRead = false;
    arm_gps_capture_in_background();
}

void watch_gps_capture() {
    if (newDataRead || !(IEC2.read() & IEC2_U6RXIE)) return;
    uint32_t limit = (get_sys_clock() / 2000u) * GPS_CAPTURE_TIMEOUT_MS;
    if (static_cast<uint32_t>(platform_core_timer() - gps_armed_at) < limit) return;
    // positionCaptured stays false: the link runs again and reports that no position came.
    IEC2.clr(IEC2_U6RXIE);
    reset_capture();
    newDataRead = true;
}
