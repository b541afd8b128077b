/* Output sections of the rover firmware images, shared by the production and debugger links
   (each defines the MEMORY regions first). Code and constants run from KSEG0 (0x9D000000 and
   the boot flash at 0x9FC00000), the reset code from KSEG1 (0xBFC00000, where the core starts);
   data and stack live in KSEG1 RAM (0xA0000000, uncached), as XC32 places them. Load addresses
   (LMA) are physical, 0x1D000000 and 0x1FC00000: the HEX file carries them for the programmer. */
ENTRY(_reset)

_ebase_address = 0x9FC01000;
/* Stack space that must stay free above the data: main-loop printf plus one handler at each
   of the priorities 5 and 6, each of which may print. */
_min_stack_size = 0x2000;
/* The priority-7 handler's own stack (it runs on shadow register set 1, whose $sp the start-up
   points here): the handler with a printf of its own. */
_shadow_stack_size = 0x800;

SECTIONS
{
  .reset ORIGIN(kseg1_boot_mem) : AT(ORIGIN(kseg1_boot_mem) & 0x1FFFFFFF)
  {
    KEEP(*(.reset))
  } > kseg1_boot_mem

  .startup ORIGIN(kseg0_boot_mem) : AT(ORIGIN(kseg0_boot_mem) & 0x1FFFFFFF)
  {
    KEEP(*(.startup))
  } > kseg0_boot_mem

  /* The table, then the interrupt entry code it jumps to (the stubs and the shared save and
     restore sequences) in the rest of the EBase page: the exception machinery stays in boot
     flash beside its table, program flash holds the firmware. */
  .exception_vectors _ebase_address : AT(_ebase_address & 0x1FFFFFFF)
  {
    KEEP(*(.exception_vectors))
    KEEP(*(.text.vector_stub_*))
    KEEP(*(.text.interrupt_save .text.interrupt_restore))
  } > exception_mem

  .config_words ORIGIN(config_mem) : AT(ORIGIN(config_mem) & 0x1FFFFFFF)
  {
    KEEP(*(.config_words))
  } > config_mem

  /* Instructions need 4-byte alignment only; the 16 that each object's .text asks for would
     pad between objects. */
  .text : SUBALIGN(4)
  {
    *(.text .text.*)
  } > kseg0_program_mem AT> program_flash_phys

  .rodata :
  {
    *(.rodata .rodata.*)
  } > kseg0_program_mem AT> program_flash_phys

  .init_array :
  {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > kseg0_program_mem AT> program_flash_phys

  /* Initialised data: runs in RAM, its image follows the constants in program flash and is
     copied by the start-up code word by word. */
  .data : ALIGN(4)
  {
    _data_start = .;
    *(.sdata .sdata.* .data.*)
    *(.data)
    . = ALIGN(4);
    _data_end = .;
  } > kseg1_data_mem AT> program_flash_phys
  _data_load = LOADADDR(.data) | 0x80000000;

  .bss (NOLOAD) : ALIGN(4)
  {
    _bss_start = .;
    *(.bss .bss.* .sbss .sbss.* COMMON)
    . = ALIGN(4);
    _bss_end = .;
  } > kseg1_data_mem

  .shadow_stack (NOLOAD) : ALIGN(8)
  {
    _shadow_stack_start = .;
    . += _shadow_stack_size;
    _shadow_stack_top = .;
  } > kseg1_data_mem
  _end = .;

  /* $gp reaches 32 KB either side: all of the data and bss from their start. */
  _gp = _data_start + 0x7FF0;
  /* The stack starts at the top of RAM and grows down towards _end. */
  _stack_top = ORIGIN(kseg1_data_mem) + LENGTH(kseg1_data_mem);

  /* The memory this link gives the firmware, named so that the size report reads it from the
     image (no code refers to these): boot flash from the reset code to the configuration
     words, program flash, and the RAM of the data, the bss and the stacks. */
  _boot_flash_start = ORIGIN(kseg1_boot_mem);
  _boot_flash_end = ORIGIN(config_mem) + LENGTH(config_mem);
  _program_flash_start = ORIGIN(kseg0_program_mem);
  _program_flash_end = ORIGIN(kseg0_program_mem) + LENGTH(kseg0_program_mem);
  _ram_start = ORIGIN(kseg1_data_mem);
  _ram_end = ORIGIN(kseg1_data_mem) + LENGTH(kseg1_data_mem);

  /* ABI records the linker would otherwise place as loadable data; no code reads them. */
  /DISCARD/ :
  {
    *(.MIPS.abiflags)
    *(.reginfo)
    *(.MIPS.options)
    *(.pdr)
    *(.got)
    *(.eh_frame)
    *(.eh_frame_hdr)
  }
}

ASSERT(_stack_top - _end >= _min_stack_size, "RAM: less than _min_stack_size left for the stack")
ASSERT(SIZEOF(.config_words) == 16, "the configuration words must fill 0xBFC02FF0-0xBFC02FFF")
