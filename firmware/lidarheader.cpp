// Range finder driver. Registers are read in two transactions: the register number in a
// write closed by STOP, then a read transaction.
#include "lidarheader.h"

#include "clockdelay.h"
#include "console.h"
#include "platform.h"
#include "i2c_function.h"

namespace {
// Selects register `reg` for the next read; true when the device acknowledged.
bool select_register(int reg) {
    startI2C();
    int nack = putI2C(0xC4);
    putI2C(reg);
    stopI2C();
    return nack == 0;
}
}  // namespace

void initializeLidar() {
    startI2C();
    putI2C(0xC4);
    putI2C(0x00);
    putI2C(0x04);
    stopI2C();
}

int readLidar() {
    unsigned char check = 0xFF;
    unsigned char byte = 0;
    unsigned char disHigh = 0;
    unsigned char disLow = 0;
    int distance = 0;
    bool answered = true;

    i2c_timed_out = false;
    initializeLidar();
    uint32_t start = platform_core_timer();
    uint32_t limit = (get_sys_clock() / 2000u) * LIDAR_BUSY_TIMEOUT_MS;
    while (check != 0) {
        if (!answered || i2c_timed_out || static_cast<uint32_t>(platform_core_timer() - start) >= limit) {
            return LIDAR_NO_READING;
        }
        answered = select_register(0x01);
        startI2C();
        if (putI2C(0xC5) != 0) answered = false;
        byte = getI2C(1);
        check = byte & 1u;
        stopI2C();
    }
    if (!answered || i2c_timed_out) return LIDAR_NO_READING;

    answered = select_register(0x8F);
    startI2C();
    if (putI2C(0xC5) != 0) answered = false;
    disHigh = getI2C(0);
    disLow = getI2C(1);
    if (!answered || i2c_timed_out) {
        stopI2C();
        return LIDAR_NO_READING;
    }
    distance = disHigh * 256 + disLow;
    printf("Current distance from target is %d cm \n\r", distance);
    stopI2C();
    return distance;
}
