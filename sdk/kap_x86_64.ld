/* Merges a package's objects into the one section per kind that the loader maps ("ld -r"). */
SECTIONS
{
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.*) *(COMMON) }
    .preinit_array : { KEEP(*(.preinit_array)) }
    .init_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*))) KEEP(*(.init_array)) }
    .fini_array : { KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*))) KEEP(*(.fini_array)) }
    /DISCARD/ : { *(.eh_frame) *(.note.GNU-stack) *(.note.gnu.property) *(.comment) }
}
