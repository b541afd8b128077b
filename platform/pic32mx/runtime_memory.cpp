// memcpy, memset and memmove for the chip: freestanding code (and the compiler, for block
// copies and clears) may call them. Callable from any context; they touch only their arguments.
// Built with -fno-builtin so the loops are never turned back into calls to themselves.
#include <stddef.h>
#include <stdint.h>

namespace {

// A word that may alias any object: the copies move bytes of whatever type the caller has.
typedef uint32_t __attribute__((may_alias)) any_word;

bool word_aligned(const void* a, const void* b) {
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 3u) == 0;
}

}  // namespace

extern "C" {

void* memcpy(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (word_aligned(d, s)) {
        for (; n >= 4; n -= 4, d += 4, s += 4) {
            *reinterpret_cast<any_word*>(d) = *reinterpret_cast<const any_word*>(s);
        }
    }
    for (; n > 0; --n) *d++ = *s++;
    return dst;
}

void* memset(void* dst, int value, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char byte = static_cast<unsigned char>(value);
    if ((reinterpret_cast<uintptr_t>(d) & 3u) == 0) {
        const uint32_t word = byte * 0x01010101u;
        for (; n >= 4; n -= 4, d += 4) *reinterpret_cast<any_word*>(d) = word;
    }
    for (; n > 0; --n) *d++ = byte;
    return dst;
}

// Overlapping ranges: copies from the end when the destination lies above the source.
void* memmove(void* dst, const void* src, size_t n) {
    unsigned char* d = static_cast<unsigned char*>(dst);
    const unsigned char* s = static_cast<const unsigned char*>(src);
    if (d <= s || d >= s + n) return memcpy(dst, src, n);
    d += n;
    s += n;
    for (; n > 0; --n) *--d = *--s;
    return dst;
}
}
