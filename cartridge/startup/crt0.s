@ Cartridge header and start-up: IME off, stacks, initialised data copied to
@ internal work RAM, external work RAM and .bss cleared, static
@ initialisers run, then main(0, 0) in system mode.

    .syntax unified
    .arm
    .section .crt0, "ax", %progbits
    .global _start
_start:
    b       start                   @ 0x00: entry branch
    .fill   156, 1, 0               @ 0x04: logo area, empty
    .fill   12, 1, 0                @ 0xA0: title
    .fill   4, 1, 0                 @ 0xAC: game code
    .fill   2, 1, 0                 @ 0xB0: maker code
    .byte   0x96                    @ 0xB2: fixed value
    .byte   0                       @ 0xB3: main unit code
    .byte   0                       @ 0xB4: device type
    .fill   7, 1, 0                 @ 0xB5: reserved
    .byte   0                       @ 0xBC: software version
    .byte   (-(0x96) - 0x19) & 0xFF @ 0xBD: complement check over 0xA0..0xBC
    .fill   2, 1, 0                 @ 0xBE: reserved

start:
    mov     r0, #0x04000000
    mov     r1, #0
    str     r1, [r0, #0x208]        @ IME = 0

    msr     cpsr_c, #0xD2           @ IRQ mode, interrupts masked
    ldr     sp, =0x03007FA0
    msr     cpsr_c, #0x1F           @ system mode, I and F clear
    ldr     sp, =0x03007F00
    add     r0, pc, #1              @ on in Thumb state: half the fetches from ROM
    bx      r0

    .thumb
    @ Initialised data and the code that runs from internal work RAM,
    @ 16 bytes at a time (the linker script pads .data to 16).
    ldr     r0, =__data_start
    ldr     r1, =__data_load
    ldr     r2, =__data_end
1:  ldmia   r1!, {r3-r6}
    stmia   r0!, {r3-r6}
    cmp     r0, r2
    blo     1b

    ldr     r0, =clear_ewram
    bl      call_r0

    @ .bss, a word at a time.
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    movs    r2, #0
    b       3f
2:  stmia   r0!, {r2}
3:  cmp     r0, r1
    blo     2b

    @ Static initialisers.
    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
    b       5f
4:  ldmia   r4!, {r0}
    bl      call_r0
5:  cmp     r4, r5
    blo     4b

    movs    r0, #0
    movs    r1, #0
    ldr     r3, =main
    bl      call_r3
6:  b       6b                      @ main never returns

@ bl here calls the routine in the register in its own state (ARMv4T has no blx).
call_r0:
    bx      r0
call_r3:
    bx      r3

    .align  2
    .pool

@ Clears the 256 KiB of external work RAM with 48-byte bursts from internal
@ work RAM, where fetches cost no wait states.
    .section .iwram.clear_ewram, "ax", %progbits
    .arm
clear_ewram:
    str     lr, [sp, #-4]!
    mov     r0, #0x02000000
    add     lr, r0, #0x40000
    mov     r1, #0
    mov     r2, #0
    mov     r3, #0
    mov     r4, #0
    mov     r5, #0
    mov     r6, #0
    mov     r7, #0
    mov     r8, #0
    mov     r9, #0
    mov     r10, #0
    mov     r11, #0
    mov     r12, #0
    @ 256 KiB = 64 + 1365 * 192 bytes.
    stmia   r0!, {r1-r4}
    stmia   r0!, {r1-r12}
1:  stmia   r0!, {r1-r12}
    stmia   r0!, {r1-r12}
    stmia   r0!, {r1-r12}
    stmia   r0!, {r1-r12}
    cmp     r0, lr
    blo     1b
    ldr     lr, [sp], #4
    bx      lr
