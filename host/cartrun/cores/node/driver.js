// Runs one JavaScript emulator headlessly, a frame at a time, and prints
// what cartrun reads from it (text, one item a line):
//
//   version V                      first (and alone, for --version); again once
//                                  started, from an emulator that says its own
//   frame N                        after frame 1, 2, 4, ... and every 256th
//   stopped MESSAGE                the emulator threw; exit status 2
//   frames N                       frames run
//   settled N | settled -          first frame of the unchanged stretch
//   memory ADDRESS HEX             each region asked for, byte by byte
//   screen HEX                     240 x 160 pixels, 3 bytes (R, G, B) each
//   save HEX | save -              save RAM's bytes, or none, where the emulator keeps them
//   log HEX                        each debug-print line, where it has a log
//   logged N                       after them: how many lines it printed
//   end
//
// usage: node CORE.js --version
//        node CORE.js IMAGE BOOT FRAMES QUIET [ADDRESS:SIZE ...]
//
// BOOT is "-" for an emulator that needs no boot ROM file. A run settles
// once the screen shows something (two colours or more) and neither the
// screen, nor any region below the I/O registers, nor save RAM has changed
// for QUIET frames.
'use strict';

const fs = require('fs');

const io_registers = 0x04000000;
const kept_log_lines = 256;  // more than any report has: the rest are counted

function say(line) {
    process.stdout.write(line + '\n');
}

function one_line(text) {
    return String(text).replace(/[\r\n]+/g, ' ').slice(0, 300);
}

function message(error) {
    return String(error && error.message !== undefined ? error.message : error);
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

// Follows a run frame by frame: after() once a frame has run, true when the
// run is over (settled, or `frames` frames run).
function watch(machine, frames, quiet, regions) {
    const watched = regions.filter(([address]) => address < io_registers);
    const w = {run: 0, settled: 0};
    let same = 0, last = null;
    w.after = () => {
        ++w.run;
        if (told(w.run)) say('frame ' + w.run);
        const screen = machine.screen();
        const save = machine.save ? machine.save() : null;
        const now = Buffer.concat([screen, ...watched.map(r => read(machine, r)), save ? Buffer.from(save) : Buffer.alloc(0)]);
        if (last && now.equals(last)) ++same;
        else same = 1;
        last = now;
        if (same >= quiet && !blank(screen)) w.settled = w.run - same + 1;
        return w.run >= frames || w.settled !== 0;
    };
    return w;
}

function report(machine, w, regions, stopped) {
    if (stopped !== null) say('stopped ' + one_line(stopped));
    say('frames ' + w.run);
    say('settled ' + (w.settled ? w.settled : '-'));
    for (const r of regions) say('memory ' + r[0].toString(16).padStart(8, '0') + ' ' + read(machine, r).toString('hex'));
    say('screen ' + Buffer.from(machine.screen()).toString('hex'));
    if (machine.save) {
        const save = machine.save();
        say('save ' + (save ? Buffer.from(save).toString('hex') : '-'));
    }
    if (machine.log) {
        const {lines, count} = machine.log();
        for (const line of lines.slice(0, kept_log_lines)) say('log ' + Buffer.from(line, 'utf8').toString('hex'));
        say('logged ' + count);
    }
    say('end');
}

// `core`: {version() -> V (or a promise of it), start(rom, boot) -> machine
// (or a promise of one; boot is null for "-"), and optionally message(text)
// to tidy what the emulator threw}.
//
// A machine has read8(address) and screen() (RGB bytes, 240 x 160), and
// optionally version (what the emulator says it is), save() (save RAM's bytes, or null) and log() ({lines, count}:
// the debug print's first kept_log_lines lines, and how many it printed).
// It runs one of two ways: frame() runs one frame when called; or
// run(after, end) lets the emulator run, calls after() at the end of each
// frame while the emulator waits, until after() returns true, then end() —
// or end(message) when the emulator fails.
//
// Resolves to the exit status; the process exits with it, threads and all,
// once what it printed is out.
async function main(core) {
    const args = process.argv.slice(2);
    if (args.length === 1 && args[0] === '--version') {
        say('version ' + await core.version());
        return 0;
    }
    if (args.length < 4) {
        process.stderr.write('usage: node CORE.js IMAGE BOOT FRAMES QUIET [ADDRESS:SIZE ...]\n');
        return 3;
    }
    say('version ' + await core.version());
    const frames = parseInt(args[2], 10), quiet = parseInt(args[3], 10);
    const regions = args.slice(4).map(region);
    const rom = new Uint8Array(fs.readFileSync(args[0]));
    const boot = args[1] === '-' ? null : new Uint8Array(fs.readFileSync(args[1]));
    const machine = await core.start(rom, boot);
    if (machine.version) say('version ' + machine.version);
    const w = watch(machine, frames, quiet, regions);
    const tidy = text => (core.message ? core.message(text) : text);
    const finish = stopped => {
        report(machine, w, regions, stopped);
        return stopped === null ? 0 : 2;
    };

    if (machine.run) {
        // The report is of the frame whose callback ends the run; the
        // emulator goes on until the process exits.
        return new Promise(resolve => {
            let ended = false;
            machine.run(w.after, failure => {
                if (ended) return;
                ended = true;
                resolve(finish(failure === undefined ? null : tidy(failure)));
            });
        });
    }
    for (;;) {
        try {
            machine.frame();
        } catch (error) {
            return finish(tidy(message(error)));
        }
        if (w.after()) return finish(null);
    }
}

// What cannot even start ends the process with one line on stderr.
function exit(status) {
    process.stdout.write('', () => process.exit(status));
}

module.exports = core =>
    main(core).then(exit, error => {
        process.stderr.write(one_line(message(error)) + '\n');
        exit(1);
    });
module.exports.message = message;
module.exports.kept_log_lines = kept_log_lines;
