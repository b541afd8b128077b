// LoRa link state machine: brings the radio module up by a three-command handshake, then
// keeps it listening ("radio rx 0") or, in flight mode, alternates transmissions of the GPS
// payload with receive windows ("radio rx 333"). Main loop only; one step per call.
#pragma once

#include "build_config.h"

enum LORA_TRANSCEIVER_STATE {
    NOT_ENABLED = 0,            // the module is being configured
    IDLE_LoRa = 1,              // ready to start the next radio operation
    TRANSMISSION_STARTING = 2,  // "radio tx" sent, waiting for "ok"
    TRANSMITTING = 3,           // waiting for the end of the transmission
    RECEPTION_STARTING = 4,     // "radio rx" sent, waiting for "ok"
    RECEIVING = 5               // listening, waiting for the reception line
};

enum LORA_CONFIGURATION_STATE {
    NOT_CONFIGURED = 0,
    PAUSING_LORAWAN = 1,
    SETTING_RADIO_POWER = 2,
    SETTING_WATCHDOG_TIMER = 3,
    CONFIGURATION_COMPLETE = 4,
    PAUSE_LORAWAN_ERROR = 5,        // "mac pause" got no answer in time: sent again
    SET_RADIO_POWER_ERROR = 6,      // "radio set pwr 20" got no answer in time
    SET_WATCHDOG_TIMER_ERROR = 7    // "radio set wdt 0" got no answer in time
};

enum LORA_UART_STATE {
    LORA_UART_RECEIVING_STRING = 0,  // no complete line is waiting
    LORA_UART_STRING_RECEIVED = 1,   // a complete line is in received_string
    LORA_UART_STRING_READ = 2        // the state machine has taken the line
};

// How long each waiting state may last before the machine gets back on its track, in ms of
// core-timer time. The module answers a command within a few ms; a 100-byte packet (the
// longest payload text) is on the air 3.94 s at SF12/125 kHz; a 333-symbol window lasts
// 10.91 s.
#define LORA_BOOT_TIMEOUT_MS 3000u       // first line (version) after power-up
#define LORA_ANSWER_TIMEOUT_MS 2000u     // answer to a handshake or "radio rx"/"radio tx" command
#define LORA_TX_DONE_TIMEOUT_MS 5000u    // "radio_tx_ok" after the transmission's "ok"
#define LORA_RX_WINDOW_TIMEOUT_MS 13000u // reception line after "radio rx 333"
#define LORA_BUSY_RETRY_MS 1000u         // pause before a command answered "busy" is sent again
// Continuous reception: after this long without a line from the module the link asks it to
// listen again ("radio rx 0"). A module still listening answers "busy" and loses nothing; one
// that has stopped (its reception line lost) listens again.
#define LORA_QUIET_TIME_MS 20000u

#define LORA_LINE_SIZE 250

extern volatile LORA_TRANSCEIVER_STATE lora_transceiver_state;
extern volatile LORA_CONFIGURATION_STATE lora_configuration_state;
extern volatile LORA_UART_STATE lora_uart_state;
// Latest line from the module with its CR LF, NUL-terminated (written by the UART2 handler).
extern volatile unsigned char received_string[LORA_LINE_SIZE];
extern volatile unsigned int received_string_index;
// Direction of the current window in alternating mode: true receive, false transmit.
extern bool isRX;
// The payload captured from the GPS stream, transmitted as hexadecimal text.
extern volatile char totalAttempt[PAYLOAD_LENGTH];

void LoRa();
