// What differs between the four firmware builds, decided by two compile definitions:
// ROVER_FIRMWARE_TWO (the second variant) and ROVER_DEBUG_LINK (the in-circuit-debugger link).
#pragma once

#if defined(ROVER_FIRMWARE_TWO) && !defined(ROVER_DEBUG_LINK)
// Production link of rover_firmware_two: latitude, longitude and altitude are captured.
#define GPS_CAPTURES_ALTITUDE 1
#define PAYLOAD_LENGTH 25
#else
#define GPS_CAPTURES_ALTITUDE 0
#define PAYLOAD_LENGTH 21
#endif
