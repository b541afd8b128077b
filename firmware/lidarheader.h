// Range finder (LIDAR-Lite register map) at 7-bit address 0x62: 0xC4 write, 0xC5 read.
// Runs in the caller's context: the measure-timer handler (priority 6) in this firmware.
#pragma once

// readLidar's result when no distance could be had (no acknowledge, bus time-out, or the
// device stayed busy).
#define LIDAR_NO_READING (-1)
// Longest wait for a measurement to finish (typically 3.7 ms), in ms.
#define LIDAR_BUSY_TIMEOUT_MS 25u

void initializeLidar();  // starts one measurement (0x04 to register 0x00)
// Starts a measurement, waits for it, reads and prints the distance in cm (0..65535), or
// returns LIDAR_NO_READING.
int readLidar();
