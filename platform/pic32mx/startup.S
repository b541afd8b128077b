# Reset entry and start-up code of the PIC32MX695F512H images: from the reset vector to main,
# and the software reset routine every unhandled exception and interrupt ends in. Runs with
# interrupts disabled, in kernel mode, before any C++ code (no stack frame is needed here).
#include "pic32mx_cpu.h"

    .set noreorder
    .set noat

# ---- Reset vector: 0xBFC00000 (KSEG1, boot flash) ----------------------------------------------------
# At reset Status.BEV = 1 and ERL = 1. The reset code does nothing but leave for the start-up
# code in the KSEG0 part of boot flash.
    .section .reset, "ax", @progbits
    .globl _reset
    .type _reset, @function
_reset:
    la      $k0, _startup
    jr      $k0
    nop
    .size _reset, . - _reset

# 0xBFC00380: general exception while Status.BEV = 1 (before the vectors at EBase take over).
    .org    0x380
    .globl _bootstrap_exception
    .type _bootstrap_exception, @function
_bootstrap_exception:
    la      $k0, __software_reset
    jr      $k0
    nop
    .size _bootstrap_exception, . - _bootstrap_exception

# ---- Start-up: KSEG0 boot flash (0x9FC00490) -----------------------------------------------------
    .section .startup, "ax", @progbits
    .globl _startup
    .type _startup, @function
_startup:
    # Speed settings for the 80 MHz system clock, which the reset leaves at their slowest:
    # program flash with 2 wait states and predictive prefetch for cacheable code, data RAM
    # without a wait state, and KSEG0 cacheable so that the code in program flash (linked
    # there) goes through the prefetch cache. Everything after this runs at the chip's speed.
    li      $t0, CHECON_ADDRESS
    li      $t1, CHECON_PFMWS_80MHZ | CHECON_PREFEN_CACHEABLE
    sw      $t1, 0($t0)
    li      $t0, BMXCONCLR_ADDRESS
    li      $t1, BMXCON_BMXWSDRM
    sw      $t1, 0($t0)
    mfc0    $t0, CP0_CONFIG
    li      $t1, CONFIG_K0_CACHEABLE
    ins     $t0, $t1, CONFIG_K0_SHIFT, CONFIG_K0_WIDTH
    mtc0    $t0, CP0_CONFIG
    ehb

    # Stack at the top of RAM (grows down); $gp at the small-data base: the images reach their
    # variables and constants through it, 32 KB either side of _gp.
    la      $sp, _stack_top
    la      $gp, _gp

    # Initialised data: copy its image from program flash to RAM, one word at a time
    # (the linker script keeps .data word-aligned and a whole number of words). Five
    # instructions a word, the store in the branch's delay slot: the image holds the firmware's
    # strings too, and the copy is part of every start.
    la      $t0, _data_load
    la      $t1, _data_start
    la      $t2, _data_end
    beq     $t1, $t2, 2f
    nop
1:  lw      $t3, 0($t0)
    addiu   $t0, $t0, 4
    addiu   $t1, $t1, 4
    bne     $t1, $t2, 1b
    sw      $t3, -4($t1)
2:
    # Zero-initialised data, three instructions a word.
    la      $t1, _bss_start
    la      $t2, _bss_end
    beq     $t1, $t2, 4f
    nop
3:  addiu   $t1, $t1, 4
    bne     $t1, $t2, 3b
    sw      $zero, -4($t1)
4:
    # Exception base: EBase may only be written while Status.BEV = 1, as it is since reset.
    la      $t0, _ebase_address
    mtc0    $t0, CP0_EBASE
    # IntCtl.VS = 1: interrupt vectors 32 bytes apart.
    mfc0    $t0, CP0_INTCTL
    li      $t1, INTCTL_VS_32_BYTES
    ins     $t0, $t1, INTCTL_VS_SHIFT, INTCTL_VS_WIDTH
    mtc0    $t0, CP0_INTCTL
    # Cause.IV = 1: interrupts use the vectors at EBase + 0x200, not the general exception.
    mfc0    $t0, CP0_CAUSE
    li      $t1, CAUSE_IV
    or      $t0, $t0, $t1
    mtc0    $t0, CP0_CAUSE
    ehb
    # Status: BEV = 0 (exceptions now go to EBase), ERL = EXL = 0, IPL = 0, IE = 0. The firmware
    # enables interrupts itself (ei) once its sources are configured.
    mfc0    $t0, CP0_STATUS
    li      $t1, ~(STATUS_BEV | STATUS_IPL_MASK | STATUS_ERL | STATUS_EXL | STATUS_IE)
    and     $t0, $t0, $t1
    mtc0    $t0, CP0_STATUS
    ehb

    # Shadow register set 1 (DEVCFG3.FSRSSEL gives it to priority 7), whose entry stub saves no
    # register and relies on these two: $gp as everywhere, and $sp at the top of the priority-7
    # stack, less the argument area of the handler's call. The handler returns with $sp as it
    # found it, so they hold for every entry.
    mfc0    $t0, CP0_SRSCTL
    li      $t1, SHADOW_SET
    ins     $t0, $t1, SRSCTL_PSS_SHIFT, SRSCTL_PSS_WIDTH
    mtc0    $t0, CP0_SRSCTL
    ehb
    la      $t2, _shadow_stack_top - CALL_ARGUMENT_AREA
    WRPGPR  GPR_SP, GPR_T2
    WRPGPR  GPR_GP, GPR_GP
    ins     $t0, $zero, SRSCTL_PSS_SHIFT, SRSCTL_PSS_WIDTH
    mtc0    $t0, CP0_SRSCTL
    ehb

    # Constructors of static objects, if any.
    la      $s0, __init_array_start
    la      $s1, __init_array_end
5:  beq     $s0, $s1, 6f
    nop
    lw      $t9, 0($s0)
    jalr    $t9
    addiu   $s0, $s0, 4
    b       5b
    nop
6:
    # main(0, 0); it never returns. As every o32 caller, the start-up gives it the argument
    # save area, 16 bytes at the bottom of the caller's frame, where main may store $a0-$a3.
    addiu   $sp, $sp, -CALL_ARGUMENT_AREA
    move    $a0, $zero
    move    $a1, $zero
    jal     main
    nop
    .globl __main_returned
__main_returned:
    b       __main_returned
    nop
    .size _startup, . - _startup

# ---- Software reset ---------------------------------------------------------------------------------
# Unlock with the two SYSKEY writes (0xAA996655 then 0x556699AA to SYSKEY, 0xBF80F230), set
# RSWRST.SWRST (bit 0 of RSWRST, 0xBF80F610) and read RSWRST back: the read starts the reset.
# The loop only covers the few cycles until the reset takes effect.
    .globl __software_reset
    .type __software_reset, @function
__software_reset:
    di
    ehb
    li      $t0, SYSKEY_ADDRESS
    li      $t1, SYSKEY_UNLOCK_1
    sw      $t1, 0($t0)
    li      $t1, SYSKEY_UNLOCK_2
    sw      $t1, 0($t0)
    li      $t0, RSWRST_ADDRESS
    li      $t1, RSWRST_SWRST
    sw      $t1, 0($t0)
    lw      $t1, 0($t0)
__software_reset_wait:
    b       __software_reset_wait
    nop
    .size __software_reset, . - __software_reset
