@ The dispatch image's ARM code, in internal work RAM: the IRQ handler the
@ boot ROM's vector calls, and the sequences whose instructions an entry is
@ counted against. Each sequence counts in r4, which the vector leaves
@ alone, so the handler reads how far it got when the request was taken.
@ PSR writes use only the register form of MSR.

    .syntax unified
    .arm
    .section .iwram.dispatch, "ax", %progbits

@ Called by the vector in IRQ mode with its return in lr: stores what it
@ sees in `entry` (timer 0's count first, for the latency rows), then
@ on_irq(&entry) acknowledges.
    .global irq_entry
    .type   irq_entry, %function
irq_entry:
    mov     r12, #0x04000000
    add     r12, r12, #0x100
    ldrh    r0, [r12]               @ TM0CNT_L, the first data access
    ldr     r1, =entry
    str     r0, [r1, #0]
    str     r4, [r1, #4]
    str     sp, [r1, #8]
    str     lr, [r1, #12]
    mrs     r0, cpsr
    str     r0, [r1, #16]
    mrs     r0, spsr
    str     r0, [r1, #20]
    add     r12, r12, #0x100
    ldrh    r0, [r12, #2]           @ IF
    str     r0, [r1, #24]
    ldr     r0, =0x03007FF8
    ldrh    r0, [r0]                @ the check flag
    str     r0, [r1, #28]
    stmfd   sp!, {r4, lr}
    mov     r0, r1
    ldr     r3, =on_irq
    mov     lr, pc
    bx      r3
    ldmfd   sp!, {r4, lr}
    bx      lr

@ Sixteen increments of r4 from 0 after the instruction that lets a pending
@ request through; then r4 reads 0x110 while the request may still come.
    .macro  count
    .rept   16
    add     r4, r4, #1
    .endr
    orr     r4, r4, #0x100
    mov     r2, #0x400
1:  subs    r2, r2, #1
    bne     1b
    .endm

@ void store_then_count(volatile uint16_t *at, uint32_t value)
    .global store_then_count
    .type   store_then_count, %function
store_then_count:
    stmfd   sp!, {r4, lr}
    mov     r4, #0
    strh    r1, [r0]
    count
    ldmfd   sp!, {r4, lr}
    bx      lr

@ void msr_then_count(volatile uint16_t *at, uint32_t value): the store with
@ I set in CPSR, then I cleared.
    .global msr_then_count
    .type   msr_then_count, %function
msr_then_count:
    stmfd   sp!, {r4, lr}
    mrs     r2, cpsr
    orr     r3, r2, #0x80
    msr     cpsr_c, r3
    strh    r1, [r0]
    mov     r4, #0
    msr     cpsr_c, r2
    count
    ldmfd   sp!, {r4, lr}
    bx      lr

@ uint32_t halt_then_count(): the Halt call with I set in CPSR, VCOUNT read
@ as it returns; then I cleared and the increments counted.
    .global halt_then_count
    .type   halt_then_count, %function
halt_then_count:
    stmfd   sp!, {r4, lr}
    mrs     r2, cpsr
    orr     r2, r2, #0x80
    msr     cpsr_c, r2
    swi     0x020000                @ Halt
    mov     r0, #0x04000000
    ldrh    r0, [r0, #6]            @ VCOUNT
    mrs     r2, cpsr
    bic     r2, r2, #0x80
    mov     r4, #0
    msr     cpsr_c, r2
    count
    ldmfd   sp!, {r4, lr}
    bx      lr

@ void wait_entry(volatile uint32_t *entries, uint32_t limit): until the
@ handler has run, or `limit` reads.
    .global wait_entry
    .type   wait_entry, %function
wait_entry:
1:  ldr     r2, [r0]
    cmp     r2, #0
    bxne    lr
    subs    r1, r1, #1
    bne     1b
    bx      lr

    .pool
