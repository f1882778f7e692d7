@ Exact instruction sequences for the simulator core tests: handler trampolines that hand LR
@ and SP to the logging code, floating-point context across a handler, IT blocks around
@ peripheral accesses, the process stack, and a few instructions that must fault.
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

    .macro FUNC name
    .global \name
    .type \name, %function
    .thumb_func
\name:
    .endm

    .macro ENDFUNC name
    .size \name, . - \name
    .endm

    .equ NVIC_ISPR0, 0xE000E200

@ ---- handlers of lines 0-3, 5, 6, 8, 10, 11: irq_common(line, EXC_RETURN, SP) ---------------
    .text
    .macro TRAMPOLINE line
FUNC Line\line\()_Handler
    movs r0, #\line
    mov r1, lr
    mov r2, sp
    b irq_common            @ returns through LR, still the EXC_RETURN value
ENDFUNC Line\line\()_Handler
    .endm

    TRAMPOLINE 0
    TRAMPOLINE 1
    TRAMPOLINE 2
    TRAMPOLINE 3
    TRAMPOLINE 5
    TRAMPOLINE 6
    TRAMPOLINE 8
    TRAMPOLINE 10
    TRAMPOLINE 11

@ ---- floating point across an exception ---------------------------------------------------
@ fp_frame(out, mask): fills s0-s15 and FPSCR, pends `mask` (line 4), then stores s0-s15 and
@ FPSCR to out[0..16] and the SP it had when it pended to fp_thread_sp.
    .bss
    .balign 4
    .global fp_thread_sp, fp_handler_lr, fp_handler_sp, fp_handler_product
fp_thread_sp:       .space 4
fp_handler_lr:      .space 4
fp_handler_sp:      .space 4
fp_handler_product: .space 4

    .text
FUNC fp_frame
    push {r4, lr}
    movw r2, #0x1000
    movt r2, #0x4100
    vmov s0, r2
    adds r2, #1
    vmov s1, r2
    adds r2, #1
    vmov s2, r2
    adds r2, #1
    vmov s3, r2
    adds r2, #1
    vmov s4, r2
    adds r2, #1
    vmov s5, r2
    adds r2, #1
    vmov s6, r2
    adds r2, #1
    vmov s7, r2
    adds r2, #1
    vmov s8, r2
    adds r2, #1
    vmov s9, r2
    adds r2, #1
    vmov s10, r2
    adds r2, #1
    vmov s11, r2
    adds r2, #1
    vmov s12, r2
    adds r2, #1
    vmov s13, r2
    adds r2, #1
    vmov s14, r2
    adds r2, #1
    vmov s15, r2
    movw r3, #0
    movt r3, #0x00C0        @ FPSCR rounding mode: towards zero
    vmsr fpscr, r3
    ldr r3, =fp_thread_sp
    mov r2, sp
    str r2, [r3]
    ldr r3, =NVIC_ISPR0
    str r1, [r3]
    dsb
    isb                     @ the handler runs here and clobbers s0-s15 and FPSCR
    vstmia r0!, {s0-s15}
    vmrs r2, fpscr
    str r2, [r0]
    pop {r4, pc}
ENDFUNC fp_frame

FUNC Line4_Handler
    ldr r3, =fp_handler_lr
    str lr, [r3]
    ldr r3, =fp_handler_sp
    mov r2, sp
    str r2, [r3]
    vmov.f32 s0, #1.5
    vmov.f32 s1, #2.0
    vmul.f32 s2, s0, s1
    ldr r3, =fp_handler_product
    vstr s2, [r3]
    movs r2, #0
    vmov s3, r2
    vmov s4, r2
    vmov s5, r2
    vmov s6, r2
    vmov s7, r2
    vmov s8, r2
    vmov s9, r2
    vmov s10, r2
    vmov s11, r2
    vmov s12, r2
    vmov s13, r2
    vmov s14, r2
    vmov s15, r2
    vmsr fpscr, r2
    bx lr
ENDFUNC Line4_Handler

@ ---- process stack -------------------------------------------------------------------------
@ psp_scenario(stack_top, mask): thread code switches to the process stack at `stack_top`,
@ pends `mask`, and returns the process stack pointer it finds after the handler (it must be
@ `stack_top` again) after switching back to the main stack.
FUNC psp_scenario
    push {r4, lr}
    msr psp, r0
    movs r2, #2
    msr control, r2         @ thread mode uses the process stack
    isb
    ldr r3, =NVIC_ISPR0
    str r1, [r3]
    dsb
    isb                     @ the handler runs here
    mrs r0, psp
    movs r2, #0
    msr control, r2
    isb
    pop {r4, pc}
ENDFUNC psp_scenario

@ ---- IT blocks around peripheral accesses --------------------------------------------------
@ it_mmio(base): conditional stores and loads to the registers of the test block at `base`.
@ Stores that must happen: DATA0 = 0x11, BYTE = 0x22, DATA2 = 0x33, DATA3 = 0x44; returns 0xAA.
FUNC it_mmio
    push {r4-r7, lr}
    movs r1, #0
    movs r2, #0x11
    movs r3, #0x22
    movs r4, #0
    movs r5, #0
    cmp r1, #0              @ eq
    ite eq
    streq r2, [r0, #0x00]   @ DATA0 = 0x11
    strne r3, [r0, #0x04]   @ skipped
    itte ne
    strne r3, [r0, #0x04]   @ skipped
    addne r4, #100          @ skipped
    ldreq r5, [r0, #0x00]   @ r5 = 0x11
    add r4, r5              @ r4 = 0x11
    cmp r4, #0x11           @ eq
    ittee eq
    strbeq r3, [r0, #0x10]  @ BYTE = 0x22
    ldrbeq r6, [r0, #0x10]  @ r6 = 0x22
    strne r2, [r0, #0x08]   @ skipped
    addne r4, #100          @ skipped
    add r4, r6              @ r4 = 0x33
    cmp r4, #0              @ ne
    itet ne
    strne r4, [r0, #0x08]   @ DATA2 = 0x33
    streq r2, [r0, #0x0C]   @ skipped
    ldrne r7, [r0, #0x08]   @ r7 = 0x33
    add r4, r7              @ r4 = 0x66
    movs r2, #0x44
    cmp r4, #0x66           @ eq
    itttt eq
    streq r2, [r0, #0x0C]   @ DATA3 = 0x44
    ldreq r6, [r0, #0x0C]   @ r6 = 0x44
    addeq r4, r6            @ r4 = 0xAA
    strheq r2, [r0, #0x12]  @ HALF = 0x44
    itt ne
    strne r2, [r0, #0x00]   @ skipped
    addne r4, #1            @ skipped
    mov r0, r4
    pop {r4-r7, pc}
ENDFUNC it_mmio

@ it_split(base, line): an IT block that straddles a 1 KiB boundary, where the translated block
@ ends. Its first store pulses interrupt line `line` through the test block's PULSE register,
@ so the interrupt is taken inside the IT block and execution must resume there. Returns 11.
    .section .text.it_split, "ax", %progbits
    .p2align 10
FUNC it_split
    push {r4, lr}
    movs r4, #0
    b 1f
    .org 0x3F8
1:  cmp r4, #0              @ 0x3F8: eq
    ittte eq                @ 0x3FA
    streq r1, [r0, #0x14]   @ 0x3FC: PULSE = line
    addeq r4, #1            @ 0x3FE
    addeq r4, #2            @ 0x400: a new block, and the interrupt is taken here
    addne r4, #4            @ 0x402: skipped
    adds r4, #8
    mov r0, r4
    pop {r4, pc}
ENDFUNC it_split

@ ---- memory ---------------------------------------------------------------------------------
    .text
@ copy_calib(out): the 64-bit factory calibration word, read as one doubleword.
FUNC copy_calib
    ldr r3, =0x00800080
    ldrd r1, r2, [r3]
    strd r1, r2, [r0]
    bx lr
ENDFUNC copy_calib

@ systick_val_delta(): SysTick VAL before and after 200 loop iterations of 3 instructions
@ (a block each), first minus second.
FUNC systick_val_delta
    ldr r3, =0xE000E018
    movs r2, #200
    ldr r0, [r3]
1:  nop
    subs r2, #1
    bne 1b
    ldr r1, [r3]
    subs r0, r0, r1
    bx lr
ENDFUNC systick_val_delta

@ ---- faults -------------------------------------------------------------------------------
FUNC do_udf
    nop
    .short 0xDE00           @ UDF #0
    bx lr
ENDFUNC do_udf

FUNC do_bkpt
    nop
    bkpt 0x42
    bx lr
ENDFUNC do_bkpt

FUNC do_svc
    svc 0
    bx lr
ENDFUNC do_svc
