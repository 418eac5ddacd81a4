@ Boot ROM stand-in for emulators that insist on a boot ROM file. Its reset
@ leaves what a cartridge finds after the console's own boot: palette, video
@ and object memory and all of internal work RAM zero, the IRQ, supervisor
@ and system stacks at 0x03007FA0, 0x03007FE0 and 0x03007F00, r0-r12 and the
@ link registers zero, IME off, POSTFLG 1, the affine parameters of
@ backgrounds 2 and 3 at identity, then system mode with I and F clear in
@ CPSR (IME, off, holds interrupts back) and a jump to the cartridge at
@ 0x08000000 in ARM state. External work RAM is left as it is, as on the
@ console.
@ An IRQ goes through the documented vector at 0x128 to the cartridge's
@ handler, whose address it reads at 0x03FFFFFC (a mirror of 0x03007FFC);
@ the handler returns to 0x138. SWI 2 (Halt), 4 (IntrWait) and 5
@ (VBlankIntrWait) do what their documentation says; any other SWI, the
@ undefined instruction and the aborts just return.
@ PSR writes use only the register form of MSR: some emulators ignore the
@ immediate form.

    .syntax unified
    .arm
    .section .vectors, "ax", %progbits
    .global vectors
@ Branches, not the handlers themselves: libmgba refuses a boot ROM file
@ unless its first seven vectors are short forward branches.
vectors:
    b       reset                   @ 0x00: reset
    b       skip                    @ 0x04: undefined instruction
    b       swi                     @ 0x08: software interrupt
    b       skip                    @ 0x0C: prefetch abort
    b       skip_data               @ 0x10: data abort
    b       skip                    @ 0x14: reserved, never taken
    b       irq                     @ 0x18: IRQ
    b       resume                  @ 0x1C: FIQ

@ On after the instruction that raised it (undefined, prefetch abort).
skip:
    movs    pc, lr
@ On after a data abort's instruction; back to an interrupted one (FIQ).
skip_data:
resume:
    subs    pc, lr, #4

@ Supervisor mode, I set. The number is the byte at lr - 2: the low byte of
@ a Thumb SWI, bits 16-23 of an ARM one. r0-r3 may change, nothing else.
swi:
    stmfd   sp!, {r11, r12, lr}
    mrs     r11, spsr
    stmfd   sp!, {r11}
    ldrb    r12, [lr, #-2]
    mov     r11, #0x04000000
    cmp     r12, #2
    beq     halt
    cmp     r12, #5
    moveq   r0, #1                  @ VBlankIntrWait: IntrWait(1, vertical blank)
    moveq   r1, #1
    cmpne   r12, #4
    beq     intr_wait
swi_done:
    ldmfd   sp!, {r11}
    msr     spsr_fc, r11
    ldmfd   sp!, {r11, r12, lr}
    movs    pc, lr

@ Halt: until (IE and IF) is not zero, whatever IME and the I bit say.
halt:
    mov     r12, #0
    strb    r12, [r11, #0x301]      @ HALTCNT
    b       swi_done

@ IntrWait: IME = 1, then halted until the cartridge's handler has set one
@ of the flags in r1 in the check flag at 0x03007FF8 (through its mirror,
@ 0x03FFFFF8). r0 nonzero: those flags are discarded first. The flags
@ waited for are cleared on return, with I set so that no handler comes
@ between. It halts with I clear, so a request is taken as soon as it wakes
@ the CPU; one taken between the last look at the flag and the halt waits
@ for the next.
intr_wait:
    mov     r12, #1
    strb    r12, [r11, #0x208]      @ IME
    cmp     r0, #0
    ldrhne  r12, [r11, #-8]
    bicne   r12, r12, r1
    strhne  r12, [r11, #-8]
    mov     r12, #0x13
    msr     cpsr_c, r12             @ I clear
1:  ldrh    r12, [r11, #-8]
    tst     r12, r1
    moveq   r12, #0
    strbeq  r12, [r11, #0x301]      @ HALTCNT: halted until a request is latched
    beq     1b
    mov     r12, #0x93
    msr     cpsr_c, r12             @ I set
    ldrh    r12, [r11, #-8]
    bic     r12, r12, r1
    strh    r12, [r11, #-8]
    b       swi_done

@ The documented IRQ vector, at its documented address.
    .org    0x128
irq:
    stmfd   sp!, {r0-r3, r12, lr}
    mov     r0, #0x04000000
    add     lr, pc, #0              @ 0x138: where the handler returns
    ldr     pc, [r0, #-4]           @ the handler at 0x03FFFFFC
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

reset:
    mov     r0, #0xD3
    msr     cpsr_fc, r0             @ supervisor mode, IRQ and FIQ masked
    mov     r0, #0x04000000
    mov     r1, #0
    add     r2, r0, #0x200
    strh    r1, [r2, #8]            @ IME = 0

    @ BG2 and BG3 affine parameters: PA = PD = 1.0 (0x0100), PB = PC = 0,
    @ reference point X = Y = 0.
    mov     r2, #0x100
    add     r3, r0, #0x20           @ BG2PA
    add     r12, r0, #0x30          @ BG3PA
    strh    r2, [r3, #0]
    strh    r1, [r3, #2]
    strh    r1, [r3, #4]
    strh    r2, [r3, #6]
    str     r1, [r3, #8]            @ BG2X
    str     r1, [r3, #12]           @ BG2Y
    strh    r2, [r12, #0]
    strh    r1, [r12, #2]
    strh    r1, [r12, #4]
    strh    r2, [r12, #6]
    str     r1, [r12, #8]           @ BG3X
    str     r1, [r12, #12]          @ BG3Y

    @ Each area in 128-byte steps of four 32-byte bursts.
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    adr     r12, areas
1:  ldmia   r12!, {r2, r3}          @ start, end
2:  stmia   r2!, {r4-r11}
    stmia   r2!, {r4-r11}
    stmia   r2!, {r4-r11}
    stmia   r2!, {r4-r11}
    cmp     r2, r3
    blo     2b
    adr     r3, areas_end
    cmp     r12, r3
    blo     1b

    mov     r1, #1
    strb    r1, [r0, #0x300]        @ POSTFLG = 1: the boot has run

    @ Stacks, link registers zero; IRQ and FIQ stay masked until the jump.
    mov     r0, #0xD2
    msr     cpsr_c, r0              @ IRQ mode
    ldr     sp, =0x03007FA0
    mov     lr, #0
    mov     r0, #0xD3
    msr     cpsr_c, r0              @ supervisor mode
    ldr     sp, =0x03007FE0
    mov     lr, #0
    mov     r0, #0xDF
    msr     cpsr_c, r0              @ system mode
    ldr     sp, =0x03007F00
    mov     lr, #0

    mov     r0, #0x1F
    msr     cpsr_fc, r0             @ system mode, flags clear, IRQ and FIQ unmasked
    mov     r0, #0                  @ r4-r11 are still zero from the clears
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r12, #0
    mov     pc, #0x08000000         @ the cartridge, in ARM state

    .align  2
@ Start and end of each area cleared, all multiples of 128 bytes.
areas:
    .word   0x05000000, 0x05000400  @ palette RAM
    .word   0x06000000, 0x06018000  @ video RAM
    .word   0x07000000, 0x07000400  @ object attribute memory
    .word   0x03000000, 0x03007E00  @ internal work RAM below the top 512 bytes
    .word   0x03007E00, 0x03008000  @ its top 512 bytes: stacks, interrupt vector and flags
areas_end:
    .pool
