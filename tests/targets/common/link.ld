/* Memory of the simulated microcontroller as the core test programs use it: flash from 0 with
   the vector table first, RAM 0x20000000-0x2003FFFF with the stack at its top, and the user row
   of the NVM for configuration words. */
MEMORY
{
    FLASH (rx)   : ORIGIN = 0x00000000, LENGTH = 1024K
    USERROW (r)  : ORIGIN = 0x00804000, LENGTH = 512
    RAM (rwx)    : ORIGIN = 0x20000000, LENGTH = 256K
}

ENTRY(Reset_Handler)
__stack_top = 0x2003FFF0;

SECTIONS
{
    .vectors : { KEEP(*(.vectors)) } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx : { *(.ARM.exidx .ARM.exidx.*) } > FLASH

    .data :
    {
        . = ALIGN(4);
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* One output section per configuration word, named after its address. */
    __config_00804000 0x00804000 : { KEEP(*(__config_00804000)) } > USERROW
    __config_00804004 0x00804004 : { KEEP(*(__config_00804004)) } > USERROW
    __config_00804008 0x00804008 : { KEEP(*(__config_00804008)) } > USERROW
}
