@ Cartridge header and start-up: stacks, IME off, initialised data copied to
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

    @ Initialised data (and the code that runs from internal work RAM).
    ldr     r0, =__data_start
    ldr     r1, =__data_load
    ldr     r2, =__data_end
1:  cmp     r0, r2
    ldrlo   r3, [r1], #4
    strlo   r3, [r0], #4
    blo     1b

    @ External work RAM, 256 KiB.
    ldr     r0, =0x02000000
    add     r1, r0, #0x40000
    ldr     r2, =clear_words
    mov     lr, pc
    bx      r2

    @ .bss
    ldr     r0, =__bss_start
    ldr     r1, =__bss_end
    ldr     r2, =clear_words
    mov     lr, pc
    bx      r2

    @ Static initialisers.
    ldr     r4, =__init_array_start
    ldr     r5, =__init_array_end
2:  cmp     r4, r5
    bhs     3f
    ldr     r0, [r4], #4
    mov     lr, pc
    bx      r0
    b       2b

3:  mov     r0, #0
    mov     r1, #0
    ldr     r2, =main
    mov     lr, pc
    bx      r2
4:  b       4b                      @ main never returns

    .pool

@ Clears [r0, r1) a word at a time; both ends word aligned.
    .section .iwram.clear_words, "ax", %progbits
    .arm
clear_words:
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bx      lr
