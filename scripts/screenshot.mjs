#!/usr/bin/env node
// The README's picture (scripts/screenshot runs this in a network of its own): Ana and Beto on
// two real programs, each page in a Chromium of its own, walk the first start; Ana creates a
// group and Beto joins it through its invitation; they talk, Beto sends a photo (made here by
// ffmpeg), and once Ana's page shows it whole, her page is taken into the PNG named on the
// command line.
//   CORVETAIL_BIN   the program (required)
//   CHROMIUM_BIN    the browser (default /usr/bin/chromium)
import { mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail } from '../tests/ui/harness.mjs';
import { decodedTiles, run, sendThroughAdjuntar } from '../tests/ui/media_steps.mjs';
import {
  createGroup,
  expectMembers,
  expectMessage,
  failOnProblems,
  joinWith,
  onboardBoth,
  send,
  startNode,
  stopNodes,
  twoNodeSetup,
} from '../tests/ui/two_nodes.mjs';

const GROUP_NAME = 'Excursión del sábado';
const PHOTO_MS = 60000;
// Well under what a README's picture should weigh.
const MOST_BYTES = 300 * 1024;

// A made-up view from a hilltop at dusk, drawn by ffmpeg's geq: a sky fading from orange to
// violet, a pale sun, two ridges of hills; each colour channel picks its value by where the pixel lies.
const SKY = 'lt(Y\\,620+50*sin(X/140)+25*sin(X/37))';
const SUN = 'lt(hypot(X-920\\,Y-400)\\,80)';
const NEAR_RIDGE = 'lt(Y\\,760+30*sin(X/90+2))';
const channel = (sun, sky, far, near) => `if(${SKY}\\,if(${SUN}\\,${sun}\\,${sky})\\,if(${NEAR_RIDGE}\\,${far}\\,${near}))`;
const LANDSCAPE = `geq=r='${channel(255, '250-Y/5', 70, 40)}':g='${channel(236, '140-Y/9', 110, 80)}':b='${channel(180, '120+Y/8', 90, 55)}'`;

function makePhoto(file) {
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=black:s=1280x960,format=rgb24', '-vf', LANDSCAPE, '-frames:v', '1', '-q:v', '3', file]);
}

const output = process.argv[2];
if (!output) fail('usage: screenshot.mjs OUTPUT.png');

async function talk(from, to, text) {
  await send(from.page, text);
  await expectMessage(to.page, text, STEP_TIMEOUT_MS, `"${text}" did not reach ${to.label}`);
}

async function main() {
  const { chromium, puppeteer, artifacts } = twoNodeSetup(['ffmpeg']);
  const nodes = [];
  const problems = [];
  const folder = mkdtempSync(join(tmpdir(), 'corvetail-screenshot-'));
  let lastShot = 'screenshot';
  try {
    const ana = await startNode('Ana', puppeteer, chromium, nodes, problems);
    const beto = await startNode('Beto', puppeteer, chromium, nodes, problems);
    await onboardBoth(ana, beto);
    const invitation = await createGroup(ana.page, GROUP_NAME);
    await joinWith(beto.page, invitation);
    await Promise.all([expectMembers(ana.page, 'Ana', 2), expectMembers(beto.page, 'Beto', 2)]);

    await talk(ana, beto, '¡Hola, Beto! ¿Salimos a las nueve desde la plaza?');
    await talk(beto, ana, 'Perfecto. Mira la foto del sitio que te dije.');
    const photo = join(folder, 'mirador.jpg');
    makePhoto(photo);
    const sentAt = Date.now();
    await sendThroughAdjuntar(beto.page, [photo], () => {});
    await decodedTiles(ana.page, sentAt + PHOTO_MS, 1);
    await talk(ana, beto, 'Qué bonito. Llevo bocadillos para los dos.');
    await failOnProblems(nodes, problems);

    // Tall enough for the whole conversation, its last message at the bottom as a person sees it.
    await ana.page.setViewport({ width: 1100, height: 900 });
    await ana.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await ana.page.screenshot({ path: output });
    const bytes = statSync(output).size;
    if (bytes > MOST_BYTES) fail(`${output} weighs ${bytes} bytes, more than ${MOST_BYTES}`);
    console.log(`${output}: ${bytes} bytes`);
    lastShot = null;
  } finally {
    await stopNodes(nodes, artifacts, lastShot);
    rmSync(folder, { recursive: true, force: true });
    if (lastShot) console.error(`the pages as they were left, and the programs' logs, are in ${artifacts}`);
  }
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
