// memcpy, memset and memmove for the chip: freestanding code (and the compiler, for block
// copies and clears) may call them. Callable from any context; they touch only their arguments.
// Byte by byte, the smallest code: nothing in the firmware moves blocks where speed matters.
// Built with -fno-builtin so the loops are never turned back into calls to themselves.
#include <stddef.h>

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    for (; n > 0; --n) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (; n > 0; --n) *d++ = static_cast<unsigned char>(value);
    return dst;
}

// Overlapping ranges: copies from the end when the destination lies above the source.
void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (d <= s) {
        for (size_t i = 0; i < n; ++i) d[i] = s[i];
    } else {
        while (n-- > 0) d[n] = s[n];
    }
    return dst;
}
}
