// The single-precision floating-point routines the compiler calls on the chip (the M4K core
// has no FPU; code is built with -msoft-float). IEEE 754 binary32, round to nearest, ties to
// even, with zeros, subnormals, infinities and NaNs. A NaN result is a quiet NaN (the first
// NaN operand with its quiet bit 22 set, or 0x7FC00000 when the operation creates one).
// Under ROVER_SOFTFLOAT_HOST_TEST the same source is built for the host under other names,
// so a test can compare it with the host's own arithmetic.
#pragma once

#include <stdint.h>

#if defined(ROVER_SOFTFLOAT_HOST_TEST)
#define ROVER_SOFTFLOAT_NAME(name) rover_softfloat_##name
#define ROVER_SOFTFLOAT_SYMBOL(name) "rover_softfloat_" #name
#else
#define ROVER_SOFTFLOAT_NAME(name) __##name
#define ROVER_SOFTFLOAT_SYMBOL(name) "__" #name
#endif

extern "C" {
float ROVER_SOFTFLOAT_NAME(addsf3)(float a, float b);
float ROVER_SOFTFLOAT_NAME(subsf3)(float a, float b);
float ROVER_SOFTFLOAT_NAME(mulsf3)(float a, float b);
float ROVER_SOFTFLOAT_NAME(divsf3)(float a, float b);
float ROVER_SOFTFLOAT_NAME(negsf2)(float a);
float ROVER_SOFTFLOAT_NAME(floatsisf)(int32_t i);
float ROVER_SOFTFLOAT_NAME(floatunsisf)(uint32_t u);
// Truncate toward zero; out-of-range values (and NaN, by its sign) saturate.
int32_t ROVER_SOFTFLOAT_NAME(fixsfsi)(float a);
uint32_t ROVER_SOFTFLOAT_NAME(fixunssfsi)(float a);
double ROVER_SOFTFLOAT_NAME(extendsfdf2)(float a);
// Comparisons as the compiler uses them: the result compared with 0 gives the relation
// (-1, 0 or 1); a NaN operand makes eq/ne/lt/le return 1 and gt/ge return -1 (the relation
// is false).
int ROVER_SOFTFLOAT_NAME(eqsf2)(float a, float b);
int ROVER_SOFTFLOAT_NAME(nesf2)(float a, float b);
int ROVER_SOFTFLOAT_NAME(ltsf2)(float a, float b);
int ROVER_SOFTFLOAT_NAME(lesf2)(float a, float b);
int ROVER_SOFTFLOAT_NAME(gtsf2)(float a, float b);
int ROVER_SOFTFLOAT_NAME(gesf2)(float a, float b);
// Nonzero when either operand is a NaN.
int ROVER_SOFTFLOAT_NAME(unordsf2)(float a, float b);
}
