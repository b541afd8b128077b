// Formatter of the firmware's console layer. Integer-only arithmetic (no floating-point
// operations), so %f prints the exact binary value rounded to nearest, ties to even, as the
// C library does, and the same code runs on the host and on the soft-float target.
#include "console.h"

#include <stdint.h>

namespace {

// Unsigned big integer in 16-bit limbs (least significant first): every operation stays in
// 32-bit arithmetic, which the target core does without library help. 80 limbs hold the
// integer part of any double scaled by 10^9.
struct BigUint {
    static constexpr int kLimbs = 80;
    uint32_t limb[kLimbs];
    int used;

    explicit BigUint(uint32_t v) : limb{}, used(0) {
        limb[0] = v & 0xFFFFu;
        limb[1] = v >> 16;
        used = 2;
        trim();
    }
    void trim() {
        while (used > 0 && limb[used - 1] == 0) --used;
    }
    bool is_zero() const { return used == 0; }
    void mul_small(uint32_t m) {  // m < 2^16
        uint32_t carry = 0;
        for (int i = 0; i < used; ++i) {
            uint32_t v = limb[i] * m + carry;
            limb[i] = v & 0xFFFFu;
            carry = v >> 16;
        }
        while (carry && used < kLimbs) {
            limb[used++] = carry & 0xFFFFu;
            carry >>= 16;
        }
    }
    void shift_left(int bits) {
        int words = bits / 16, rest = bits % 16;
        if (words) {
            for (int i = used - 1; i >= 0; --i) {
                if (i + words < kLimbs) limb[i + words] = limb[i];
            }
            for (int i = 0; i < words && i < kLimbs; ++i) limb[i] = 0;
            used = used + words > kLimbs ? kLimbs : used + words;
        }
        if (rest) {
            uint32_t carry = 0;
            for (int i = 0; i < used; ++i) {
                uint32_t v = (limb[i] << rest) | carry;
                limb[i] = v & 0xFFFFu;
                carry = v >> 16;
            }
            if (carry && used < kLimbs) limb[used++] = carry;
        }
    }
    // Divides by d (< 2^16) and returns the remainder.
    uint32_t div_small(uint32_t d) {
        uint32_t rem = 0;
        for (int i = used - 1; i >= 0; --i) {
            uint32_t cur = (rem << 16) | limb[i];
            limb[i] = cur / d;
            rem = cur % d;
        }
        trim();
        return rem;
    }
    bool bit(int n) const {
        int w = n / 16;
        return w < used && ((limb[w] >> (n % 16)) & 1u);
    }
    void add_one() {
        for (int i = 0; i < kLimbs; ++i) {
            if (i >= used) {
                limb[i] = 1;
                used = i + 1;
                return;
            }
            if (++limb[i] <= 0xFFFFu) return;
            limb[i] = 0;
        }
    }
};

struct Conversion {
    bool left = false, zero = false, plus = false, space = false;
    int width = 0;
    int precision = -1;
};

int emit(const char* s, int n) {
    for (int i = 0; i < n; ++i) console_write_byte(static_cast<unsigned char>(s[i]));
    return n;
}

// Writes sign/prefix and digits padded to the field width.
int emit_field(const Conversion& conv, const char* sign, const char* digits, int ndigits, bool allow_zero_pad) {
    int signlen = 0;
    while (sign[signlen]) ++signlen;
    int total = signlen + ndigits;
    int pad = conv.width > total ? conv.width - total : 0;
    int out = 0;
    char c;
    if (!conv.left && !(conv.zero && allow_zero_pad)) {
        c = ' ';
        for (int i = 0; i < pad; ++i) out += emit(&c, 1);
    }
    out += emit(sign, signlen);
    if (!conv.left && conv.zero && allow_zero_pad) {
        c = '0';
        for (int i = 0; i < pad; ++i) out += emit(&c, 1);
    }
    out += emit(digits, ndigits);
    if (conv.left) {
        c = ' ';
        for (int i = 0; i < pad; ++i) out += emit(&c, 1);
    }
    return out;
}

int format_unsigned(const Conversion& conv, uint32_t value, unsigned base, bool upper, const char* sign) {
    char buf[16];
    int n = 0;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        buf[n++] = digits[value % base];
        value /= base;
    } while (value);
    int min_digits = conv.precision >= 0 ? conv.precision : 1;
    char out[48];
    int len = 0;
    for (int i = n; i < min_digits && len < 32; ++i) out[len++] = '0';
    for (int i = n - 1; i >= 0; --i) out[len++] = buf[i];
    if (conv.precision == 0 && n == 1 && buf[0] == '0') len = 0;  // "%.0d" of 0 prints nothing
    return emit_field(conv, sign, out, len, conv.precision < 0);
}

int format_fixed(const Conversion& conv, double value) {
    uint64_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    bool negative = (bits >> 63) != 0;
    int exp_field = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    const char* sign = negative ? "-" : conv.plus ? "+" : conv.space ? " " : "";
    if (exp_field == 0x7FF) {
        Conversion text = conv;
        text.zero = false;
        return mantissa ? emit_field(text, sign, "nan", 3, false) : emit_field(text, sign, "inf", 3, false);
    }
    int precision = conv.precision >= 0 ? conv.precision : 6;
    if (precision > 30) precision = 30;
    // value = m * 2^e exactly.
    int e;
    if (exp_field == 0) {
        e = -1074;
    } else {
        mantissa |= uint64_t{1} << 52;
        e = exp_field - 1075;
    }
    BigUint n(static_cast<uint32_t>(mantissa & 0xFFFFFFFFu));
    n.limb[0] = static_cast<uint32_t>(mantissa & 0xFFFFu);
    n.limb[1] = static_cast<uint32_t>((mantissa >> 16) & 0xFFFFu);
    n.limb[2] = static_cast<uint32_t>((mantissa >> 32) & 0xFFFFu);
    n.limb[3] = static_cast<uint32_t>(mantissa >> 48);
    n.used = 4;
    n.trim();
    for (int i = 0; i < precision; ++i) n.mul_small(10);
    if (e >= 0) {
        n.shift_left(e);
    } else {
        // Divide by 2^-e with rounding to nearest, ties to even.
        int shift = -e;
        bool half = n.bit(shift - 1);
        bool rest = false;
        for (int b = 0; b < shift - 1 && !rest; ++b) rest = n.bit(b);
        // Shift right by `shift` bits.
        int words = shift / 16, bitsr = shift % 16;
        BigUint q(0);
        for (int i = words; i < n.used; ++i) {
            uint32_t lo = n.limb[i] >> bitsr;
            uint32_t hi = (i + 1 < n.used) ? (n.limb[i + 1] << (16 - bitsr)) & 0xFFFFu : 0;
            q.limb[i - words] = bitsr ? (lo | hi) & 0xFFFFu : n.limb[i];
        }
        q.used = n.used - words > 0 ? n.used - words : 0;
        q.trim();
        bool odd = q.used > 0 && (q.limb[0] & 1u);
        if (half && (rest || odd)) q.add_one();
        n = q;
    }
    // Decimal digits of n, least significant first.
    char rev[400];
    int nd = 0;
    while (!n.is_zero() && nd < 396) {
        uint32_t chunk = n.div_small(10000);
        for (int k = 0; k < 4; ++k) {
            rev[nd++] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    while (nd > 0 && rev[nd - 1] == '0') --nd;
    while (nd < precision + 1) rev[nd++] = '0';
    char out[420];
    int len = 0;
    for (int i = nd - 1; i >= precision; --i) out[len++] = rev[i];
    if (precision > 0) {
        out[len++] = '.';
        for (int i = precision - 1; i >= 0; --i) out[len++] = rev[i];
    }
    return emit_field(conv, sign, out, len, true);
}

}  // namespace

extern "C" int vprintf(const char* format, va_list args) {
    int out = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += emit(p, 1);
            continue;
        }
        ++p;
        Conversion conv;
        for (;; ++p) {
            if (*p == '-') conv.left = true;
            else if (*p == '0') conv.zero = true;
            else if (*p == '+') conv.plus = true;
            else if (*p == ' ') conv.space = true;
            else break;
        }
        if (*p == '*') {
            conv.width = va_arg(args, int);
            if (conv.width < 0) {
                conv.left = true;
                conv.width = -conv.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') conv.width = conv.width * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            conv.precision = 0;
            if (*p == '*') {
                conv.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') conv.precision = conv.precision * 10 + (*p++ - '0');
            }
        }
        int longs = 0;
        while (*p == 'l' || *p == 'h') {
            if (*p == 'l') ++longs;
            ++p;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int32_t v = longs ? static_cast<int32_t>(va_arg(args, long)) : va_arg(args, int);
            uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
            const char* sign = v < 0 ? "-" : conv.plus ? "+" : conv.space ? " " : "";
            out += format_unsigned(conv, mag, 10, false, sign);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v = longs ? static_cast<uint32_t>(va_arg(args, unsigned long)) : va_arg(args, unsigned);
            unsigned base = *p == 'u' ? 10 : 16;
            out += format_unsigned(conv, v, base, *p == 'X', "");
            break;
        }
        case 'c': {
            char c = static_cast<char>(va_arg(args, int));
            out += emit_field(conv, "", &c, 1, false);
            break;
        }
        case 's': {
            const char* s = va_arg(args, const char*);
            if (!s) s = "(null)";
            int n = 0;
            while (s[n] && (conv.precision < 0 || n < conv.precision)) ++n;
            out += emit_field(conv, "", s, n, false);
            break;
        }
        case 'f':
        case 'F': out += format_fixed(conv, va_arg(args, double)); break;
        case '%': out += emit(p, 1); break;
        case '\0': return out;
        default:
            // Unknown conversion: print it as written.
            out += emit("%", 1);
            out += emit(p, 1);
            break;
        }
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
    while (s[n]) ++n;
    emit(s, n);
    emit("\n", 1);
    return n + 1;
}
