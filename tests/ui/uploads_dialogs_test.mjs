#!/usr/bin/env node
// The uploads indicator and the close prompt in a real browser, against the stand-in backend
// whose events the test raises as the program would: the indicator follows the snapshots of the
// own files on their way to storage nodes, a send being prepared is stopped from it, and the
// prompt of a held close answers "shown", "stay" and "close", and closes the window itself 1.4 s
// after the last file got its copy.
//   CORVETAIL_UI_DIST        the built interface
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { STEP_TIMEOUT_MS, fail, waitForSplashToLeave } from './harness.mjs';
import { eventRaiser, onStandInPage, standInSetup } from './stand_in_page.mjs';

const MB = 1048576;
const snapshot = (rev, items, eta_secs = null) => ({ rev, rate_bps: 0, eta_secs, items });
const photo = (state, bytes_confirmed) => ({
  cid: 'foto',
  mime_type: 'image/jpeg',
  bytes_total: 2.5 * MB,
  bytes_confirmed,
  state,
  added_ms: 1700000000000,
  confirmed_ms: state === 'confirmed' ? 1700000009000 : 0,
});
const ANSWERS = {
  get_identity_status: { seed_acknowledged: true },
  get_network_uploads: snapshot(1, [photo('waiting', 0)]),
  cancel_upload: null,
  upload_leave: null,
  'plugin:window:close': null,
};

async function answerCommands(page, sent) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (!name) return request.continue();
    sent.push({ name: decodeURIComponent(name), args: JSON.parse(request.postData() || '{}'), at: Date.now() });
    if (Object.hasOwn(ANSWERS, decodeURIComponent(name))) {
      return request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(ANSWERS[decodeURIComponent(name)]) });
    }
    return request.continue();
  });
}

async function until(what, test) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  while (!(await test())) {
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const calls = (sent, name) => sent.filter((call) => call.name === name);
const steps = (sent) => calls(sent, 'upload_leave').map((call) => call.args.step);
const textOf = (page, selector) => page.$eval(selector, (element) => element.textContent.trim()).catch(() => null);

async function expectIndicator(page, raise, artifacts) {
  const line = '[data-figure=network-uploads]';
  const waiting = '1 archivo espera un nodo Lethe (2,5 MB): se sube cuando se encuentre uno';
  await until(`the indicator never showed the waiting photo (it reads "${await textOf(page, line)}")`, async () => (await textOf(page, line)) === waiting);
  await raise('network-uploads', snapshot(2, [{ ...photo('uploading', MB) }], 45));
  await until('the indicator never followed the snapshot', async () => (await textOf(page, line)) === 'Subiendo a los nodos Lethe: 40 % · quedan cerca de 1 min');
  await raise('network-uploads', snapshot(1, [photo('waiting', 0)]));
  await new Promise((resolve) => setTimeout(resolve, 300));
  if ((await textOf(page, line)) !== 'Subiendo a los nodos Lethe: 40 % · quedan cerca de 1 min') fail('an older snapshot replaced a newer one');
  await page.screenshot({ path: join(artifacts, 'uploads-indicator.png') });
}

async function expectSendCancelled(page, raise, sent) {
  const send = { upload_id: 'u1', filename: 'playa.jpg', mime_type: 'image/jpeg', bytes_sent: 0, bytes_total: 5000, speed_bps: 0, eta_secs: 0, pct: 0 };
  await raise('upload-progress', [send]);
  const row = '[data-upload-id=u1]';
  await page.waitForSelector(row, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('the send being prepared is not listed'));
  const text = await textOf(page, `${row} span`);
  if (text !== 'Enviando playa.jpg · preparando…') fail(`the send reads "${text}"`);
  await page.click(`${row} button`);
  await until('Cancelar never asked the program to stop the send', async () => calls(sent, 'cancel_upload').length === 1);
  if (calls(sent, 'cancel_upload')[0].args.uploadId !== 'u1') fail(`cancel_upload went with ${JSON.stringify(calls(sent, 'cancel_upload')[0].args)}`);
  await raise('upload-progress', []);
  await until('the stopped send stayed listed', async () => !(await page.$(row)));
}

async function expectPrompt(page, raise, sent, artifacts) {
  const prompt = '[data-layer=leave-prompt]';
  const ask = async (count) => {
    await raise('upload-leave-requested', null);
    await page.waitForSelector(prompt, { timeout: STEP_TIMEOUT_MS }).catch(() => fail('a held close shows no prompt'));
    await until(`the prompt never said it is shown (steps ${steps(sent)})`, async () => steps(sent).filter((step) => step === 'shown').length === count);
  };
  await ask(1);
  const sentence = await textOf(page, `${prompt} p`);
  if (sentence !== 'Si cierras, la subida seguirá al volver a abrir.') fail(`the prompt says "${sentence}"`);
  await page.screenshot({ path: join(artifacts, 'leave-prompt.png') });
  await page.click('[data-action=leave-stay]');
  await until('"Seguir aquí" never answered stay', async () => steps(sent).at(-1) === 'stay');
  if (await page.$(prompt)) fail('the prompt stayed after "Seguir aquí"');

  await ask(2);
  await page.click('[data-action=leave-close]');
  await until('"Cerrar" never answered close', async () => steps(sent).at(-1) === 'close');
  if (calls(sent, 'plugin:window:close').length > 0) fail('the page closed the window itself while a file had no copy');

  // Asked again, and then the last file gets its copy: the prompt says so and closes the window.
  await ask(3);
  await raise('network-uploads', snapshot(3, [photo('confirmed', 2.5 * MB)]));
  await until('the prompt never said the upload ended', async () => (await textOf(page, `${prompt} h2`)) === '✓ Subida terminada');
  const doneAt = Date.now();
  await until('the prompt never closed the window', async () => calls(sent, 'plugin:window:close').length === 1);
  const waited = calls(sent, 'plugin:window:close')[0].at - doneAt;
  if (waited < 1300) fail(`the window was closed ${waited} ms after the end, expected 1.4 s`);
  const mark = await textOf(page, '[data-figure=network-uploads]');
  if (mark !== '✓ Copia guardada en un nodo Lethe') fail(`the indicator reads "${mark}" once the copy is there`);
}

async function main() {
  const setup = standInSetup();
  const { artifacts } = setup;
  await onStandInPage(setup, 700, async (page, address) => {
    const sent = [];
    await answerCommands(page, sent);
    await page.goto(address);
    await waitForSplashToLeave(page);
    // The snapshot's first call comes once the page listens to every event of this test.
    await until('the page never asked for the uploads snapshot', async () => calls(sent, 'get_network_uploads').length > 0);
    const raise = eventRaiser(address);
    await expectIndicator(page, raise, artifacts);
    await expectSendCancelled(page, raise, sent);
    await expectPrompt(page, raise, sent, artifacts);
  });
}

main().catch((error) => {
  if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
  process.exit(1);
});
