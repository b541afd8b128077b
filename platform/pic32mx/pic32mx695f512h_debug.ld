/* In-circuit-debugger link of the rover firmware for the PIC32MX695F512H: as production, less
   what the debugger owns: the debug exception vector (8 bytes at 0xBFC00480), the debug
   executive (0xBFC02000-0xBFC02FEF, no region covers it) and the first 0x200 bytes of RAM.
   DEVCFG0.DEBUG = 10 comes with this link (configuration_words.cpp, ROVER_DEBUG_LINK). */
MEMORY
{
  kseg1_boot_mem     (rx) : ORIGIN = 0xBFC00000, LENGTH = 0x480   /* reset code, bootstrap exception */
  kseg0_boot_mem     (rx) : ORIGIN = 0x9FC00490, LENGTH = 0x970   /* start-up code, software reset */
  exception_mem      (rx) : ORIGIN = 0x9FC01000, LENGTH = 0x1000  /* EBase: exception and interrupt vectors */
  config_mem         (r)  : ORIGIN = 0xBFC02FF0, LENGTH = 0x10    /* DEVCFG3..DEVCFG0 */
  kseg0_program_mem  (rx) : ORIGIN = 0x9D000000, LENGTH = 0x80000 /* program flash, as the core runs it */
  program_flash_phys (rx) : ORIGIN = 0x1D000000, LENGTH = 0x80000 /* program flash, as it is programmed */
  kseg1_data_mem     (rw) : ORIGIN = 0xA0000200, LENGTH = 0x1FE00 /* RAM above the debugger's 0x200 bytes */
}

/* What the debugger owns, named for the map file. */
_debug_exception_vector = 0xBFC00480;
_debug_exception_vector_end = 0xBFC00488;
_debug_executive_start = 0xBFC02000;
_debug_executive_end = 0xBFC02FF0;
_debug_data_start = 0xA0000000;
_debug_data_end = 0xA0000200;

INCLUDE pic32mx695f512h_sections.ld
