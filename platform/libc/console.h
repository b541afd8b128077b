// The firmware's C-library console layer: printf and puts with the C library's meaning for
// the conversions the firmware uses, %d, %X, %c, %s, %f and %% (flags '-' and '0', width and
// precision; %f prints six decimals unless a precision is given, at most 30). Any other
// conversion is printed as written. Output is unbuffered: every byte goes to
// console_write_byte at once, in the caller's context (main loop or interrupt handler).
#pragma once

#include <stdarg.h>

extern "C" {
int printf(const char* format, ...) __attribute__((format(__printf__, 1, 2)));
int vprintf(const char* format, va_list args);
// Writes s and one line feed.
int puts(const char* s);

// Provided by the firmware: hands one byte to the console UART.
void console_write_byte(unsigned char c);
}
