/* Test programs are one flat image: code, then read-only and writable data. */
OUTPUT_ARCH(sh)
ENTRY(_start)
SECTIONS
{
  .text : { *(.text.start) *(.text*) }
  .rodata : { *(.rodata*) }
  .data : { *(.data*) }
  .bss : { *(.bss*) *(COMMON) }
  /DISCARD/ : { *(.stack) *(.comment) *(.note*) }
}
