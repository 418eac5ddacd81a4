/* Boot ROM stand-in: 16 KiB at address 0, the code first, zeros after it. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(vectors)

MEMORY {
    boot (rx) : ORIGIN = 0x00000000, LENGTH = 16K
}

SECTIONS {
    .text : {
        KEEP(*(.vectors))
        *(.text .text.*)
        __code_end = .;
        . = MAX(., 16K);    /* zero-padded to the full size */
    } > boot

    ASSERT(SIZEOF(.text) == 16K, "boot ROM: the code no longer fits in 16 KiB")
}
