# Reset code, start-up, vector table and interrupt entry sequences of the emulator's probe
# image (not a firmware build: a small program the emulator tests run on the virtual chip).
# The reset code leaves a marker that only a start at 0xBFC00000 produces.
    .set noreorder
    .set noat

#define PROBE_EBASE 0x9D001000
#define PROBE_VECTOR_SPACING 64   /* IntCtl.VS = 2 */
#define PROBE_SHADOW_SP 0xA0007F00

# RDPGPR / WRPGPR by their encodings, from the chip's CPU header.
#include "pic32mx_cpu.h"

# ---- Reset vector (0xBFC00000) ----------------------------------------------------------------
    .section .reset, "ax", @progbits
    .globl _probe_reset
_probe_reset:
    li      $s7, 0x600DB007       # stored once RAM is initialised
    la      $k0, _probe_startup
    jr      $k0
    nop

# ---- Configuration words (0xBFC02FF0): the clock plan of the firmware's images, FRC through the
# PLL to 80 MHz, PBCLK /8, shadow set 1 for priority 7, debugger off -----------------------------
    .section .config_words, "a", @progbits
    .word   0xFFFFFFFF, 0xFFF8FFD9, 0xFF74FFD9, 0x7FFFFFFF

# ---- Start-up -------------------------------------------------------------------------------------
    .text
    .globl _probe_startup
    .type _probe_startup, @function
_probe_startup:
    la      $sp, _stack_top
    la      $t0, _data_load
    la      $t1, _data_start
    la      $t2, _data_end
1:  beq     $t1, $t2, 2f
    nop
    lw      $t3, 0($t0)
    sw      $t3, 0($t1)
    addiu   $t0, $t0, 4
    b       1b
    addiu   $t1, $t1, 4
2:  la      $t1, _bss_start
    la      $t2, _bss_end
3:  beq     $t1, $t2, 4f
    nop
    sw      $zero, 0($t1)
    b       3b
    addiu   $t1, $t1, 4
4:  la      $t0, probe_reset_marker
    sw      $s7, 0($t0)
    # EBase, IntCtl.VS = 2, Cause.IV = 1; then BEV, ERL, EXL, IE and IPL cleared.
    li      $t0, PROBE_EBASE
    mtc0    $t0, $15, 1
    mfc0    $t0, $12, 1
    li      $t1, 2
    ins     $t0, $t1, 5, 5
    mtc0    $t0, $12, 1
    mfc0    $t0, $13, 0
    lui     $t1, 0x0080
    or      $t0, $t0, $t1
    mtc0    $t0, $13, 0
    mfc0    $t0, $12, 0
    li      $t1, ~((1 << 22) | (0x3F << 10) | 7)
    and     $t0, $t0, $t1
    mtc0    $t0, $12, 0
    ehb
    # Shadow set 1 (which the core gives priority-7 interrupts): $sp = PROBE_SHADOW_SP, a value
    # no other code has, so a handler that reads it without rdpgpr can tell.
    mfc0    $t0, $12, 2
    li      $t1, 1
    ins     $t0, $t1, 6, 4        # SRSCtl.PSS = 1
    mtc0    $t0, $12, 2
    ehb
    li      $t2, PROBE_SHADOW_SP
    WRPGPR  29, 10                # set 1's $sp = $t2
    ins     $t0, $zero, 6, 4
    mtc0    $t0, $12, 2
    ehb
    jal     main
    nop
5:  b       5b
    nop
    .size _probe_startup, . - _probe_startup

# ---- Software reset: SYSKEY unlock, RSWRST.SWRST, read back ----------------------------------------
    .globl probe_software_reset
    .type probe_software_reset, @function
probe_software_reset:
    di
    ehb
    li      $t0, 0xBF80F230
    li      $t1, 0xAA996655
    sw      $t1, 0($t0)
    li      $t1, 0x556699AA
    sw      $t1, 0($t0)
    li      $t0, 0xBF80F610
    li      $t1, 1
    sw      $t1, 0($t0)
    lw      $t1, 0($t0)
6:  b       6b
    nop
    .size probe_software_reset, . - probe_software_reset

# ---- Core timer probe, run through the emulator's call(): straight-line code, so its length
# in instructions is its symbol size / 4. Stores: Count, Count 99 instructions later, Count
# two instructions after writing 1000 to it, and Compare read back after writing 0x12345.
    .globl probe_count_pair
    .type probe_count_pair, @function
probe_count_pair:
    mfc0    $t0, $9, 0
    .rept 98
    nop
    .endr
    mfc0    $t1, $9, 0
    lui     $t2, %hi(probe_counts)
    addiu   $t2, $t2, %lo(probe_counts)
    sw      $t0, 0($t2)
    sw      $t1, 4($t2)
    addiu   $t3, $zero, 1000
    mtc0    $t3, $9, 0
    nop
    mfc0    $t4, $9, 0
    sw      $t4, 8($t2)
    lui     $t5, 0x0001
    ori     $t5, $t5, 0x2345
    mtc0    $t5, $11, 0
    mfc0    $t6, $11, 0
    sw      $t6, 12($t2)
    jr      $ra
    nop
    .size probe_count_pair, . - probe_count_pair

# ---- Interrupt entry: save what a C function may clobber, Status.IPL = Cause.RIPL, EXL = 0,
# call the handler, restore, eret. Frame: 16-byte argument area, 18 registers, hi, lo, EPC, Status.
.macro PROBE_ENTRY vector, handler
    .text
    .globl probe_entry_\vector
    .type probe_entry_\vector, @function
probe_entry_\vector:
    addiu   $sp, $sp, -104
    mfc0    $k1, $14, 0
    sw      $k1, 96($sp)
    mfc0    $k1, $12, 0
    sw      $k1, 100($sp)
    mfc0    $k0, $13, 0
    ext     $k0, $k0, 10, 6
    ins     $k1, $k0, 10, 6
    ins     $k1, $zero, 1, 2
    mtc0    $k1, $12, 0
    sw      $at, 16($sp)
    sw      $v0, 20($sp)
    sw      $v1, 24($sp)
    sw      $a0, 28($sp)
    sw      $a1, 32($sp)
    sw      $a2, 36($sp)
    sw      $a3, 40($sp)
    sw      $t0, 44($sp)
    sw      $t1, 48($sp)
    sw      $t2, 52($sp)
    sw      $t3, 56($sp)
    sw      $t4, 60($sp)
    sw      $t5, 64($sp)
    sw      $t6, 68($sp)
    sw      $t7, 72($sp)
    sw      $t8, 76($sp)
    sw      $t9, 80($sp)
    sw      $ra, 84($sp)
    mfhi    $t0
    sw      $t0, 88($sp)
    mflo    $t0
    sw      $t0, 92($sp)
    jal     \handler
    nop
    lw      $t0, 88($sp)
    mthi    $t0
    lw      $t0, 92($sp)
    mtlo    $t0
    lw      $at, 16($sp)
    lw      $v0, 20($sp)
    lw      $v1, 24($sp)
    lw      $a0, 28($sp)
    lw      $a1, 32($sp)
    lw      $a2, 36($sp)
    lw      $a3, 40($sp)
    lw      $t0, 44($sp)
    lw      $t1, 48($sp)
    lw      $t2, 52($sp)
    lw      $t3, 56($sp)
    lw      $t4, 60($sp)
    lw      $t5, 64($sp)
    lw      $t6, 68($sp)
    lw      $t7, 72($sp)
    lw      $t8, 76($sp)
    lw      $t9, 80($sp)
    lw      $ra, 84($sp)
    di
    ehb
    lw      $k0, 96($sp)
    mtc0    $k0, $14, 0
    lw      $k0, 100($sp)
    addiu   $sp, $sp, 104
    mtc0    $k0, $12, 0
    ehb
    eret
    .size probe_entry_\vector, . - probe_entry_\vector
    .set .Lprobe_used_\vector, 1
.endm

# ---- Priority 7 on shadow set 1, with no register saved: Timer 2 (vector 8) -------------------------
# On its first run it records set 1's own $sp (the start-up's PROBE_SHADOW_SP) and, through
# rdpgpr, the interrupted code's; it counts its runs, clears T2IF, then writes a value into
# every general register of set 1 before eret. The interrupted code's registers are untouched
# only if the core really switched sets.
    .text
    .globl probe_entry_8
    .type probe_entry_8, @function
probe_entry_8:
    lui     $k0, %hi(probe_shadow_seen)
    addiu   $k0, $k0, %lo(probe_shadow_seen)
    lw      $k1, 8($k0)
    bnez    $k1, 1f
    nop
    sw      $sp, 0($k0)
    RDPGPR  27, 29                # $k1 = the interrupted code's $sp
    sw      $k1, 4($k0)
1:  lw      $k1, 8($k0)
    addiu   $k1, $k1, 1
    sw      $k1, 8($k0)           # runs
    lui     $k0, 0xBF88
    li      $k1, 1 << 8
    sw      $k1, 0x1034($k0)      # IFS0CLR: T2IF
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
    li      $\r, 0xBAD00000 + \r
    .endr
    eret
    .size probe_entry_8, . - probe_entry_8
    .set .Lprobe_used_8, 1

# ---- Main loop of the shadow-set mode: every general register but $k0/$k1 holds a value of
# its own ($sp its real one, kept in probe_shadow_main_sp); after a run of nops each is
# compared with its value, $k0 as the scratch register. The first register found changed
# goes to probe_shadow_changed and the loop stops.
    .globl probe_shadow_main
    .type probe_shadow_main, @function
probe_shadow_main:
    lui     $k0, %hi(probe_shadow_main_sp)
    sw      $sp, %lo(probe_shadow_main_sp)($k0)
1:
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,30,31
    li      $\r, 0x11110000 + \r
    .endr
    .rept 64
    nop
    .endr
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,30,31
    li      $k0, 0x11110000 + \r
    bne     $\r, $k0, 2f
    li      $k1, \r
    .endr
    lui     $k0, %hi(probe_shadow_main_sp)
    lw      $k0, %lo(probe_shadow_main_sp)($k0)
    bne     $sp, $k0, 2f
    li      $k1, 29
    b       1b
    nop
2:  lui     $k0, %hi(probe_shadow_changed)
    sw      $k1, %lo(probe_shadow_changed)($k0)
3:  b       3b
    nop
    .size probe_shadow_main, . - probe_shadow_main

# ---- Mode 20's entry of UART1 (vector 24): the registers a C function may clobber saved (hi/lo
# untouched by its handler), EXL cleared but Status.IPL kept as it was, as a stub would that
# forgot to copy Cause.RIPL: any request can nest in it.
    .text
    .globl probe_entry_24
    .type probe_entry_24, @function
probe_entry_24:
    addiu   $sp, $sp, -136
    mfc0    $k1, $14, 0
    sw      $k1, 128($sp)
    mfc0    $k1, $12, 0
    sw      $k1, 132($sp)
    ins     $k1, $zero, 1, 2
    mtc0    $k1, $12, 0
    sw      $ra, 124($sp)
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,24,25
    sw      $\r, 4*\r($sp)
    .endr
    jal     probe_no_ipl_handler
    nop
    .irp r, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,24,25
    lw      $\r, 4*\r($sp)
    .endr
    lw      $ra, 124($sp)
    di
    ehb
    lw      $k0, 128($sp)
    mtc0    $k0, $14, 0
    lw      $k0, 132($sp)
    addiu   $sp, $sp, 136
    mtc0    $k0, $12, 0
    ehb
    eret
    .size probe_entry_24, . - probe_entry_24
    .set .Lprobe_used_24, 1

# ---- General exception (EBase + 0x180): Cause, EPC, BadVAddr and Status into
# probe_exception_seen (kept across the reset), then the software reset.
    .globl probe_general_exception
    .type probe_general_exception, @function
probe_general_exception:
    lui     $k0, %hi(probe_exception_seen)
    addiu   $k0, $k0, %lo(probe_exception_seen)
    mfc0    $k1, $13, 0
    sw      $k1, 0($k0)
    mfc0    $k1, $14, 0
    sw      $k1, 4($k0)
    mfc0    $k1, $8, 0
    sw      $k1, 8($k0)
    mfc0    $k1, $12, 0
    j       probe_software_reset
    sw      $k1, 12($k0)
    .size probe_general_exception, . - probe_general_exception

PROBE_ENTRY 0, probe_core_timer_handler
PROBE_ENTRY 12, probe_timer3_handler
PROBE_ENTRY 16, probe_timer4_handler
PROBE_ENTRY 32, probe_uart2_handler
PROBE_ENTRY 50, probe_low_handler

# ---- Vector table at EBase: general exception at +0x180, vector n at +0x200 + 64 n ---------------
    .section .vectors, "ax", @progbits
    .globl probe_vectors
probe_vectors:
    .org    0x180
    j       probe_general_exception
    nop
    .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51
    .org    0x200 + PROBE_VECTOR_SPACING * \v
    .ifdef .Lprobe_used_\v
    j       probe_entry_\v
    .else
    j       probe_software_reset
    .endif
    nop
    .endr
    # The table is read back as data by the tests: its extent is the symbol's size.
    .type   probe_vectors, @object
    .size   probe_vectors, . - probe_vectors
