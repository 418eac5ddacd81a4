// mgba-wasm (npm @thenick775/mgba-wasm): mGBA's development code built for
// browsers with emscripten, under node for cartrun (see driver.js).
//
// The package wants a browser: an ES module, its threads on Web Workers, a
// canvas with WebGL2, folders in IndexedDB. Here its threads are
// worker_threads running this same file, the canvas answers every WebGL2
// call with nothing (the screenshot is made from the emulator's own video
// buffer), the folders are in memory and its main loop runs on setImmediate.
// It starts the cartridge without a boot ROM, as libmgba does.
//
// It has no call that reads memory: at the end of each frame (its frame
// callback, while the emulator waits) a raw savestate is taken, whose fixed
// layout holds every region read here. The save is the file it keeps, the
// debug print's lines come through its logger.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { pathToFileURL } = require('url');
const threads = require('worker_threads');

const dist = path.join(path.dirname(require.resolve('@thenick775/mgba-wasm/package.json')), 'dist');

// The package is an ES module in a .js file whose package.json does not say
// so: it is loaded from its text, told the address it has on disk.
function module_url() {
    const file = path.join(dist, 'mgba.js');
    const text = fs.readFileSync(file, 'utf8').split('import.meta.url').join(JSON.stringify(pathToFileURL(file).href));
    return 'data:text/javascript;base64,' + Buffer.from(text).toString('base64');
}

// One of its threads: a worker as a browser has one, named as its pool
// names them, its messages in order even before it listens.
function thread() {
    globalThis.self = globalThis;
    globalThis.name = 'em-pthread';
    globalThis.WorkerGlobalScope = class WorkerGlobalScope {};
    console.log = console.error;
    let handler = null;
    const waiting = [];
    const deliver = () => {
        while (handler && waiting.length) handler({data: waiting.shift()});
    };
    Object.defineProperty(globalThis, 'onmessage', {
        get: () => handler,
        set(f) {
            handler = f;
            setImmediate(deliver);  // once the module has finished setting up
        },
    });
    threads.parentPort.on('message', data => {
        waiting.push(data);
        if (handler) deliver();
    });
    globalThis.postMessage = (data, transfer) => threads.parentPort.postMessage(data, transfer);
    import(module_url());
}

if (!threads.isMainThread) {
    thread();
    return;
}

const driver = require('./driver.js');

// Until the run starts, a failure ends the process with its message.
let failing = error => {
    process.stderr.write(String(driver.message(error)).slice(0, 300) + '\n');
    process.exit(1);
};
process.on('uncaughtException', error => failing(error));
process.on('unhandledRejection', error => failing(error));

// Its pool loads five threads before the emulator starts, which then uses
// one: a thread is made when it is first given work (any message but the
// pool's "load", cmd 1, which it is given first), and the pool is told at
// once that it has loaded (cmd 3), as it waits for all of them.
class BrowserWorker {
    constructor() {
        this.thread = null;
        this.load = null;
    }
    postMessage(data, transfer) {
        if (!this.thread && data && data.cmd === 1) {
            this.load = [data, transfer];
            setImmediate(() => this.onmessage && this.onmessage({data: {cmd: 3}}));
            return;
        }
        if (!this.thread) {
            this.thread = new threads.Worker(__filename);
            this.thread.on('message', message => this.onmessage && this.onmessage({data: message}));
            this.thread.on('error', error => failing(error));
            if (this.load) this.thread.postMessage(...this.load);
        }
        this.thread.postMessage(data, transfer);
    }
    terminate() {
        if (this.thread) this.thread.terminate();
    }
}

// A canvas whose WebGL2 context does nothing: shaders compile, programs
// link with no uniforms or attributes, framebuffers are complete.
function canvas() {
    const canvas = {width: 240, height: 160, style: {}, addEventListener() {}, removeEventListener() {}};
    canvas.getBoundingClientRect = () => ({left: 0, top: 0, width: 240, height: 160});
    const link_status = 0x8B82, framebuffer_complete = 0x8CD5;
    const answers = {
        canvas,
        getParameter: () => 0,
        getSupportedExtensions: () => [],
        getExtension: () => null,
        getContextAttributes: () => ({}),
        getShaderParameter: () => true,
        getProgramParameter: (program, name) => (name === link_status ? true : 0),
        getActiveUniform: () => null,
        getActiveAttrib: () => null,
        getShaderInfoLog: () => '',
        getProgramInfoLog: () => '',
        checkFramebufferStatus: () => framebuffer_complete,
        getError: () => 0,
        isContextLost: () => false,
    };
    const gl = new Proxy(answers, {
        get: (target, key) => (key in target ? target[key] : typeof key === 'string' ? () => ({}) : undefined),
    });
    canvas.getContext = type => (type === 'webgl2' ? gl : null);
    return canvas;
}

let instance = null;

function emulator() {
    if (instance) return instance;
    globalThis.Worker = BrowserWorker;
    globalThis.WebGLRenderingContext = class WebGLRenderingContext {};
    globalThis.screen = {width: 240, height: 160};
    globalThis.document = {addEventListener() {}, removeEventListener() {}, querySelector: () => null};
    globalThis.scheduler = {postTask: task => setImmediate(task)};
    console.log = console.error;  // what it prints stays out of the report
    instance = import(module_url()).then(module =>
        module.default({
            canvas: canvas(),
            instantiateWasm(imports, done) {
                WebAssembly.instantiate(fs.readFileSync(path.join(dist, 'mgba.wasm')), imports)
                    .then(result => done(result.instance, result.module), failing);
                return {};
            },
        }));
    return instance;
}

// The raw savestate's layout: its size, the word that starts it (the low
// byte is the layout's version), the image's CRC-32 at 8, and where each
// region of memory is in it.
const state_size = 0x61000;
const state_regions = [  // [address, size, offset]
    [0x02000000, 0x40000, 0x21000],  // external work RAM
    [0x03000000, 0x8000, 0x19000],   // internal work RAM
    [0x04000000, 0x400, 0x400],      // I/O registers
    [0x05000000, 0x400, 0x800],      // palette
    [0x06000000, 0x18000, 0x1000],   // video memory
    [0x07000000, 0x400, 0xC00],      // object attributes
];

function crc32(bytes) {
    let crc = 0xFFFFFFFF;
    for (const byte of bytes) {
        crc ^= byte;
        for (let k = 0; k < 8; ++k) crc = crc & 1 ? (crc >>> 1) ^ 0xEDB88320 : crc >>> 1;
    }
    return (crc ^ 0xFFFFFFFF) >>> 0;
}

function hex8(value) {
    return value.toString(16).padStart(8, '0');
}

// The pixels of its screenshot: 240 x 160, 8 bits a channel, RGB or RGBA,
// not interlaced.
function decode_png(png) {
    let width = 0, height = 0, channels = 0;
    const data = [];
    for (let at = 8; at + 12 <= png.length;) {
        const length = png.readUInt32BE(at), type = png.toString('latin1', at + 4, at + 8);
        const body = png.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0)
                throw new Error('its screenshot is not an 8-bit RGB picture');
            channels = body[9] === 2 ? 3 : 4;
        } else if (type === 'IDAT') {
            data.push(body);
        }
        at += 12 + length;
    }
    if (width !== 240 || height !== 160) throw new Error('its screenshot is ' + width + ' x ' + height);
    const stride = width * channels;
    const raw = zlib.inflateSync(Buffer.concat(data));
    if (raw.length !== height * (stride + 1)) throw new Error('its screenshot is cut short');
    const rgb = Buffer.alloc(width * height * 3);
    let above = Buffer.alloc(stride);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
        for (let x = 0; x < stride; ++x) {
            const a = x >= channels ? line[x - channels] : 0, b = above[x], c = x >= channels ? above[x - channels] : 0;
            let add = 0;
            if (filter === 1) add = a;
            else if (filter === 2) add = b;
            else if (filter === 3) add = (a + b) >> 1;
            else if (filter === 4) {
                const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
                add = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            } else if (filter !== 0) throw new Error('its screenshot has filter ' + filter);
            line[x] = line[x] + add;
        }
        for (let x = 0; x < width; ++x) line.copy(rgb, (y * width + x) * 3, x * channels, x * channels + 3);
        above = line;
    }
    return rgb;
}

const game = '/data/games/image.gba';
const state_file = '/data/states/image.ss1';
const shot_file = '/data/screenshots/frame.png';

driver({
    // The package's own, as fast as the other cores' probes; once started,
    // the one the emulator reports.
    version: () => require('@thenick775/mgba-wasm/package.json').version,
    async start(rom) {
        const Module = await emulator();
        const FS = Module.FS;
        for (const folder of ['/data', '/data/games', '/data/saves', '/data/states', '/data/screenshots',
                              '/data/cheats', '/data/patches', '/autosave'])
            FS.mkdir(folder);
        FS.writeFile(game, rom);
        // Frames as fast as they run, nothing kept for rewinding or restored.
        Module.setCoreSettings({timestepSync: false, rewindEnable: false, autoSaveStateEnable: false,
                                restoreAutoSaveStateOnLoad: false});
        const log = {lines: [], count: 0};
        Module.setLogger(entry => {
            if (entry.category !== 'GBA Debug') return;
            if (log.count++ < driver.kept_log_lines) log.lines.push(entry.message);
        });
        if (!Module.loadGame(game)) throw new Error('mgba-wasm refused the image');
        Module.setMainLoopTiming(2, 0);  // its main loop on scheduler.postTask

        const checksum = crc32(rom);
        let state = null, shot = null, last = null;  // this frame's state and picture, the last one decoded
        const take_state = () => {
            if (!Module.saveStateSlot(1, 0)) throw new Error('it could not save its state');
            const bytes = FS.readFile(state_file);
            if (bytes.length !== state_size || (bytes[3] << 24 >>> 0) !== 0x01000000)
                throw new Error('its state is not of the layout read here (' + bytes.length + ' bytes)');
            const ran = (bytes[8] | bytes[9] << 8 | bytes[10] << 16 | bytes[11] << 24) >>> 0;
            if (ran !== checksum) throw new Error('it runs another image (CRC-32 ' + hex8(ran) + ', the image\'s ' + hex8(checksum) + ')');
            state = bytes;
        };
        return {
            version: Module.version.projectVersion.replace(/^v/, ''),
            run(after, end) {
                let over = false;
                const stop = failure => {
                    over = true;
                    end(failure);
                };
                failing = error => stop(driver.message(error));
                Module.addCoreCallbacks({
                    videoFrameEndedCallback() {
                        if (over) return;
                        try {
                            take_state();
                            shot = null;
                            if (after()) stop();
                        } catch (error) {
                            stop(driver.message(error));
                        }
                    },
                    coreCrashedCallback: () => over || stop('the emulator crashed'),
                });
            },
            read8(address) {
                for (const [start, size, offset] of state_regions)
                    if (address >= start && address < start + size) return state[offset + address - start];
                throw new Error('address ' + hex8(address) + ' is not in its state');
            },
            screen() {
                if (!shot) {
                    if (!Module.screenshot(path.basename(shot_file))) throw new Error('it took no screenshot');
                    const png = Buffer.from(FS.readFile(shot_file));
                    shot = last && png.equals(last.png) ? last : {png, rgb: decode_png(png)};
                    last = shot;
                }
                return shot.rgb;
            },
            save() {
                const bytes = Module.getSave();
                return bytes && bytes.length ? bytes : null;
            },
            log: () => log,
        };
    },
});
