// IodineGBA under node for cartrun (see driver.js): it takes a boot ROM of
// exactly 16 KiB, runs a frame's worth of cycles (280,896) per call and
// hands out a new picture (RGB) only when one was drawn.
'use strict';

const Emulator = require('iodine-gba/IodineGBA/IodineGBA/GameBoyAdvanceEmulatorCore.js');

const cycles_per_frame = 280896;

// Each memory access clocks the core by its wait states; cartrun's reads
// between frames must not, or what it reads would move the image's timing.
// They go through a wait object that clocks nothing (the emulator's own,
// with the clocking calls made empty), swapped in for the read alone.
const clocked = ['singleClock', 'WRAMAccess', 'VRAMAccess', 'OAMAccess', 'SRAMAccess', 'ROMAccess'];
function unclocked_reader(memory) {
    const wait = memory.wait, quiet = Object.create(wait);
    for (const name of clocked) quiet[name] = () => {};
    return address => {
        memory.wait = quiet;
        try {
            return memory.memoryRead8(address);
        } finally {
            memory.wait = wait;
        }
    };
}

require('./driver.js')({
    version: () => require('iodine-gba/package.json').version,
    start(rom, boot) {
        const gba = new Emulator();
        const rgb = Buffer.alloc(240 * 160 * 3);
        gba.attachGraphicsFrameHandler(frame => rgb.set(frame));
        gba.attachBIOS(boot);
        gba.attachROM(rom);
        gba.initializeCore();
        const io = gba.IOCore;
        return {
            frame: () => io.enter(cycles_per_frame),
            read8: unclocked_reader(io.memory),
            screen: () => rgb,
        };
    },
});
