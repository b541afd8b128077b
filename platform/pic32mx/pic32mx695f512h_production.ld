/* Production link of the rover firmware for the PIC32MX695F512H: the boot flash below the
   configuration words, all 512 KB of program flash and all 128 KB of RAM. The debug-executive
   area of boot flash (0xBFC02000-0xBFC02FEF) stays empty here too: no region covers it. */
MEMORY
{
  kseg1_boot_mem     (rx) : ORIGIN = 0xBFC00000, LENGTH = 0x490   /* reset code, bootstrap exception */
  kseg0_boot_mem     (rx) : ORIGIN = 0x9FC00490, LENGTH = 0x970   /* start-up code, software reset */
  exception_mem      (rx) : ORIGIN = 0x9FC01000, LENGTH = 0x1000  /* EBase: exception and interrupt vectors */
  config_mem         (r)  : ORIGIN = 0xBFC02FF0, LENGTH = 0x10    /* DEVCFG3..DEVCFG0 */
  kseg0_program_mem  (rx) : ORIGIN = 0x9D000000, LENGTH = 0x80000 /* program flash, as the core runs it */
  program_flash_phys (rx) : ORIGIN = 0x1D000000, LENGTH = 0x80000 /* program flash, as it is programmed */
  kseg1_data_mem     (rw) : ORIGIN = 0xA0000000, LENGTH = 0x20000 /* RAM */
}

INCLUDE pic32mx695f512h_sections.ld
