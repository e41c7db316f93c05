// Plays each file named on the command line in a <video> element of headless Chromium (the system
// browser, driven over the DevTools protocol) and prints one JSON object per file: whether it played to
// `ended`, the durations seen, decoded video frames and audio bytes, and any MediaError.
//
//   node chromium_judge.mjs CHROMIUM FILE...
import http from 'node:http';
import { createReadStream, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { createRequire } from 'node:module';

// The node clients live in the build tree's node_modules, named by QVM_NODE_MODULES.
const { chromium } = createRequire(join(process.env.QVM_NODE_MODULES, 'x'))('playwright-core');

const [executable, ...files] = process.argv.slice(2);

// Serves the files by index on 127.0.0.1, with byte ranges, as a web server would.
function serve() {
    const server = http.createServer((req, res) => {
        const index = Number(req.url.split('/')[1]);
        const path = files[index];
        if (!path) {
            res.writeHead(req.url === '/' ? 200 : 404, { 'Content-Type': 'text/html' });
            res.end('<!doctype html><title>interop</title>');
            return;
        }
        const size = statSync(path).size;
        const range = /bytes=(\d*)-(\d*)/.exec(req.headers.range ?? '');
        const start = range && range[1] ? Number(range[1]) : 0;
        const end = range && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
        const headers = { 'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes', 'Content-Length': end - start + 1 };
        if (range) headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
        res.writeHead(range ? 206 : 200, headers);
        createReadStream(path, { start, end }).pipe(res);
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Runs in the page: plays one URL to its end and reports what the element saw.
function play(url) {
    return new Promise((resolve) => {
        const video = document.createElement('video');
        const seen = { ended: false, error: null, durations: [], frames: 0, audioBytes: 0, width: 0, height: 0 };
        const finish = (why) => {
            clearTimeout(timer);
            seen.ended = why === 'ended';
            if (why !== 'ended' && why !== 'error') seen.error ??= why;
            seen.frames = video.webkitDecodedFrameCount ?? 0;
            seen.totalFrames = video.getVideoPlaybackQuality().totalVideoFrames;
            seen.audioBytes = video.webkitAudioDecodedByteCount ?? 0;
            seen.width = video.videoWidth;
            seen.height = video.videoHeight;
            seen.durations.push(video.duration);
            seen.currentTime = video.currentTime;
            video.remove();
            resolve(seen);
        };
        const timer = setTimeout(() => finish('timeout: did not reach ended'), 20000);
        video.muted = true;
        video.preload = 'auto';
        video.addEventListener('loadedmetadata', () => {
            seen.durations.push(video.duration);
            video.play().catch((e) => {
                seen.error ??= `play(): ${e.message}`;
            });
        });
        video.addEventListener('ended', () => finish('ended'));
        video.addEventListener('error', () => {
            const e = video.error;
            seen.error = `MediaError ${e.code}${e.message ? `: ${e.message}` : ''}`;
            finish('error');
        });
        document.body.append(video);
        video.src = url;
    });
}

const server = await serve();
const profile = mkdtempSync(join(tmpdir(), 'qvm4mux-chromium-'));
const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--autoplay-policy=no-user-gesture-required',
];
if (process.getuid() === 0) args.push('--no-sandbox');
let context;
try {
    context = await chromium.launchPersistentContext(profile, {
        executablePath: executable,
        headless: true,
        args,
        chromiumSandbox: process.getuid() !== 0,
    });
    const page = context.pages()[0] ?? (await context.newPage());
    const base = `http://127.0.0.1:${server.address().port}`;
    await page.goto(`${base}/`);
    for (let i = 0; i < files.length; ++i) {
        const seen = await page.evaluate(play, `${base}/${i}/${basename(files[i])}`);
        console.log(JSON.stringify({ file: files[i], ...seen }));
    }
} finally {
    await context?.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
}
