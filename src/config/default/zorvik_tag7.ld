/* Memory layout of the ZORVIK-TAG7 images.
 *
 * Flash 1 MiB from address 0, the vector table first. RAM 0x20000000-0x2003FFFF: the variables
 * (.data, then .bss) from its start, the heap of _min_heap_size bytes directly behind them, then
 * the stack reserve of _min_stack_size bytes; the link fails when they do not fit below the
 * initial stack pointer. The stack starts at 0x2003FFF0 and grows down towards the variables.
 * The three user-row configuration words lie in sections of their own at 0x00804000/4/8.
 */

MEMORY
{
    rom (rx)      : ORIGIN = 0x00000000, LENGTH = 0x00100000
    ram (rwx)     : ORIGIN = 0x20000000, LENGTH = 0x00040000
    user_row (r)  : ORIGIN = 0x00804000, LENGTH = 0x00000200
}

ENTRY(Reset_Handler)

_stack = 0x2003FFF0;        /* initial stack pointer: top of RAM less 16 bytes */
_min_heap_size = 0x200;
_min_stack_size = 0x100;

SECTIONS
{
    .vectors ORIGIN(rom) :
    {
        __svectors = .;
        KEEP(*(.vectors))
        __evectors = .;
    } > rom

    .text :
    {
        . = ALIGN(4);
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > rom

    .rodata :
    {
        . = ALIGN(4);
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > rom

    .ARM.extab :
    {
        *(.ARM.extab* .gnu.linkonce.armextab.*)
    } > rom

    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > rom

    /* Static initialisers, walked by the runtime before main. */
    .preinit_array :
    {
        . = ALIGN(4);
        __preinit_array_start = .;
        KEEP(*(.preinit_array))
        __preinit_array_end = .;
    } > rom

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > rom

    .fini_array :
    {
        . = ALIGN(4);
        __fini_array_start = .;
        KEEP(*(SORT(.fini_array.*)))
        KEEP(*(.fini_array))
        __fini_array_end = .;
    } > rom

    /* Initialised variables at the start of RAM; their values follow the code in flash. */
    .data ORIGIN(ram) :
    {
        . = ALIGN(4);
        _sdata = .;
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        _edata = .;
    } > ram AT > rom
    _sidata = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        _sbss = .;
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > ram

    /* The heap; the runtime's break routine refuses any growth beyond it. */
    .heap (NOLOAD) :
    {
        . = ALIGN(8);
        __heap_start = .;
        . = . + _min_heap_size;
        __heap_end = .;
    } > ram

    /* Kept free for the stack, which itself starts at _stack. */
    .stack_reserve (NOLOAD) :
    {
        . = ALIGN(8);
        __stack_reserve_start = .;
        . = . + _min_stack_size;
        __stack_reserve_end = .;
    } > ram

    ASSERT(__stack_reserve_end <= _stack,
           "the variables, the heap and the stack reserve do not fit below the initial stack")

    /* User-row configuration words: not part of the flash image. */
    __config_00804000 0x00804000 : { KEEP(*(__config_00804000)) } > user_row
    __config_00804004 0x00804004 : { KEEP(*(__config_00804004)) } > user_row
    __config_00804008 0x00804008 : { KEEP(*(__config_00804008)) } > user_row

    /* Not part of the image. */
    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) }

    /* Debug information. */
    .comment 0 : { *(.comment) }
    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_aranges 0 : { *(.debug_aranges) }
    .debug_info 0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev 0 : { *(.debug_abbrev) }
    .debug_line 0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame 0 : { *(.debug_frame) }
    .debug_str 0 : { *(.debug_str) }
    .debug_loc 0 : { *(.debug_loc) }
    .debug_ranges 0 : { *(.debug_ranges) }
    .debug_macinfo 0 : { *(.debug_macinfo) }
    .debug_line_str 0 : { *(.debug_line_str) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_str_offsets 0 : { *(.debug_str_offsets) }
    .debug_addr 0 : { *(.debug_addr) }
}
