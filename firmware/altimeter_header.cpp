// Altimeter driver: register writes checked by read-back, altitude samples in metres.
#include "altimeter_header.h"

#include "console.h"
#include "i2c_function.h"

namespace {

bool alt_answered = true;

void write_register(int reg, int value) {
    startI2C();
    if (putI2C(0xC0) != 0) alt_answered = false;
    putI2C(reg);
    putI2C(value);
    stopI2C();
}

int read_register(int reg) {
    if (beginRegisterRead(0xC0, reg) != 0) alt_answered = false;
    int value = getI2C(1);
    stopI2C();
    return value;
}

// Writes value to reg until the read-back matches (the test stands before the body), at most
// ALT_WRITE_ATTEMPTS times. False when the device did not take the value or did not answer.
bool write_verified(int reg, int value, int& read_back) {
    int attempts = 0;
    while (read_back != value) {
        if (!alt_answered || i2c_timed_out) {
            printf("Altimeter did not answer\n\r");
            return false;
        }
        if (attempts == ALT_WRITE_ATTEMPTS) {
            printf("Altimeter register 0x%02X did not take 0x%02X\n\r", reg, value);
            return false;
        }
        write_register(reg, value);
        read_back = read_register(reg);
        ++attempts;
    }
    return true;
}

}  // namespace

void initializeAlt() {
    int reg_1_data = 0;
    int PT_DATA = 0;
    alt_answered = true;
    i2c_timed_out = false;
    if (!write_verified(0x26, 0xB8, reg_1_data)) return;
    if (!write_verified(0x13, 0x07, PT_DATA)) return;
    write_verified(0x26, 0xB9, reg_1_data);
}

void readAlt() {
    int OUT_P_MSB, OUT_P_CSB;
    float OUT_P_LSB;
    float newPressure;
    alt_answered = true;
    i2c_timed_out = false;
    if (beginRegisterRead(0xC0, 0x01) != 0) alt_answered = false;
    OUT_P_MSB = getI2C(0);
    OUT_P_CSB = getI2C(0);
    OUT_P_LSB = static_cast<float>(static_cast<unsigned>(getI2C(1)));
    stopI2C();
    if (!alt_answered || i2c_timed_out) {
        printf("Altimeter did not answer\n\r");
        return;
    }
    newPressure = convertPressure(OUT_P_MSB, OUT_P_CSB, OUT_P_LSB);
    printf("Current Altitude = %f meters \n\r", static_cast<double>(newPressure));
}

float convertPressure(int P_high, int P_mid, float P_low) {
    int count;
    float TOTAL;
    // Altitudes below the reference come as two's complement: a first byte of 0x80 or more.
    int negative = (P_high >= 128) ? 1 : 0;
    TOTAL = static_cast<float>((P_high << 8) | P_mid);
    for (count = 0; count < 8; count++) P_low = P_low / 2.0f;
    if (negative) return (TOTAL - 65536.0f) + P_low;
    return TOTAL + P_low;
}
