# Exception and interrupt vectors of the PIC32MX695F512H images and the interrupt entry stubs.
# The table sits at EBase (0x9FC01000): general exception at +0x180, interrupt vector n at
# +0x200 + 32 n. Every used vector jumps to its stub; every other slot, and the general
# exception, jump to the software reset. Stubs run at the priority of their source. The linker
# script places the stubs and the shared save and restore sequences behind the table, in the
# rest of the EBase page (boot flash).
#include "pic32mx_cpu.h"
#include "interrupt_vectors.h"

    .set noreorder
    .set noat

# ---- Interrupt entry, priorities 1 to 6 --------------------------------------------------------------
# Frame on the interrupted code's stack (104 bytes, keeps the o32 8-byte alignment):
#   0..15 argument area of the call, then what a C function may clobber (at, v0-v1, a0-a3,
#   t0-t9, ra), hi/lo, EPC and Status. s0-s7, fp and sp are preserved by the handler itself;
#   k0/k1 belong to the exception code.
#define FRAME_SIZE 104
#define FRAME_AT 16
#define FRAME_V0 20
#define FRAME_V1 24
#define FRAME_A0 28
#define FRAME_A1 32
#define FRAME_A2 36
#define FRAME_A3 40
#define FRAME_T0 44
#define FRAME_T1 48
#define FRAME_T2 52
#define FRAME_T3 56
#define FRAME_T4 60
#define FRAME_T5 64
#define FRAME_T6 68
#define FRAME_T7 72
#define FRAME_T8 76
#define FRAME_T9 80
#define FRAME_RA 84
#define FRAME_HI 88
#define FRAME_LO 92
#define FRAME_EPC 96
#define FRAME_STATUS 100

# Each vector's stub opens the frame, saves $ra and jumps to the save sequence below with $ra
# pointing back into the stub; then it calls its handler (an ordinary C function) and jumps to
# the restore sequence, which ends in eret. Both sequences are shared by every stub below
# priority 7, and reached by plain jumps, so that the first call a stub makes is its handler's.
#
# Save: entered with EXL = 1 and interrupts masked. EPC and Status go to the frame first; then
# Status.IPL takes Cause.RIPL and EXL is cleared (IE stays 1), so from there on only a source of
# higher priority can nest, and it saves everything it changes itself.
    .section .text.interrupt_save, "ax", @progbits
    .globl __interrupt_save
    .type __interrupt_save, @function
    .align 2
__interrupt_save:
    mfc0    $k1, CP0_EPC
    sw      $k1, FRAME_EPC($sp)
    mfc0    $k1, CP0_STATUS
    sw      $k1, FRAME_STATUS($sp)
    mfc0    $k0, CP0_CAUSE
    ext     $k0, $k0, CAUSE_RIPL_SHIFT, CAUSE_RIPL_WIDTH
    ins     $k1, $k0, STATUS_IPL_SHIFT, STATUS_IPL_WIDTH
    ins     $k1, $zero, STATUS_EXL_SHIFT, 2
    mtc0    $k1, CP0_STATUS
    sw      $at, FRAME_AT($sp)
    sw      $v0, FRAME_V0($sp)
    sw      $v1, FRAME_V1($sp)
    sw      $a0, FRAME_A0($sp)
    sw      $a1, FRAME_A1($sp)
    sw      $a2, FRAME_A2($sp)
    sw      $a3, FRAME_A3($sp)
    sw      $t0, FRAME_T0($sp)
    sw      $t1, FRAME_T1($sp)
    sw      $t2, FRAME_T2($sp)
    sw      $t3, FRAME_T3($sp)
    sw      $t4, FRAME_T4($sp)
    sw      $t5, FRAME_T5($sp)
    sw      $t6, FRAME_T6($sp)
    sw      $t7, FRAME_T7($sp)
    sw      $t8, FRAME_T8($sp)
    sw      $t9, FRAME_T9($sp)
    mfhi    $t0
    sw      $t0, FRAME_HI($sp)
    mflo    $t0
    jr      $ra
    sw      $t0, FRAME_LO($sp)
    .size __interrupt_save, . - __interrupt_save

# Restore: every saved register back; then interrupts off (di) while EPC and the saved Status
# (EXL = 1 again) are restored and the frame is closed, and eret.
    .section .text.interrupt_restore, "ax", @progbits
    .globl __interrupt_restore
    .type __interrupt_restore, @function
    .align 2
__interrupt_restore:
    lw      $t0, FRAME_HI($sp)
    mthi    $t0
    lw      $t0, FRAME_LO($sp)
    mtlo    $t0
    lw      $at, FRAME_AT($sp)
    lw      $v0, FRAME_V0($sp)
    lw      $v1, FRAME_V1($sp)
    lw      $a0, FRAME_A0($sp)
    lw      $a1, FRAME_A1($sp)
    lw      $a2, FRAME_A2($sp)
    lw      $a3, FRAME_A3($sp)
    lw      $t0, FRAME_T0($sp)
    lw      $t1, FRAME_T1($sp)
    lw      $t2, FRAME_T2($sp)
    lw      $t3, FRAME_T3($sp)
    lw      $t4, FRAME_T4($sp)
    lw      $t5, FRAME_T5($sp)
    lw      $t6, FRAME_T6($sp)
    lw      $t7, FRAME_T7($sp)
    lw      $t8, FRAME_T8($sp)
    lw      $t9, FRAME_T9($sp)
    lw      $ra, FRAME_RA($sp)
    di
    ehb
    lw      $k0, FRAME_EPC($sp)
    mtc0    $k0, CP0_EPC
    lw      $k0, FRAME_STATUS($sp)
    addiu   $sp, $sp, FRAME_SIZE
    mtc0    $k0, CP0_STATUS
    ehb
    eret
    .size __interrupt_restore, . - __interrupt_restore

# ---- Interrupt entry, priority 7 ------------------------------------------------------------------
# Priority 7 runs on shadow register set 1 (DEVCFG3.FSRSSEL = 7), which no other code uses: the
# interrupted code's general registers stay in the other set, so none is saved. Set 1 keeps
# what the start-up wrote into it: $gp, and $sp at the top of the priority-7 stack (the handler
# returns with $sp as it found it). Only hi/lo are shared by both sets; they are kept in s0/s1
# of set 1, which the handler preserves as any C function does.
# Status: IPL = 7 and EXL = 0 while the handler runs, so nothing can nest (7 is the highest
# priority). The Status of the entry (EXL = 1), kept in $k1, is written back before eret, so
# interrupts stay masked up to the eret. EPC needs no saving: no interrupt can be taken at
# IPL 7, and an exception ends in the software reset.
.macro SHADOW_SET_STUB handler
    mfc0    $k1, CP0_STATUS
    ori     $k0, $k1, SHADOW_SET_PRIORITY << STATUS_IPL_SHIFT   # IPL is 0..6 here: OR gives 7
    ins     $k0, $zero, STATUS_EXL_SHIFT, 2
    mtc0    $k0, CP0_STATUS
    mfhi    $s0
    jal     \handler
    mflo    $s1
    mthi    $s0
    mtlo    $s1
    mtc0    $k1, CP0_STATUS
    ehb
    eret
.endm

.macro VECTOR_STUB vector, priority, handler
    .section .text.vector_stub_\vector, "ax", @progbits
    .globl __vector_stub_\vector
    .type __vector_stub_\vector, @function
    .align 2
__vector_stub_\vector:
    .if \priority == SHADOW_SET_PRIORITY
    SHADOW_SET_STUB \handler
    .else
    addiu   $sp, $sp, -FRAME_SIZE
    sw      $ra, FRAME_RA($sp)
    lui     $ra, %hi(1f)
    j       __interrupt_save
    addiu   $ra, $ra, %lo(1f)
1:  jal     \handler
    nop
    j       __interrupt_restore
    nop
    .endif
    .size __vector_stub_\vector, . - __vector_stub_\vector
.endm

# One stub per entry of the firmware's interrupt table, and a marker that its slot is taken.
#define ROVER_EMIT_STUB(vector, priority, handler) VECTOR_STUB vector, priority, handler;
#define ROVER_MARK_USED(vector, priority, handler) .Lvector_used_##vector = 1;
ROVER_INTERRUPT_VECTORS(ROVER_MARK_USED)
ROVER_INTERRUPT_VECTORS(ROVER_EMIT_STUB)

# ---- The table at EBase -----------------------------------------------------------------------------------
    .section .exception_vectors, "ax", @progbits
    .globl __exception_vectors
__exception_vectors:
    .org    GENERAL_EXCEPTION_OFFSET
    .globl __general_exception
    .type __general_exception, @function
__general_exception:
    j       __software_reset
    nop
    .size __general_exception, . - __general_exception

    .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59,60,61,62,63
    .org    INTERRUPT_VECTOR_OFFSET + INTERRUPT_VECTOR_SPACING * \v
    .ifdef .Lvector_used_\v
    j       __vector_stub_\v
    .else
    j       __software_reset
    .endif
    nop
    .endr
    .org    INTERRUPT_VECTOR_OFFSET + INTERRUPT_VECTOR_SPACING * INTERRUPT_VECTOR_SLOTS
