// LoRa link state machine (main loop). Radio commands are written through the console with
// the selector at 2; every line to and from the module is echoed on the console (UART1).
#include "lora_config.h"

#include "clockdelay.h"
#include "config_addresses.h"
#include "console.h"
#include "platform.h"
#include "frr_functions.h"
#include "interrupt_config_uart_gps_ver2.h"
#include "pic32mx/registers.h"
#include "uart_config.h"

volatile LORA_TRANSCEIVER_STATE lora_transceiver_state = NOT_ENABLED;
volatile LORA_CONFIGURATION_STATE lora_configuration_state = NOT_CONFIGURED;
volatile LORA_UART_STATE lora_uart_state = LORA_UART_RECEIVING_STRING;
volatile unsigned char received_string[LORA_LINE_SIZE];
volatile unsigned int received_string_index = 0;
bool isRX = true;
volatile char totalAttempt[PAYLOAD_LENGTH];

namespace {

// The line the current step acts on, taken out of received_string so that a byte arriving
// meanwhile cannot tear it; zero beyond its NUL, so nothing of an earlier line is seen.
unsigned char lora_line[LORA_LINE_SIZE];

// Time-out of the current waiting state, in core-timer ticks from lora_wait_start.
bool lora_wait_armed = false;
uint32_t lora_wait_start = 0;
uint32_t lora_wait_ticks = 0;
const char* lora_wait_what = "";
// The reception under way is a window ("radio rx 333"), not continuous reception.
bool lora_rx_window = false;

void lora_wait(uint32_t limit_ms, const char* what) {
    lora_wait_start = platform_core_timer();
    lora_wait_ticks = (get_sys_clock() / 2000u) * limit_ms;
    lora_wait_what = what;
    lora_wait_armed = true;
}

void lora_wait_done() { lora_wait_armed = false; }

bool lora_wait_expired() {
    return lora_wait_armed && static_cast<uint32_t>(platform_core_timer() - lora_wait_start) >= lora_wait_ticks;
}

// Sends one command line: echo on the console, then the command itself to the module.
void lora_send(const char* command_cr) {
    printf("[PIC32 -> LoRa]:\t");
    puts(command_cr);
    __XC_UART = 2;
    puts(command_cr);
    __XC_UART = 1;
}

void print_payload() {
    for (int i = 0; i < PAYLOAD_LENGTH; ++i) {
        printf("%X", static_cast<int>(static_cast<signed char>(totalAttempt[i])));
    }
}

void lora_transmit() {
    delay_ms(250);
    lora_transceiver_state = TRANSMISSION_STARTING;
    __XC_UART = 2;
    printf("radio tx ");
    print_payload();
    puts("\r");
    __XC_UART = 1;
    printf("radio tx ");
    print_payload();
    puts("\r");
    lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio tx");
    arm_gps_capture();
}

void start_next_operation() {
    if (SWITCH_COMMAND == 2) {
        isRX = !isRX;
        if (isRX) {
            lora_transceiver_state = RECEPTION_STARTING;
            lora_rx_window = true;
            lora_send("radio rx 333\r");
            lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio rx 333");
        } else {
            lora_transmit();
        }
    } else {
        lora_transceiver_state = RECEPTION_STARTING;
        lora_rx_window = false;
        lora_send("radio rx 0\r");
        lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio rx 0");
    }
}

// Takes the complete line out of the buffer with the UART2 receive interrupt masked for the
// copy; the receive FIFO holds any byte that arrives meanwhile.
void take_line() {
    IEC1.clr(IEC1_U2RXIE);
    lora_uart_state = LORA_UART_STRING_READ;
    int i = 0;
    for (; i < LORA_LINE_SIZE - 1 && received_string[i] != 0; ++i) lora_line[i] = received_string[i];
    for (; i < LORA_LINE_SIZE; ++i) lora_line[i] = 0;
    IEC1.set(IEC1_U2RXIE);
}

void act_on_line() {
    unsigned char first = lora_line[0];
    switch (lora_transceiver_state) {
    case NOT_ENABLED:
        if (lora_configuration_state == NOT_CONFIGURED && first == 'R') {
            lora_configuration_state = PAUSING_LORAWAN;
            lora_send("mac pause\r");
            lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to mac pause");
        } else if (lora_configuration_state == PAUSING_LORAWAN && first == '4') {
            lora_configuration_state = SETTING_RADIO_POWER;
            lora_send("radio set pwr 20\r");
            lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio set pwr 20");
        } else if (lora_configuration_state == SETTING_RADIO_POWER && first == 'o') {
            lora_configuration_state = SETTING_WATCHDOG_TIMER;
            lora_send("radio set wdt 0\r");
            lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio set wdt 0");
        } else if (lora_configuration_state == SETTING_WATCHDOG_TIMER && first == 'o') {
            lora_configuration_state = CONFIGURATION_COMPLETE;
            printf("\t...LoRa configuration complete...\n\r");
            lora_transceiver_state = IDLE_LoRa;
            lora_wait_done();
        }
        break;
    case TRANSMISSION_STARTING:
        if (first == 'o') {
            lora_transceiver_state = TRANSMITTING;
            lora_wait(LORA_TX_DONE_TIMEOUT_MS, "radio_tx_ok");
        } else if (first == 'r') {
            // The "ok" was overwritten by the end-of-transmission line while the main loop
            // waited for the GPS capture: the transmission is over.
            lora_transceiver_state = IDLE_LoRa;
            lora_wait_done();
        }
        break;
    case TRANSMITTING:
        if (first == 'r') {
            lora_transceiver_state = IDLE_LoRa;
            lora_wait_done();
        }
        break;
    case RECEPTION_STARTING:
        if (first == 'o') {
            lora_transceiver_state = RECEIVING;
            printf("\t...LoRa module waiting to receive...\n\r");
            if (lora_rx_window) {
                lora_wait(LORA_RX_WINDOW_TIMEOUT_MS, "the end of the receive window");
            } else {
                lora_wait_done();  // continuous reception waits as long as it takes
            }
        }
        break;
    case RECEIVING:
        if (first == 'r') {
            lora_transceiver_state = IDLE_LoRa;
            lora_wait_done();
            function_that_does_something_with_data(lora_line + 10);
        }
        break;
    case IDLE_LoRa:
    default: break;
    }
}

// A waiting state lasted too long: one console line, then back on track.
void on_time_out() {
    lora_wait_done();
    printf("\t...LoRa time-out waiting for %s...\n\r", lora_wait_what);
    if (lora_transceiver_state == NOT_ENABLED) {
        switch (lora_configuration_state) {
        case NOT_CONFIGURED:
            // No version line: the module was already running. Start the handshake anyway.
            lora_configuration_state = PAUSING_LORAWAN;
            lora_send("mac pause\r");
            lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to mac pause");
            break;
        case PAUSING_LORAWAN: lora_configuration_state = PAUSE_LORAWAN_ERROR; break;
        case SETTING_RADIO_POWER: lora_configuration_state = SET_RADIO_POWER_ERROR; break;
        case SETTING_WATCHDOG_TIMER: lora_configuration_state = SET_WATCHDOG_TIMER_ERROR; break;
        default: break;
        }
        return;
    }
    // A radio operation whose answer never came: drop any half line and start afresh.
    lora_transceiver_state = IDLE_LoRa;
    IEC1.clr(IEC1_U2RXIE);
    if (lora_uart_state != LORA_UART_STRING_RECEIVED) lora_uart_state = LORA_UART_STRING_READ;
    IEC1.set(IEC1_U2RXIE);
}

// A handshake step that timed out sends its command again.
void retry_handshake_step() {
    switch (lora_configuration_state) {
    case PAUSE_LORAWAN_ERROR:
        lora_configuration_state = PAUSING_LORAWAN;
        lora_send("mac pause\r");
        lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to mac pause");
        break;
    case SET_RADIO_POWER_ERROR:
        lora_configuration_state = SETTING_RADIO_POWER;
        lora_send("radio set pwr 20\r");
        lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio set pwr 20");
        break;
    case SET_WATCHDOG_TIMER_ERROR:
        lora_configuration_state = SETTING_WATCHDOG_TIMER;
        lora_send("radio set wdt 0\r");
        lora_wait(LORA_ANSWER_TIMEOUT_MS, "the answer to radio set wdt 0");
        break;
    default: break;
    }
}

bool handshake_step_failed() {
    return lora_transceiver_state == NOT_ENABLED &&
           (lora_configuration_state == PAUSE_LORAWAN_ERROR || lora_configuration_state == SET_RADIO_POWER_ERROR ||
            lora_configuration_state == SET_WATCHDOG_TIMER_ERROR);
}

}  // namespace

void LoRa() {
    if (lora_transceiver_state == IDLE_LoRa && lora_uart_state == LORA_UART_STRING_READ) {
        start_next_operation();
        return;
    }
    if (lora_uart_state == LORA_UART_STRING_RECEIVED) {
        take_line();
        printf("[LoRa -> PIC32]:\t%s", reinterpret_cast<const char*>(lora_line));
        act_on_line();
        return;
    }
    if (handshake_step_failed()) {
        retry_handshake_step();
        return;
    }
    if (lora_transceiver_state == NOT_ENABLED && lora_configuration_state == NOT_CONFIGURED && !lora_wait_armed) {
        lora_wait(LORA_BOOT_TIMEOUT_MS, "the module's version line");
        return;
    }
    if (lora_wait_expired()) on_time_out();
}
