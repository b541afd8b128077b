// Core (CP0) registers and chip addresses used by the start-up code, the exception vectors
// and the interrupt entry stubs of the PIC32MX695F512H (MIPS32 M4K). Plain #defines so the
// assembly sources can include it too. Target build only.
#pragma once

// ---- CP0 registers: number, select ------------------------------------------------------------
#define CP0_STATUS $12, 0
#define CP0_INTCTL $12, 1
#define CP0_SRSCTL $12, 2
#define CP0_CAUSE $13, 0
#define CP0_EPC $14, 0
#define CP0_EBASE $15, 1
#define CP0_CONFIG $16, 0

// Status: IE 0, EXL 1, ERL 2, IPL 15:10 (the chip uses 0..7), BEV 22.
#define STATUS_IE (1 << 0)
#define STATUS_EXL (1 << 1)
#define STATUS_ERL (1 << 2)
#define STATUS_EXL_SHIFT 1
#define STATUS_IPL_SHIFT 10
#define STATUS_IPL_WIDTH 6
#define STATUS_IPL_MASK (0x3F << 10)
#define STATUS_BEV (1 << 22)

// Cause: RIPL 15:10 (priority of the interrupt being taken), IV 23 (use the 0x200 vectors).
#define CAUSE_RIPL_SHIFT 10
#define CAUSE_RIPL_WIDTH 6
#define CAUSE_IV (1 << 23)

// IntCtl.VS 9:5: vector spacing in units of 32 bytes.
#define INTCTL_VS_SHIFT 5
#define INTCTL_VS_WIDTH 5
#define INTCTL_VS_32_BYTES 1

// SRSCtl.PSS 9:6: the previous register set, the one rdpgpr/wrpgpr reach.
#define SRSCTL_PSS_SHIFT 6
#define SRSCTL_PSS_WIDTH 4
#define SHADOW_SET 1

// Interrupt priority that the configuration words (DEVCFG3.FSRSSEL) give the shadow set.
#define SHADOW_SET_PRIORITY 7

// o32: the caller of a function leaves 16 bytes at 0($sp) for the callee's argument registers.
#define CALL_ARGUMENT_AREA 16

// Config.K0 2:0: cacheability of KSEG0 (2 uncached, as the reset leaves it; 3 cacheable).
#define CONFIG_K0_SHIFT 0
#define CONFIG_K0_WIDTH 3
#define CONFIG_K0_CACHEABLE 3

// ---- Speed settings for the 80 MHz system clock -----------------------------------------------------
// CHECON (prefetch cache control): PFMWS 2:0 program flash wait states (7 at reset; flash
// answers in one clock up to 30 MHz, so 2 at 80 MHz), PREFEN 5:4 predictive prefetch (0 off at
// reset, 1 for cacheable regions). Every other field stays at its reset value 0.
#define CHECON_ADDRESS 0xBF884000
#define CHECON_PFMWS_80MHZ 2
#define CHECON_PREFEN_CACHEABLE (1 << 4)
// BMXCON (bus matrix): BMXWSDRM (bit 6, 1 at reset) adds a wait state to every data RAM
// access; cleared through BMXCONCLR.
#define BMXCONCLR_ADDRESS 0xBF882004
#define BMXCON_BMXWSDRM (1 << 6)

// ---- Vector layout ----------------------------------------------------------------------------------
// EBase (exception_mem in boot flash); general exception at EBase + 0x180; interrupt vector n at
// EBase + 0x200 + 32 n (Cause.IV = 1, IntCtl.VS = 1). The chip's last vector is 51; the table is
// filled up to 63, the most the controller's vector number can name.
#define EBASE_ADDRESS 0x9FC01000
#define GENERAL_EXCEPTION_OFFSET 0x180
#define INTERRUPT_VECTOR_OFFSET 0x200
#define INTERRUPT_VECTOR_SPACING 32
#define INTERRUPT_VECTOR_SLOTS 64

// ---- Software reset ---------------------------------------------------------------------------------
// SYSKEY unlocks the reset register after two key writes; RSWRST.SWRST (bit 0) arms a software
// reset, which happens at the next read of RSWRST.
#define SYSKEY_ADDRESS 0xBF80F230
#define SYSKEY_UNLOCK_1 0xAA996655
#define SYSKEY_UNLOCK_2 0x556699AA
#define RSWRST_ADDRESS 0xBF80F610
#define RSWRST_SWRST 1

// ---- Shadow register set access from assembly ------------------------------------------------------
// clang's assembler knows rdpgpr/wrpgpr only for microMIPS R6, so the two MIPS32r2 instructions
// are emitted by their encoding: COP0 (010000), rs = 01010 (RDPGPR) or 01110 (WRPGPR), rt, rd.
//   RDPGPR rd, rt: GPR[rd] = previous set's GPR[rt]     WRPGPR rd, rt: previous set's GPR[rd] = GPR[rt]
#define GPR_T2 10
#define GPR_GP 28
#define GPR_SP 29
#if defined(__ASSEMBLER__)
.macro RDPGPR rd, rt
    .word 0x41400000 | ((\rt) << 16) | ((\rd) << 11)
.endm
.macro WRPGPR rd, rt
    .word 0x41C00000 | ((\rt) << 16) | ((\rd) << 11)
.endm
#endif
