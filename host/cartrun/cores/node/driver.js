// Runs one JavaScript emulator headlessly, a frame at a time, and prints
// what cartrun reads from it (text, one item a line):
//
//   version V                      first (and alone, for --version)
//   frame N                        after frame 1, 2, 4, ... and every 256th
//   stopped MESSAGE                the emulator threw; exit status 2
//   frames N                       frames run
//   settled N | settled -          first frame of the unchanged stretch
//   memory ADDRESS HEX             each region asked for, byte by byte
//   screen HEX                     240 x 160 pixels, 3 bytes (R, G, B) each
//   end
//
// usage: node CORE.js --version
//        node CORE.js IMAGE BOOT FRAMES QUIET [ADDRESS:SIZE ...]
//
// A run settles once the screen shows something (two colours or more) and
// neither the screen nor any region below the I/O registers has changed for
// QUIET frames.
'use strict';

const fs = require('fs');

const io_registers = 0x04000000;

function say(line) {
    process.stdout.write(line + '\n');
}

function one_line(text) {
    return String(text).replace(/[\r\n]+/g, ' ').slice(0, 300);
}

// "02000010:b0" as [address, size].
function region(text) {
    const m = /^([0-9a-fA-F]{1,8}):([0-9a-fA-F]{1,4})$/.exec(text);
    if (!m) throw new Error('bad region ' + text);
    return [parseInt(m[1], 16), parseInt(m[2], 16)];
}

function read(machine, [address, size]) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; ++i) bytes[i] = machine.read8(address + i) & 0xFF;
    return bytes;
}

// Whether frame `n` is told as it ends: often at first, then rarely, so
// that a long run prints little of its own.
function told(n) {
    return (n & (n - 1)) === 0 || n % 256 === 0;
}

function blank(screen) {
    for (let i = 3; i < screen.length; i += 3)
        if (screen[i] !== screen[0] || screen[i + 1] !== screen[1] || screen[i + 2] !== screen[2]) return false;
    return true;
}

// `core`: {version, start(rom, boot) -> machine, and optionally message(text)
// to tidy what the emulator threw}; a machine has frame(), read8(address)
// and screen() (RGB bytes, 240 x 160).
function main(core) {
    const args = process.argv.slice(2);
    if (args.length === 1 && args[0] === '--version') {
        say('version ' + core.version);
        return;
    }
    if (args.length < 4) {
        process.stderr.write('usage: node CORE.js IMAGE BOOT FRAMES QUIET [ADDRESS:SIZE ...]\n');
        process.exitCode = 3;
        return;
    }
    say('version ' + core.version);
    const frames = parseInt(args[2], 10), quiet = parseInt(args[3], 10);
    const regions = args.slice(4).map(region);
    const watched = regions.filter(([address]) => address < io_registers);
    const machine = core.start(new Uint8Array(fs.readFileSync(args[0])), new Uint8Array(fs.readFileSync(args[1])));

    let run = 0, same = 0, settled = 0, last = null, stopped = null;
    while (run < frames && !settled) {
        try {
            machine.frame();
        } catch (error) {
            const text = String(error && error.message !== undefined ? error.message : error);
            stopped = core.message ? core.message(text) : text;
            break;
        }
        ++run;
        if (told(run)) say('frame ' + run);
        const screen = machine.screen();
        const now = Buffer.concat([screen, ...watched.map(r => read(machine, r))]);
        if (last && now.equals(last)) ++same;
        else same = 1;
        last = now;
        if (same >= quiet && !blank(screen)) settled = run - same + 1;
    }
    if (stopped !== null) say('stopped ' + one_line(stopped));
    say('frames ' + run);
    say('settled ' + (settled ? settled : '-'));
    for (const r of regions) say('memory ' + r[0].toString(16).padStart(8, '0') + ' ' + read(machine, r).toString('hex'));
    say('screen ' + Buffer.from(machine.screen()).toString('hex'));
    say('end');
    if (stopped !== null) process.exitCode = 2;
}

module.exports = main;
