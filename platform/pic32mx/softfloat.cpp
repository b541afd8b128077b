// Single-precision floating point in integer arithmetic for the chip: what the compiler calls
// for float operations under -msoft-float. Pure functions of their arguments, callable from any
// context. Only 32-bit operations and one 32x32->64 multiply (multu), so nothing here needs a
// library routine itself.
#include "softfloat.h"

namespace {

using u32 = uint32_t;
using u64 = uint64_t;

constexpr u32 kSign = 0x80000000u;
constexpr u32 kInf = 0x7F800000u;
constexpr u32 kFracMask = 0x007FFFFFu;
constexpr u32 kHidden = 0x00800000u;
constexpr u32 kQuietBit = 0x00400000u;
constexpr u32 kDefaultNaN = 0x7FC00000u;

u32 bits_of(float f) { return __builtin_bit_cast(u32, f); }
float float_of(u32 u) { return __builtin_bit_cast(float, u); }
int exp_field(u32 a) { return static_cast<int>((a >> 23) & 0xFFu); }
u32 frac_field(u32 a) { return a & kFracMask; }
bool is_nan(u32 a) { return (a & ~kSign) > kInf; }
bool is_inf(u32 a) { return (a & ~kSign) == kInf; }
bool is_zero(u32 a) { return (a & ~kSign) == 0; }

u32 propagate_nan(u32 a, u32 b) { return (is_nan(a) ? a : b) | kQuietBit; }

// a >> n with every bit shifted out ORed into bit 0 ("sticky"), so rounding still sees them.
u32 shift_right_jam(u32 a, int n) {
    if (n <= 0) return a;
    if (n >= 32) return a != 0 ? 1u : 0u;
    return (a >> n) | ((a << (32 - n)) != 0 ? 1u : 0u);
}

// The value sig * 2^(e - 157), where sig has its leading one at bit 30 (so e is the biased
// exponent of a normal result and bits 6:0 are guard bits), rounded to nearest, ties to even.
// Results below the normal range become subnormal (rounded once, after the shift); above it,
// infinity.
u32 round_pack(u32 sign, int e, u32 sig) {
    if (e >= 0xFF) return sign | kInf;
    if (e <= 0) {
        sig = shift_right_jam(sig, 1 - e);
        e = 1;  // the packing below then writes exponent field 0 (or 1 if rounding carries)
    }
    const u32 guard = sig & 0x7Fu;
    u32 mant = (sig + 0x40u) >> 7;
    if (guard == 0x40u) mant &= ~1u;  // exactly half way: to even
    // mant includes the hidden bit, which adds one to (e - 1); a carry out of rounding moves
    // into the exponent the same way, up to infinity.
    return sign | ((static_cast<u32>(e - 1) << 23) + mant);
}

// As round_pack, for any nonzero sig: moves its leading one to bit 30 first.
u32 normalize_round_pack(u32 sign, int e, u32 sig) {
    if (sig == 0) return sign;
    if (sig & 0x80000000u) return round_pack(sign, e + 1, shift_right_jam(sig, 1));
    const int shift = __builtin_clz(sig) - 1;
    return round_pack(sign, e - shift, sig << shift);
}

// A finite nonzero operand as m * 2^(e - 150) with m in [2^23, 2^24); subnormals are
// normalised, so e may be below 1.
struct Unpacked {
    int e;
    u32 m;
};
Unpacked unpack_normalized(u32 a) {
    int e = exp_field(a);
    u32 m = frac_field(a);
    if (e == 0) {
        const int shift = __builtin_clz(m) - 8;
        m <<= shift;
        e = 1 - shift;
    } else {
        m |= kHidden;
    }
    return {e, m};
}

// A finite operand as m * 2^(e - 150) without normalising (subnormals: e = 1, no hidden bit).
Unpacked unpack_raw(u32 a) {
    const int e = exp_field(a);
    return e == 0 ? Unpacked{1, frac_field(a)} : Unpacked{e, frac_field(a) | kHidden};
}

// a + b. The operand of larger magnitude goes first, so the other is the one shifted into
// alignment; value = sig * 2^(e - 157) with the larger one's leading one at bit 30 (bit 31
// after a carry, which normalize_round_pack takes back). With an alignment shift of 2 or more
// a difference loses at most one bit to normalisation, so the sticky bit stays below the
// rounding position; with 0 or 1 the shift is exact.
u32 add_bits(u32 a, u32 b) {
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    if ((a & ~kSign) < (b & ~kSign)) {
        const u32 t = a;
        a = b;
        b = t;
    }
    const u32 sign = a & kSign;
    const bool subtract = ((a ^ b) & kSign) != 0;
    if (is_inf(a)) return (subtract && is_inf(b)) ? kDefaultNaN : a;
    const Unpacked ua = unpack_raw(a), ub = unpack_raw(b);
    const u32 siga = ua.m << 7, sigb = shift_right_jam(ub.m << 7, ua.e - ub.e);
    const u32 sig = subtract ? siga - sigb : siga + sigb;
    if (sig == 0) return subtract ? 0u : sign;  // x - x is +0 when rounding to nearest; -0 + -0 is -0
    return normalize_round_pack(sign, ua.e, sig);
}

// What a product or quotient of a NaN, infinity or zero is; 1 (no such result) when both
// operands are finite and nonzero. A quotient is the product with 1/b: an infinite b counts as
// zero and a zero b as infinite, so inf/inf and 0/0 are NaN as inf*0 is.
constexpr u32 kFinite = 1;
u32 special_product(u32 a, u32 b, bool quotient) {
    const u32 sign = (a ^ b) & kSign;
    if (is_nan(a) || is_nan(b)) return propagate_nan(a, b);
    const bool big = is_inf(a) || (quotient ? is_zero(b) : is_inf(b));
    const bool small = is_zero(a) || (quotient ? is_inf(b) : is_zero(b));
    if (big) return small ? kDefaultNaN : (sign | kInf);
    return small ? sign : kFinite;
}

u32 mul_bits(u32 a, u32 b) {
    const u32 sign = (a ^ b) & kSign;
    if (const u32 special = special_product(a, b, false); special != kFinite) return special;
    const Unpacked ua = unpack_normalized(a), ub = unpack_normalized(b);
    // p in [2^46, 2^48) and value = p * 2^(ea + eb - 300); keep 31 bits plus sticky.
    const u64 p = static_cast<u64>(ua.m) * ub.m;
    const u32 sig = static_cast<u32>(p >> 17) | ((p & 0x1FFFFu) != 0 ? 1u : 0u);
    return normalize_round_pack(sign, ua.e + ub.e - 126, sig);
}

u32 div_bits(u32 a, u32 b) {
    const u32 sign = (a ^ b) & kSign;
    if (const u32 special = special_product(a, b, true); special != kFinite) return special;
    const Unpacked ua = unpack_normalized(a), ub = unpack_normalized(b);
    // value = (r / mb) * 2^(e - 127) with r / mb in [1, 2).
    u32 r = ua.m;
    int e = ua.e - ub.e + 127;
    if (r < ub.m) {
        r <<= 1;
        --e;
    }
    // 31 quotient bits by restoring division (r stays below 2^26), the remainder as sticky.
    u32 q = 0;
    for (int i = 0; i < 31; ++i) {
        q <<= 1;
        if (r >= ub.m) {
            r -= ub.m;
            q |= 1u;
        }
        r <<= 1;
    }
    q |= r != 0 ? 1u : 0u;
    return round_pack(sign, e, q);
}

// a and b as integers that order as the floats do: sign and magnitude turned into two's
// complement, both zeros 0.
int32_t ordered(u32 a) { return (a & kSign) ? -static_cast<int32_t>(a & ~kSign) : static_cast<int32_t>(a); }

// -1 less, 0 equal, 1 greater; `unordered` when either operand is a NaN.
int compare_bits(u32 a, u32 b, int unordered) {
    if (is_nan(a) || is_nan(b)) return unordered;
    const int32_t x = ordered(a), y = ordered(b);
    return (x > y) - (x < y);
}

}  // namespace

extern "C" {

float ROVER_SOFTFLOAT_NAME(addsf3)(float a, float b) { return float_of(add_bits(bits_of(a), bits_of(b))); }

float ROVER_SOFTFLOAT_NAME(subsf3)(float a, float b) {
    return float_of(add_bits(bits_of(a), bits_of(b) ^ kSign));
}

float ROVER_SOFTFLOAT_NAME(mulsf3)(float a, float b) { return float_of(mul_bits(bits_of(a), bits_of(b))); }

float ROVER_SOFTFLOAT_NAME(divsf3)(float a, float b) { return float_of(div_bits(bits_of(a), bits_of(b))); }

float ROVER_SOFTFLOAT_NAME(negsf2)(float a) { return float_of(bits_of(a) ^ kSign); }

float ROVER_SOFTFLOAT_NAME(floatsisf)(int32_t i) {
    const u32 sign = i < 0 ? kSign : 0u;
    const u32 magnitude = i < 0 ? 0u - static_cast<u32>(i) : static_cast<u32>(i);
    return float_of(normalize_round_pack(sign, 157, magnitude));
}

float ROVER_SOFTFLOAT_NAME(floatunsisf)(uint32_t u) { return float_of(normalize_round_pack(0u, 157, u)); }

int32_t ROVER_SOFTFLOAT_NAME(fixsfsi)(float f) {
    const u32 a = bits_of(f);
    const int e = exp_field(a);
    const bool negative = (a & kSign) != 0;
    if (e < 127) return 0;
    if (e >= 127 + 31) return negative ? INT32_MIN : INT32_MAX;
    const u32 m = frac_field(a) | kHidden;
    const int shift = e - 150;
    const u32 magnitude = shift >= 0 ? m << shift : m >> -shift;
    return negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
}

uint32_t ROVER_SOFTFLOAT_NAME(fixunssfsi)(float f) {
    const u32 a = bits_of(f);
    const int e = exp_field(a);
    if ((a & kSign) || e < 127) return 0;
    if (e >= 127 + 32) return UINT32_MAX;
    const u32 m = frac_field(a) | kHidden;
    const int shift = e - 150;
    return shift >= 0 ? m << shift : m >> -shift;
}

double ROVER_SOFTFLOAT_NAME(extendsfdf2)(float f) {
    const u32 a = bits_of(f);
    const u32 sign = a & kSign;
    int e = exp_field(a);
    u32 m = frac_field(a);
    u32 hi;
    if (e == 0xFF) {
        hi = sign | 0x7FF00000u | (m >> 3) | (m ? 0x00080000u : 0u);  // NaN stays NaN, quiet
    } else if (e == 0 && m == 0) {
        hi = sign;
    } else {
        if (e == 0) {  // subnormal float: a normal double
            const int shift = __builtin_clz(m) - 8;
            m = (m << shift) & kFracMask;
            e = 1 - shift;
        }
        hi = sign | (static_cast<u32>(e + 1023 - 127) << 20) | (m >> 3);
    }
    const u32 lo = m << 29;
    return __builtin_bit_cast(double, (static_cast<u64>(hi) << 32) | lo);
}

// The comparisons: the compiler only tests the result's relation to 0, so eq, ne, lt and le
// are one routine (a NaN operand gives 1) and gt and ge another (a NaN gives -1), under each
// of their names, as in the compiler's own runtime library.
int ROVER_SOFTFLOAT_NAME(lesf2)(float a, float b) { return compare_bits(bits_of(a), bits_of(b), 1); }

int ROVER_SOFTFLOAT_NAME(eqsf2)(float a, float b) __attribute__((alias(ROVER_SOFTFLOAT_SYMBOL(lesf2))));
int ROVER_SOFTFLOAT_NAME(nesf2)(float a, float b) __attribute__((alias(ROVER_SOFTFLOAT_SYMBOL(lesf2))));
int ROVER_SOFTFLOAT_NAME(ltsf2)(float a, float b) __attribute__((alias(ROVER_SOFTFLOAT_SYMBOL(lesf2))));

int ROVER_SOFTFLOAT_NAME(gesf2)(float a, float b) { return compare_bits(bits_of(a), bits_of(b), -1); }

int ROVER_SOFTFLOAT_NAME(gtsf2)(float a, float b) __attribute__((alias(ROVER_SOFTFLOAT_SYMBOL(gesf2))));

int ROVER_SOFTFLOAT_NAME(unordsf2)(float a, float b) { return is_nan(bits_of(a)) || is_nan(bits_of(b)) ? 1 : 0; }
}
