// I2C4 master operations, run in the caller's context (main program or the measure-timer
// handler). I2C4MIF is cleared through IFS1CLR only, so the UART2 flags in IFS1 that the
// hardware raises meanwhile are never touched.
#include "i2c_function.h"

#include "clockdelay.h"
#include "console.h"
#include "platform.h"
#include "pic32mx/registers.h"

volatile bool i2c_timed_out = false;

namespace {

// Waits for I2C4MIF, at most I2C_EVENT_TIMEOUT_US. A bus event that never ends (a device
// holding the clock low, a module that hangs) resets the module so the next event can start.
void wait_for_event() {
    uint32_t start = platform_core_timer();
    uint32_t limit = (get_sys_clock() / 2000000u) * I2C_EVENT_TIMEOUT_US;
    while (!(IFS1.read() & IFS1_I2C4MIF)) {
        if (static_cast<uint32_t>(platform_core_timer() - start) >= limit) {
            i2c_timed_out = true;
            I2C4CON.clr(I2CxCON_ON);
            I2C4CON.clr(I2CxCON_SEN | I2CxCON_RSEN | I2CxCON_PEN | I2CxCON_RCEN | I2CxCON_ACKEN);
            I2C4CON.set(I2CxCON_ON);
            return;
        }
        platform_wait_core_timer(start, limit);
    }
}

void bus_event(uint32_t control_bit) {
    IFS1.clr(IFS1_I2C4MIF);
    I2C4CON.set(control_bit);
    wait_for_event();
}

}  // namespace

void configI2C() {
    I2C4BRG.write(47);
    I2C4CON.set(I2CxCON_ON);
    printf("Configure I2C Complete\n\r");
}

void startI2C() { bus_event(I2CxCON_SEN); }
void rstartI2C() { bus_event(I2CxCON_RSEN); }
void stopI2C() { bus_event(I2CxCON_PEN); }

int putI2C(int data) {
    IFS1.clr(IFS1_I2C4MIF);
    I2C4TRN.write(static_cast<uint32_t>(data) & 0xFFu);
    wait_for_event();
    return (I2C4STAT.read() & I2CxSTAT_ACKSTAT) ? 1 : 0;
}

unsigned char getI2C(int ack2send) {
    bus_event(I2CxCON_RCEN);
    IFS1.clr(IFS1_I2C4MIF);
    unsigned char inByte = static_cast<unsigned char>(I2C4RCV.read() & 0xFFu);
    if (ack2send & 1) {
        I2C4CON.set(I2CxCON_ACKDT);
    } else {
        I2C4CON.clr(I2CxCON_ACKDT);
    }
    I2C4CON.set(I2CxCON_ACKEN);
    wait_for_event();
    return inByte;
}

int beginRegisterRead(int write_address, int reg) {
    startI2C();
    int nack = putI2C(write_address);
    putI2C(reg);
    rstartI2C();
    putI2C(write_address | 1);
    return nack;
}
