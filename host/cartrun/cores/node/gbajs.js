// gbajs under node for cartrun (see driver.js): it starts from the boot
// ROM file at address 0, runs to each vertical blank and draws into an
// in-memory canvas (RGBA).
'use strict';

const GameBoyAdvance = require('gbajs');

require('./driver.js')({
    version: () => require('gbajs/package.json').version,
    start(rom, boot) {
        const gba = new GameBoyAdvance();
        gba.setLogger((level, message) => process.stderr.write('gbajs: ' + String(message) + '\n'));
        gba.setCanvasMemory();
        gba.setBios(boot.buffer);
        if (!gba.setRom(rom.buffer)) throw new Error('gbajs refused the image');
        const rgb = Buffer.alloc(240 * 160 * 3);
        return {
            frame: () => gba.advanceFrame(),
            read8: address => gba.mmu.loadU8(address),
            screen() {
                const rgba = gba.context.pixelData.data;
                for (let i = 0, o = 0; o < rgb.length; i += 4, o += 3) {
                    rgb[o] = rgba[i];
                    rgb[o + 1] = rgba[i + 1];
                    rgb[o + 2] = rgba[i + 2];
                }
                return rgb;
            },
        };
    },
    // Its checks throw "Assertion failed: WHAT".
    message: text => text.replace(/^Assertion failed: /, ''),
});
