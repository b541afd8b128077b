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
// meanwhile cannot tear it; zero beyond its NUL, so nothing of an earlier line is seen. Two
// bytes longer than a line: the command characters after a "radio_rx" found at the very end
// of the line are still inside it (and zero).
unsigned char lora_line[LORA_LINE_SIZE + 2];

// Time-out of the current waiting state, in core-timer ticks from lora_wait_start.
bool lora_wait_armed = false;
uint32_t lora_wait_start = 0;
uint32_t lora_wait_ticks = 0;
const char* lora_wait_what = "";
// The command whose answer the wait is for (the time-out line names it), or null.
const char* lora_wait_command = nullptr;
// The reception under way is a window ("radio rx 333"), not continuous reception.
bool lora_rx_window = false;
// What the end of the wait under way means: a time-out (no answer came), the end of the pause
// before a command answered "busy" is sent again, or the end of a quiet time in continuous
// reception, when the link checks that the module still listens.
enum LoraWaitKind { LORA_WAIT_ANSWER, LORA_WAIT_RESEND, LORA_WAIT_QUIET };
LoraWaitKind lora_wait_kind = LORA_WAIT_ANSWER;
// Receive and transmit commands in a row that got no answer at all.
int lora_unanswered = 0;

void lora_wait(uint32_t limit_ms, const char* what) {
    lora_wait_kind = LORA_WAIT_ANSWER;
    lora_wait_start = platform_core_timer();
    lora_wait_ticks = (get_sys_clock() / 2000u) * limit_ms;
    lora_wait_what = what;
    lora_wait_command = nullptr;
    lora_wait_armed = true;
}

void lora_wait_done() {
    lora_wait_armed = false;
    lora_wait_kind = LORA_WAIT_ANSWER;
}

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

// Sends one command line and waits for the module's answer to it.
void lora_command(const char* command_cr) {
    lora_send(command_cr);
    lora_wait(LORA_ANSWER_TIMEOUT_MS, "");
    lora_wait_command = command_cr;
}

// Two upper-case hexadecimal digits per payload byte, so the module always gets whole bytes.
void print_payload() {
    for (int i = 0; i < PAYLOAD_LENGTH; ++i) {
        printf("%02X", static_cast<unsigned int>(static_cast<unsigned char>(totalAttempt[i])));
    }
}

// Continuous reception, and a receive window. A table rather than a choice between the two
// strings: the cross compiler cannot select between two addresses of small data.
const char* const kReceptionCommand[2] = {"radio rx 0\r", "radio rx 333\r"};

// Sends the receive command of the current reception again: a window, or continuous.
void send_reception_command() {
    lora_transceiver_state = RECEPTION_STARTING;
    lora_command(kReceptionCommand[lora_rx_window ? 1 : 0]);
}

// The transmit command with the payload, to the module, then its echo on the console.
void send_transmission() {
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
}

// The report again, after "busy" (main loop). The capture armed with its first attempt ended
// long ago: a new one runs in the background, so the next report carries a position taken after
// this one went out, not one as old as the wait for the module.
void resend_transmission() {
    send_transmission();
    arm_gps_capture_in_background();
}

void lora_transmit() {
    if (!positionCaptured) {
        // No capture since the last report found a position: nothing is sent (an old or empty
        // payload would pass for a fresh position). A new capture runs while the receive
        // window, which comes next, keeps the link going.
        printf("No GPS position available: report not sent\n\r");
        arm_gps_capture_in_background();
        isRX = true;
        lora_rx_window = true;
        send_reception_command();
        return;
    }
    delay_ms(250);
    send_transmission();
    arm_gps_capture();
}

void start_next_operation() {
    if (SWITCH_COMMAND == 2) {
        isRX = !isRX;
        if (isRX) {
            lora_rx_window = true;
            send_reception_command();
        } else {
            lora_transmit();
        }
    } else {
        lora_rx_window = false;
        send_reception_command();
    }
}

// Takes the complete line out of the buffer with the UART2 receive interrupt masked for the
// copy; the receive FIFO holds any byte that arrives meanwhile.
void take_line() {
    IEC1.clr(IEC1_U2RXIE);
    lora_uart_state = LORA_UART_STRING_READ;
    int i = 0;
    for (; i < LORA_LINE_SIZE - 1 && received_string[i] != 0; ++i) lora_line[i] = received_string[i];
    for (; i < LORA_LINE_SIZE + 2; ++i) lora_line[i] = 0;
    IEC1.set(IEC1_U2RXIE);
}

// Where the last `word` of the line taken begins, whatever stray bytes came before it (noise
// may hold the word too: the module's own comes last); null if absent.
unsigned char* find_in_line(const char* word) {
    unsigned char* found = nullptr;
    for (int i = 0; lora_line[i] != 0; ++i) {
        int k = 0;
        while (word[k] != 0 && lora_line[i + k] == static_cast<unsigned char>(word[k])) ++k;
        if (word[k] == 0) found = lora_line + i;
    }
    return found;
}

// The module's reception line in the line taken: its last "radio_rx", two spaces and the
// received bytes as upper-case hexadecimal up to the line's end; null if there is none. Noise
// before it is ignored; "radio_rx" in noise glued to another answer is no reception.
unsigned char* find_reception() {
    unsigned char* reception = find_in_line("radio_rx  ");
    if (reception == nullptr) return nullptr;
    unsigned char* end = reception + 10;
    while ((*end >= '0' && *end <= '9') || (*end >= 'A' && *end <= 'F')) ++end;
    return (*end == '\r' || *end == '\n' || *end == 0) ? reception : nullptr;
}

// The module's version line, "<model> <X.Y.Z> ..." with a model name beginning with 'R',
// wherever stray bytes before it end. A stray 'R' glued to an answer is no version line.
bool is_version_line() {
    for (int i = 0; lora_line[i] != 0; ++i) {
        if (lora_line[i] != 'R') continue;
        int j = i + 1;
        while (lora_line[j] > ' ' && lora_line[j] < 0x7F) ++j;  // the rest of the model name
        if (j > i + 1 && lora_line[j] == ' ' && lora_line[j + 1] >= '0' && lora_line[j + 1] <= '9' &&
            lora_line[j + 2] == '.') {
            return true;
        }
    }
    return false;
}

// The pause before a command the module answered "busy" is sent again.
void resend_when_free() {
    lora_wait(LORA_BUSY_RETRY_MS, "");
    lora_wait_kind = LORA_WAIT_RESEND;
}

// Continuous reception: the module listens until a packet comes. After a quiet time the link
// asks it to listen again; a module still listening answers "busy" and goes on listening.
void wait_quietly() {
    lora_wait(LORA_QUIET_TIME_MS, "");
    lora_wait_kind = LORA_WAIT_QUIET;
}

// The handshake of a freshly started module: "mac pause" first.
void start_handshake() {
    lora_transceiver_state = NOT_ENABLED;
    lora_configuration_state = PAUSING_LORAWAN;
    lora_command("mac pause\r");
}

// The handshake's second and third steps, also run again after a time-out.
void set_radio_power() {
    lora_configuration_state = SETTING_RADIO_POWER;
    lora_command("radio set pwr 20\r");
}

void set_watchdog_timer() {
    lora_configuration_state = SETTING_WATCHDOG_TIMER;
    lora_command("radio set wdt 0\r");
}

// Restarts the module ("sys reset", after "radio rxstop": a module still listening takes no
// other command); its version line then starts the handshake.
void reset_module(const char* why) {
    lora_unanswered = 0;
    printf("\t...LoRa module %s: resetting it...\n\r", why);
    lora_send("radio rxstop\r");
    lora_send("sys reset\r");
    lora_transceiver_state = NOT_ENABLED;
    lora_configuration_state = NOT_CONFIGURED;
    lora_wait(LORA_BOOT_TIMEOUT_MS, "the module's version line");
}

// A reception line ("radio_rx", two spaces, the received bytes as hex): the command is the two
// characters after the two spaces. Any other line ends the reception: the link starts its next
// operation, which puts the module back to listening (or, in flight mode, goes on with the
// next window).
void take_reception(unsigned char* reception) {
    lora_transceiver_state = IDLE_LoRa;
    lora_wait_done();
    if (reception != nullptr) function_that_does_something_with_data(reception + 10);
}

void act_on_line() {
    unsigned char first = lora_line[0];
    if (lora_configuration_state != NOT_CONFIGURED && find_reception() == nullptr && is_version_line()) {
        // The module's version line: it has reset and lost its settings and its operation.
        printf("\t...LoRa module restarted: configuring it again...\n\r");
        start_handshake();
        return;
    }
    if (lora_transceiver_state == IDLE_LoRa || lora_transceiver_state == TRANSMISSION_STARTING ||
        lora_transceiver_state == TRANSMITTING) {
        if (unsigned char* reception = find_reception()) {
            // The module was still listening: a line from the noise ended the reception here
            // early, and the transmission that followed met "busy". The packet it delivered is
            // a command all the same.
            take_reception(reception);
            return;
        }
    }
    switch (lora_transceiver_state) {
    case NOT_ENABLED:
        if (unsigned char* reception = find_reception()) {
            // The module was listening and delivered a command while being configured: the
            // command is obeyed, then the handshake runs from its start.
            take_reception(reception);
            start_handshake();
        } else if (lora_configuration_state != NOT_CONFIGURED && find_in_line("busy") != nullptr) {
            reset_module("busy during configuration");
        } else if (lora_configuration_state == NOT_CONFIGURED && first == 'R') {
            start_handshake();
        } else if (lora_configuration_state == PAUSING_LORAWAN && first == '4') {
            set_radio_power();
        } else if (lora_configuration_state == SETTING_RADIO_POWER && first == 'o') {
            set_watchdog_timer();
        } else if (lora_configuration_state == SETTING_WATCHDOG_TIMER && first == 'o') {
            lora_configuration_state = CONFIGURATION_COMPLETE;
            printf("\t...LoRa configuration complete...\n\r");
            lora_transceiver_state = IDLE_LoRa;
            lora_wait_done();
        }
        break;
    case TRANSMISSION_STARTING:
        if (find_in_line("busy") != nullptr) {
            resend_when_free();  // still busy with an earlier operation: the report goes later
        } else if (first == 'o') {
            lora_transceiver_state = TRANSMITTING;
            lora_wait(LORA_TX_DONE_TIMEOUT_MS, "radio_tx_ok");
        } else if (first == 'r' && lora_wait_kind == LORA_WAIT_RESEND) {
            resend_transmission();  // the operation that kept the module busy is over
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
        // A reception line first, whatever stray bytes came before it (an 'o' among them): the
        // module was still listening from before and has delivered a packet, so it listens no
        // longer. Taken for the "ok", it would leave the link waiting for a line never sent.
        if (unsigned char* reception = find_reception()) {
            take_reception(reception);
        } else if (first == 'o') {
            lora_transceiver_state = RECEIVING;
            printf("\t...LoRa module waiting to receive...\n\r");
            if (lora_rx_window) {
                lora_wait(LORA_RX_WINDOW_TIMEOUT_MS, "the end of the receive window");
            } else {
                wait_quietly();
            }
        } else if (find_in_line("busy") != nullptr) {
            if (lora_rx_window) {
                resend_when_free();  // not listening yet: ask again shortly
            } else {
                // Continuous reception: busy listening already, or with an operation whose
                // end line will restart the reception.
                lora_transceiver_state = RECEIVING;
                wait_quietly();
            }
        }
        break;
    case RECEIVING:
        take_reception(find_reception());
        break;
    case IDLE_LoRa:
    default: break;
    }
}

// A waiting state lasted too long: one console line, then back on track.
void on_time_out() {
    if (lora_wait_kind == LORA_WAIT_RESEND) {
        if (lora_transceiver_state == TRANSMISSION_STARTING) {
            resend_transmission();
        } else {
            send_reception_command();
        }
        return;
    }
    if (lora_wait_kind == LORA_WAIT_QUIET) {
        send_reception_command();
        return;
    }
    lora_wait_done();
    printf("\t...LoRa time-out waiting for ");
    if (lora_wait_command != nullptr) {
        // "the answer to" the command, as sent but for its carriage return
        printf("the answer to ");
        for (const char* c = lora_wait_command; *c != '\r'; ++c) printf("%c", *c);
    } else {
        printf("%s", lora_wait_what);
    }
    printf("...\n\r");
    if (lora_transceiver_state == NOT_ENABLED) {
        switch (lora_configuration_state) {
        case NOT_CONFIGURED:
            // No version line: the module was already running. Start the handshake anyway.
            start_handshake();
            break;
        case PAUSING_LORAWAN: lora_configuration_state = PAUSE_LORAWAN_ERROR; break;
        case SETTING_RADIO_POWER: lora_configuration_state = SET_RADIO_POWER_ERROR; break;
        case SETTING_WATCHDOG_TIMER: lora_configuration_state = SET_WATCHDOG_TIMER_ERROR; break;
        default: break;
        }
        return;
    }
    if (lora_transceiver_state == RECEPTION_STARTING || lora_transceiver_state == TRANSMISSION_STARTING) {
        lora_unanswered = lora_unanswered + 1;
        if (lora_unanswered >= 2) {
            reset_module("does not answer");  // twice no answer at all
            return;
        }
    }
    // A radio operation whose answer never came (or a stray half line): drop any half line,
    // its bytes too, so the next answer starts the buffer afresh, and start afresh.
    lora_transceiver_state = IDLE_LoRa;
    IEC1.clr(IEC1_U2RXIE);
    if (lora_uart_state != LORA_UART_STRING_RECEIVED) {
        lora_uart_state = LORA_UART_STRING_READ;
        received_string_index = 0;
    }
    IEC1.set(IEC1_U2RXIE);
}

// A handshake step that timed out sends its command again.
void retry_handshake_step() {
    switch (lora_configuration_state) {
    case PAUSE_LORAWAN_ERROR: start_handshake(); break;
    case SET_RADIO_POWER_ERROR: set_radio_power(); break;
    case SET_WATCHDOG_TIMER_ERROR: set_watchdog_timer(); break;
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
        lora_unanswered = 0;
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
    if (lora_transceiver_state == IDLE_LoRa && lora_uart_state == LORA_UART_RECEIVING_STRING && !lora_wait_armed) {
        // Bytes no answer accounts for (noise on the line) began a line while the link was
        // idle: the next operation waits for its end, which may never come. It gets the time
        // of an answer; then the half line is dropped and the link goes on.
        lora_wait(LORA_ANSWER_TIMEOUT_MS, "the end of a stray line");
        return;
    }
    if (lora_wait_expired()) on_time_out();
}
