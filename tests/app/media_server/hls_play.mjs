// Plays an HLS playlist of the media server in headless Chromium with hls.js, from a page served
// here on 127.0.0.1:<port> (the origin the media server was told to allow). Succeeds once
// playback passes 8 s without a fatal player error and at the expected picture size.
//   node hls_play.mjs <page port> <playlist URL> <width> <height>
import http from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const [port, playlist, width, height] = process.argv.slice(2);
const require = createRequire(fileURLToPath(new URL('../../../ui/package.json', import.meta.url)));
const chromium = process.env.CHROMIUM_BIN ?? '/usr/bin/chromium';

function fail(reason) {
  console.error(`FAIL: ${reason}`);
  process.exit(1);
}

if (!existsSync(chromium)) fail(`no Chromium at ${chromium}: run scripts/install-deps`);
let puppeteer;
let hlsScript;
try {
  puppeteer = require('puppeteer-core');
  hlsScript = readFileSync(require.resolve('hls.js/dist/hls.min.js'));
} catch (error) {
  fail(`puppeteer-core or hls.js missing from ui/node_modules (${error.message}): run scripts/install-deps`);
}

const page = `<!doctype html><video id="v" muted playsinline></video>
<script src="/hls.min.js"></script>
<script>
  const video = document.getElementById('v');
  const player = new Hls();
  player.on(Hls.Events.ERROR, (_, data) => { if (data.fatal) window.__fatal = data.type + ' ' + data.details; });
  player.loadSource(${JSON.stringify(playlist)});
  player.attachMedia(video);
  player.on(Hls.Events.MANIFEST_PARSED, () => video.play().catch((e) => { window.__fatal = 'play: ' + e.message; }));
</script>`;

const server = http.createServer((request, response) => {
  if (request.url === '/hls.min.js') {
    response.writeHead(200, { 'Content-Type': 'text/javascript' });
    response.end(hlsScript);
  } else {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(page);
  }
});
await new Promise((resolve) => server.listen(Number(port), '127.0.0.1', resolve));

const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--autoplay-policy=no-user-gesture-required'],
});
try {
  const tab = await browser.newPage();
  await tab.goto(`http://127.0.0.1:${port}/`);
  await tab
    .waitForFunction(() => window.__fatal || document.getElementById('v').currentTime > 8, { timeout: 60000 })
    .catch(() => fail('playback did not pass 8 s within 60 s'));
  const state = await tab.evaluate(() => {
    const video = document.getElementById('v');
    return { fatal: window.__fatal ?? null, width: video.videoWidth, height: video.videoHeight, time: video.currentTime };
  });
  if (state.fatal) fail(`player error: ${state.fatal}`);
  if (`${state.width}x${state.height}` !== `${width}x${height}`) fail(`picture ${state.width}x${state.height}, expected ${width}x${height}`);
  console.log(`played to ${state.time.toFixed(1)} s at ${state.width}x${state.height}`);
} finally {
  await browser.close();
  server.close();
}
