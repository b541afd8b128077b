// Formatter of the firmware's console layer. Integer-only arithmetic (no floating-point
// operations), so %f prints the exact binary value rounded to nearest, ties to even, as the
// C library does, and the same code runs on the host and on the soft-float target.
// Every number, integer or %f, is built as one big integer whose digits are then taken off by
// division: one small routine pair serves all conversions, which keeps the image small.
#include "console.h"

#include <stdint.h>

namespace {

// Flags of a conversion, one bit each.
constexpr unsigned kLeft = 1, kZero = 2;  // '-', '0'

// Unsigned big integer in 16-bit limbs (least significant first), so that every step stays
// in 32-bit arithmetic, which the target core does without library help. 72 limbs hold the
// largest double times 10^30 (below 2^1124).
struct BigUint {
    static constexpr int kLimbs = 72;
    uint16_t limb[kLimbs];
    int used;  // limbs in use; the number is zero when none is
};

// n = n * m + add, for m <= 65536 and add < 65536: each limb product plus carry fits 32 bits.
void mul_add(BigUint& n, uint32_t m, uint32_t add) {
    uint32_t carry = add;
    for (int i = 0; i < n.used; ++i) {
        uint32_t v = n.limb[i] * m + carry;
        n.limb[i] = static_cast<uint16_t>(v);
        carry = v >> 16;
    }
    if (carry && n.used < BigUint::kLimbs) n.limb[n.used++] = static_cast<uint16_t>(carry);
}

// n = n / d for 2 <= d <= 65536; returns the remainder.
uint32_t div_rem(BigUint& n, uint32_t d) {
    uint32_t rem = 0;
    for (int i = n.used - 1; i >= 0; --i) {
        uint32_t cur = (rem << 16) | n.limb[i];
        n.limb[i] = static_cast<uint16_t>(cur / d);
        rem = cur % d;
    }
    while (n.used > 0 && n.limb[n.used - 1] == 0) --n.used;
    return rem;
}

void repeat(char c, int n) {
    for (int i = 0; i < n; ++i) console_write_byte(static_cast<unsigned char>(c));
}

// n = the 32-bit value v (n is empty).
void set_u32(BigUint& n, uint32_t v) {
    n.used = 0;
    mul_add(n, 65536, v >> 16);
    mul_add(n, 65536, v & 0xFFFFu);
}

// The decimal number at p (0 when there is none); p moves past it.
int decimal(const char*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') v = v * 10 + (*p++ - '0');
    return v;
}

}  // namespace

// One conversion at a time: its bytes end up in `body` (digits are built from the end of
// `text` backwards), then one field writer pads them to the width.
extern "C" int vprintf(const char* format, va_list args) {
    int out = 0;
    const char* p = format;
    for (char c; (c = *p++) != 0;) {
        if (c != '%') {
            console_write_byte(static_cast<unsigned char>(c));
            ++out;
            continue;
        }
        unsigned flags = 0;
        for (;; ++p) {
            if (*p == '-') flags |= kLeft;
            else if (*p == '0') flags |= kZero;
            else break;
        }
        int width = decimal(p);
        int precision = -1;
        if (*p == '.') precision = decimal(++p);
        c = *p++;
        if (c == 0) break;  // a lone '%' at the end prints nothing

        char text[BigUint::kLimbs * 5 + 40];  // 5 decimal digits per limb, a point and 30 zeros
        const char* body = text;
        int length = 1;
        char sign = 0;
        bool zero_pad = false;  // the '0' flag applies to the conversion
        if (c == 's') {
            body = va_arg(args, const char*);
            if (!body) body = "(null)";
            for (length = 0; body[length] && (precision < 0 || length < precision); ++length) {
            }
        } else if (c == 'c') {
            text[0] = static_cast<char>(va_arg(args, int));
        } else if (c == 'd' || c == 'X' || c == 'f') {
            BigUint n;
            uint32_t base = c == 'X' ? 16 : 10;
            // Integers: the precision is the least number of digits ("%.0d" of 0 has none) and
            // turns the '0' flag off, as in the C library; at most 30.
            int fraction = 0;
            int min_digits = precision < 0 ? 1 : precision > 30 ? 30 : precision;
            zero_pad = precision < 0;
            if (c != 'f') {
                uint32_t v = va_arg(args, unsigned);
                if (c == 'd' && static_cast<int32_t>(v) < 0) {
                    sign = '-';
                    v = 0u - v;
                }
                set_u32(n, v);
            } else {
                // The double is m * 2^e exactly; round(m * 10^precision * 2^e), to nearest
                // with ties to even, is an integer whose digits are the output, the point before
                // the last `precision` of them. Precision 6 when none is given, at most 30.
                double value = va_arg(args, double);
                uint64_t bits;
                __builtin_memcpy(&bits, &value, sizeof bits);
                uint32_t hi = static_cast<uint32_t>(bits >> 32), lo = static_cast<uint32_t>(bits);
                if (hi >> 31) sign = '-';
                int e = static_cast<int>((hi >> 20) & 0x7FFu);
                hi &= 0xFFFFFu;
                if (e == 0x7FF) {
                    // One literal, indexed: clang 14 fails to choose between the addresses of two
                    // small-data literals.
                    body = &"infnan"[(hi | lo) ? 3 : 0];
                    length = 3;
                    zero_pad = false;
                    base = 0;  // no digits
                } else {
                    zero_pad = true;
                    fraction = precision < 0 ? 6 : min_digits;
                    min_digits = fraction + 1;
                    if (e) {
                        hi |= 0x100000u;
                        e -= 1075;
                    } else {
                        e = -1074;  // subnormal or zero: no hidden bit
                    }
                    set_u32(n, hi);
                    mul_add(n, 65536, lo >> 16);
                    mul_add(n, 65536, lo & 0xFFFFu);
                    for (int i = 0; i < fraction; ++i) mul_add(n, 10, 0);
                    for (int k; e > 0; e -= k) {
                        k = e > 16 ? 16 : e;
                        mul_add(n, 1u << k, 0);
                    }
                    if (e < 0) {
                        // Divide by 2^-e: every bit but the last one shifted out is only
                        // "sticky"; the last one is the half that, with them or an odd quotient,
                        // rounds up. n.limb[0] is the quotient's lowest limb (0 once n is zero):
                        // the half being 1 means n had limbs for the division to write.
                        uint32_t sticky = 0;
                        for (int k; e < -1; e += k) {
                            k = -1 - e > 16 ? 16 : -1 - e;
                            sticky |= div_rem(n, 1u << k);
                        }
                        if (div_rem(n, 2) && (sticky | (n.limb[0] & 1u))) mul_add(n, 1, 1);
                    }
                }
            }
            if (base) {
                // The digits of n, at least min_digits of them, with the point before the last
                // `fraction` ones.
                char* const end = text + sizeof text;
                char* q = end;
                for (int count = 0; n.used > 0 || count < min_digits; ++count) {
                    if (fraction > 0 && count == fraction) *--q = '.';
                    uint32_t d = div_rem(n, base);
                    *--q = static_cast<char>(d < 10 ? '0' + d : 'A' - 10 + d);
                }
                body = q;
                length = static_cast<int>(end - q);
            }
        } else {
            // "%%", or an unknown conversion, printed as written; no padding.
            console_write_byte('%');
            ++out;
            if (c != '%') {
                console_write_byte(static_cast<unsigned char>(c));
                ++out;
            }
            continue;
        }
        // The sign (if any) and the body, padded to the width with spaces, or with zeros after
        // the sign when the '0' flag applies to the conversion.
        int total = length + (sign ? 1 : 0);
        int pad = width > total ? width - total : 0;
        zero_pad = zero_pad && (flags & (kLeft | kZero)) == kZero;
        if (!(flags & kLeft) && !zero_pad) repeat(' ', pad);
        if (sign) console_write_byte(static_cast<unsigned char>(sign));
        if (zero_pad) repeat('0', pad);
        for (int i = 0; i < length; ++i) console_write_byte(static_cast<unsigned char>(body[i]));
        if (flags & kLeft) repeat(' ', pad);
        out += total + pad;
    }
    return out;
}

extern "C" int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

extern "C" int puts(const char* s) {
    int n = 0;
    for (; s[n]; ++n) console_write_byte(static_cast<unsigned char>(s[n]));
    console_write_byte('\n');
    return n + 1;
}
