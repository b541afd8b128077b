// Accelerometer driver. Registers are read in one transaction, turned with a repeated START.
#include "gam_header.h"

#include "clockdelay.h"
#include "console.h"
#include "platform.h"
#include "i2c_function.h"

namespace {
// One axis: bit 15 sign, bits 14..0 magnitude; 32767 is 2.0 g.
float axis_value(int high, int low) {
    // Bytes 0xC0 and 0x00 make 49152: the sign bit is set, the magnitude is 16384, and the result
    // is about -1.00003.
    int acc = high * 256 + low;
    int sign = (acc & 0x8000) ? 1 : 0;
    acc = acc & 0x7FFF;
    float value = static_cast<float>(acc);
    value = value * 2.0f;
    value = value / 32767.0f;
    if (sign == 1) value = -value;
    return value;
}
}  // namespace

void initializeGAM() {
    startI2C();
    putI2C(0xD6);
    putI2C(0x1F);
    putI2C(0x38);
    stopI2C();
    startI2C();
    putI2C(0xD6);
    putI2C(0x20);
    putI2C(0xC0);
    stopI2C();
}

void readGAM() {
    int x_high = 0, x_low = 0, y_high = 0, y_low = 0, z_high = 0, z_low = 0;
    int check = 0;
    float xacc_final, yacc_final, zacc_final;

    // The I2C driver sets this flag but never clears it, so a timeout left from an earlier
    // transaction would make the first poll below report failure.
    i2c_timed_out = false;
    uint32_t start = platform_core_timer();
    // The core timer counts at half the system clock, so dividing by 2000 gives ticks per
    // millisecond: 40000 at 80 MHz, or 4000000 for the whole wait.
    uint32_t limit = (get_sys_clock() / 2000u) * GAM_READY_TIMEOUT_MS;
    do {
        int nack = beginRegisterRead(0xD6, 0x27);
        check = getI2C(1);
        stopI2C();
        if (nack != 0 || i2c_timed_out) {
            printf("Accelerometer did not answer\n\r");
            return;
        }
        // Unsigned subtraction keeps the elapsed time right when the timer wraps, and a sample
        // found ready on a late poll is still accepted.
        if (!(check & 1) && static_cast<uint32_t>(platform_core_timer() - start) >= limit) {
            printf("Accelerometer has no new sample\n\r");
            return;
        }
    } while (!(check & 1));

    beginRegisterRead(0xD6, 0x28);
    x_high = getI2C(0);
    x_low = getI2C(0);
    y_high = getI2C(0);
    y_low = getI2C(0);
    z_high = getI2C(0);
    z_low = getI2C(1);
    stopI2C();
    // getI2C returns a byte even after a timeout, so the six values are discarded here before any
    // conversion.
    if (i2c_timed_out) {
        printf("Accelerometer did not answer\n\r");
        return;
    }

    xacc_final = axis_value(x_high, x_low);
    yacc_final = axis_value(y_high, y_low);
    zacc_final = axis_value(z_high, z_low);
    if (xacc_final < 0 || yacc_final < 0 || zacc_final < 0) {
        printf("the acceleration in the x direction is %f \n\r", static_cast<double>(xacc_final));
        printf("the acceleration in the y direction is %f \n\r", static_cast<double>(yacc_final));
        printf("the acceleration in the z direction is %f \n\r", static_cast<double>(zacc_final));
    }
}
