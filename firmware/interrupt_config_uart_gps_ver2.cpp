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

volatile unsigned char gps_ring[GPS_RING_SIZE];
unsigned int gps_ring_read = 0;

namespace {
uint32_t gps_armed_at = 0;  // core timer when the capture was last armed

// The recorded fields of the GGA sentence being read, one after another as they came:
// latitude, N/S, longitude, E/W (and the altitude). gps_field_start[k] is where field k
// begins in gps_fields, gps_field_start[kGpsFields] where the last one ends. readDataIndex is
// the next free position; characters beyond the room are dropped (a field that long is cut
// or, for a hemisphere, refused when the payload is made).
constexpr int kLatitude = 0, kNorthSouth = 1, kLongitude = 2, kEastWest = 3;
// The comma that ends the last recorded field completes the capture.
#if GPS_CAPTURES_ALTITUDE
constexpr int kAltitude = 4;
constexpr int kGpsFields = 5;
constexpr int kCompletingComma = 10;
#else
constexpr int kGpsFields = 4;
constexpr int kCompletingComma = 6;
#endif
constexpr int kGpsFieldRoom = 48;
// Longest coordinate fraction kept: the ground station reads ddmm.mmmm and dddmm.mmmm.
constexpr int kCoordinateDecimals = 4;
char gps_fields[kGpsFieldRoom];
int gps_field_start[kGpsFields + 1];
int gps_field = -1;  // the field being recorded, or -1 between recorded fields

void reset_capture() {
    readGPSData = false;
    countCommas = 0;
    startRecording = false;
    readDataIndex = 0;
    gps_field = -1;
}

// Which recorded field follows comma number n of the sentence, or -1.
int field_after_comma(int n) {
    if (n >= 2 && n <= 5) return n - 2;
#if GPS_CAPTURES_ALTITUDE
    if (n == 9) return kAltitude;
#endif
    return -1;
}

// Puts the recorded fields into totalAttempt, cut to what it holds: coordinate decimals
// beyond the ground station's four first, then (with the altitude) the altitude's decimals,
// then coordinate decimals down to one each, the coordinate with more first. The hemisphere
// letters always stay. False when the fields cannot be made to fit (the sentence is refused).
bool make_payload() {
    int keep[kGpsFields];   // characters of each field kept
    int point[kGpsFields];  // where its decimal point is (far beyond its end without one)
    int total = 0;
    for (int k = 0; k < kGpsFields; ++k) {
        keep[k] = gps_field_start[k + 1] - gps_field_start[k];
        total += keep[k];
        point[k] = kGpsFieldRoom;
        for (int i = 0; i < keep[k]; ++i) {
            if (gps_fields[gps_field_start[k] + i] == '.') point[k] = i;
        }
    }
    if (keep[kNorthSouth] != 1 || keep[kEastWest] != 1) return false;
    // Decimals of field k kept (0 or less: none).
    auto decimals = [&](int k) { return keep[k] - point[k] - 1; };
    auto cut = [&](int k) {
        --keep[k];
        --total;
    };
    while (decimals(kLatitude) > kCoordinateDecimals) cut(kLatitude);
    while (decimals(kLongitude) > kCoordinateDecimals) cut(kLongitude);
#if GPS_CAPTURES_ALTITUDE
    while (total > PAYLOAD_LENGTH && decimals(kAltitude) > 0) {
        cut(kAltitude);
        if (decimals(kAltitude) == 0) cut(kAltitude);  // no point without decimals
    }
#endif
    while (total > PAYLOAD_LENGTH) {
        int k = decimals(kLongitude) > decimals(kLatitude) ? kLongitude : kLatitude;
        if (decimals(k) <= 1) return false;
        cut(k);
    }
    int out = 0;
    for (int k = 0; k < kGpsFields; ++k) {
        for (int i = 0; i < keep[k]; ++i) totalAttempt[out++] = gps_fields[gps_field_start[k] + i];
    }
    // Positions this sentence did not reach are cleared: nothing of an earlier capture stays.
    while (out < PAYLOAD_LENGTH) totalAttempt[out++] = 0;
    return true;
}

void complete_capture() {
    readDataIndex = 0;
    startRecording = false;
    readGPSData = false;
    IEC2.clr(IEC2_U6RXIE);
    countCommas = 0;
    gps_field = -1;
    positionCaptured = true;
    newDataRead = true;
}

// UART6's three interrupt sources.
constexpr UartInterruptSources kGpsUartSources{IPC12, IPC12_U6IP,  IPC12_U6IS,  IFS2,      IEC2,
                                               U6STA, IFS2_U6TXIF, IFS2_U6RXIF, IFS2_U6EIF};

// One character of a recorded part of the sentence: a comma moves on to the next field and
// the completing comma ends the capture; any other character belongs to the current field.
void record(char c) {
    if (c != ',') {
        if (gps_field >= 0 && readDataIndex < kGpsFieldRoom) {
            gps_fields[readDataIndex] = c;
            readDataIndex = readDataIndex + 1;
        }
        return;
    }
    gps_field = field_after_comma(countCommas);
    if (gps_field >= 0) gps_field_start[gps_field] = readDataIndex;
    if (countCommas == kCompletingComma) {
        gps_field_start[kGpsFields] = readDataIndex;
        if (make_payload()) {
            complete_capture();
        } else {
            reset_capture();  // still armed: the next GGA sentence is tried
        }
    }
}

// One character of the receiver's stream, taken while a capture is armed (UART6 interrupt).
void take_character(char c) {
    putU1(static_cast<unsigned char>(c));
    GPS_state_check[0] = GPS_state_check[1];
    GPS_state_check[1] = GPS_state_check[2];
    GPS_state_check[2] = c;
    // An empty field, the end of a line or the start of the next sentence before the capture
    // is complete: the sentence is abandoned, so nothing of two sentences is ever joined.
    if ((GPS_state_check[1] == ',' && c == ',') || c == '\r' || c == '\n' || c == '$') reset_capture();
    if (GPS_state_check[0] == 'G' && GPS_state_check[1] == 'G' && c == 'A') readGPSData = true;
    if (readGPSData) {
        if (c == ',') {
            countCommas = countCommas + 1;
            if (countCommas == 2) startRecording = true;
        }
        if (startRecording) record(c);
    }
}
}  // namespace

void GPS_UART_Interrupt_Settings() {
    // All three UART6 sources stay disabled; U6RXIE is the arming switch of a capture.
    uart_interrupt_settings(kGpsUartSources, 6, false);
    // DMA channel 0 moves each character UART6 receives into gps_ring, at whatever priority
    // the CPU runs: an obstacle check holding priority 6 for longer than the receive FIFO
    // lasts (8 characters, 8.3 ms at 9600 baud) loses nothing of the GPS stream.
    DMACON.set(DMACON_ON);
    DCH0SSA.write(KVA_TO_PA(U6RXREG.addr));
    DCH0SSIZ.write(1);
    DCH0DSA.write(platform_dma_address(gps_ring, GPS_RING_SIZE));
    DCH0DSIZ.write(GPS_RING_SIZE);
    DCH0CSIZ.write(1);
    DCH0ECON.write((IRQ_U6RX << DCHxECON_CHSIRQ.shift) | DCHxECON_SIRQEN);
    DCH0CON.write(DCHxCON_CHAEN | DCHxCON_CHEN);
    // What the receiver held before the channel ran is dropped (an overrun stops reception
    // until cleared; clearing it empties the FIFO), so each new character starts a transfer.
    U6STA.clr(UxSTA_OERR);
    while (U6STA.read() & UxSTA_URXDA) (void)getU6();
}

extern "C" void GPS_UART_Interrupt_Event() {
    if (!((IEC2.read() & IEC2_U6RXIE) && (IFS2.read() & IFS2_U6RXIF))) return;
    // The flag first: a character the DMA moves from here on raises it again.
    IFS2.clr(IFS2_U6RXIF);
    // Every character moved since the last one taken, up to the end of the capture.
    unsigned int moved = DCH0DPTR.read();
    while (gps_ring_read != moved && !positionCaptured) {
        take_character(static_cast<char>(gps_ring[gps_ring_read]));
        gps_ring_read = (gps_ring_read + 1) % GPS_RING_SIZE;
    }
}

void arm_gps_capture_in_background() {
    positionCaptured = false;
    // Only a sentence that begins after the arming may be captured: whatever the ring holds
    // is passed over, and the capture starts from its initial state. The handler is disarmed
    // here.
    reset_capture();
    gps_ring_read = DCH0DPTR.read();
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
