/* Memory layout of the emulator's probe image: reset code and configuration words in boot
   flash, the rest in program flash, data in RAM. EBase is 0x9D001000 and the vectors are 64 bytes apart (IntCtl.VS = 2),
   unlike the firmware images, so tests can tell that the emulator reads both from the core. */
ENTRY(_probe_startup)

MEMORY
{
    boot_reset (rx) : ORIGIN = 0xBFC00000, LENGTH = 0x490
    config_words (r) : ORIGIN = 0xBFC02FF0, LENGTH = 0x10
    flash (rx)      : ORIGIN = 0x9D000000, LENGTH = 0x80000
    ram (rw)        : ORIGIN = 0xA0000000, LENGTH = 0x20000
}

SECTIONS
{
    .reset : { KEEP(*(.reset)) } > boot_reset
    .config_words : { KEEP(*(.config_words)) } > config_words
    .text : { *(EXCLUDE_FILE(*probe_waits.o *probe.o) .text EXCLUDE_FILE(*probe_waits.o *probe.o) .text.*) } > flash
    .vectors 0x9D001000 : { KEEP(*(.vectors)) } > flash
    /* The C code after the vectors: what comes before them has to fit below EBase. */
    .text.c : { *probe.o(.text .text.*) *probe_waits.o(.text .text.*) } > flash
    .rodata : { *(.rodata .rodata.*) } > flash
    .data : ALIGN(4) {
        _data_start = .;
        *(EXCLUDE_FILE(*probe_waits.o) .data EXCLUDE_FILE(*probe_waits.o) .data.* .sdata .sdata.*)
        . = ALIGN(4);
        _data_end = .;
    } > ram AT > flash
    _data_load = LOADADDR(.data);
    .bss (NOLOAD) : ALIGN(4) {
        _bss_start = .;
        *(EXCLUDE_FILE(*probe_waits.o) .bss EXCLUDE_FILE(*probe_waits.o) .bss.* .sbss .sbss.* COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > ram
    /* The waits' globals, which the start-up neither copies nor clears (probe_waits sets
       them): its work stays what test_emu_probe measures. */
    .waits_ram (NOLOAD) : ALIGN(4) { *probe_waits.o(.data .data.* .bss .bss.*) } > ram
    /* What the image keeps across a software reset: neither copied nor cleared. */
    .noinit (NOLOAD) : ALIGN(4) { *(.noinit) } > ram
    _stack_top = ORIGIN(ram) + LENGTH(ram);
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.comment) }
}
