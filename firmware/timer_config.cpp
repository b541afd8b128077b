// Timer and servo-output configuration (main program) and the routines that start timers.
// Starts and stops change ON alone, through the SET/CLR companions: the timer handlers change
// the same registers.
#include "timer_config.h"

#include "console.h"
#include "pic32mx/registers.h"

namespace {
// One timer's settings: the console line, its registers, prescaler code and period.
struct TimerSetup {
    const char* message;
    Sfr con, tmr, pr;
    uint32_t prescale_code, period;
};

void configure_timer(const TimerSetup& t) {
    printf("%s", t.message);
    sfr_field_write(t.con, TxCON_TCKPS, t.prescale_code);
    t.tmr.write(0);
    t.pr.write(t.period);
    t.con.clr(TxCON_ON);
}

constexpr TimerSetup kPwmTimer{"\r\nconfigure_timer_2()", T2CON, TMR2, PR2, 3, 24975};
constexpr TimerSetup kMeasureTimer{"\r\nconfigure_timer_4()", T4CON, TMR4, PR4, 7, 40000};
constexpr TimerSetup kDriveTimer{"\r\nconfigure_timer_3()", T3CON, TMR3, PR3, 0, 3000};
constexpr TimerSetup kDeployTimer{"\r\nconfigure_timer_5()", T5CON, TMR5, PR5, 7, 10000};
}  // namespace

void configure_PWM_timer() { configure_timer(kPwmTimer); }
void configure_measure_timer() { configure_timer(kMeasureTimer); }
void configure_drive_timer() { configure_timer(kDriveTimer); }
void configure_deploy_timer() { configure_timer(kDeployTimer); }

void configure_timers() {
    configure_PWM_timer();
    configure_measure_timer();
    configure_drive_timer();
    configure_deploy_timer();
}

void timer_test() {
    T4CON.set(TxCON_ON);
    T3CON.set(TxCON_ON);
    T5CON.set(TxCON_ON);
    T2CON.set(TxCON_ON);
}

void motorTest() {
    T4CON.set(TxCON_ON);
    T3CON.set(TxCON_ON);
    T2CON.set(TxCON_ON);
}

void config_outputCompare() {
    OC2CON.clr(OCxCON_ON);
    OC2RS.write(SERVO_WIDTH_REST);
    OC2R.write(SERVO_WIDTH_REST);
    OC2CON.clr(OCxCON_OC32);
    OC2CON.clr(OCxCON_OCTSEL);
    sfr_field_write(OC2CON, OCxCON_OCM, OCM_PWM_NO_FAULT);
}

void deployRoutine() {
    sfr_field_write(T5CON, TxCON_TCKPS, 3);  // 1:8, 0.8 us
    PR5.write(20000);                        // 16.0008 ms
    sfr_field_write(T4CON, TxCON_TCKPS, 7);  // 1:256, 25.6 us
    TMR4.write(0);                           // the first obstacle check one period after the command
    PR4.write(2500);                         // 64.0256 ms
    T4CON.set(TxCON_ON);
    T5CON.set(TxCON_ON);
}

void deploySolarPanels() {
    T2CON.set(TxCON_ON);
    OC2CON.set(OCxCON_ON);
    T4CON.set(TxCON_ON);
}

void prepareForFlight() {
    T2CON.set(TxCON_ON);
    OC2CON.set(OCxCON_ON);
}
