#!/usr/bin/env node
// A text sent while one's own program sleeps, and a page that goes meanwhile: two real programs on
// one LAN, Ana's page open on their group. Her program is frozen (SIGSTOP, then SIGCONT), as a
// closed lid freezes it: the kernel still takes the page's connections and requests, the program
// answers none until it wakes.
//   1. Frozen, once the page says "No hay conexión con el programa…", Ana goes to Explorar and back
//      into the group: it shows what the page had of it (the texts before, the member count). She
//      sends a text, which waits as "Esperando al programa", and reloads the tab; the program
//      wakes. The tab comes back on the group by itself; the text is on Beto's screen once, on
//      Ana's once, in each program's store once, and her composer is empty: nothing invites her to
//      send it again.
//   2. Frozen again, she sends another and closes the tab; the address is opened in a new tab and
//      the program wakes. What the page shows is what happened: the text went once (Beto's screen,
//      both stores), and her group shows it once as sent, with an empty composer.
//   3. She types a draft and quits her program (SIGTERM); started again it serves the page on the
//      same port with a new key, which the open tab meets by itself: the tab comes back on the
//      group with the draft in its composer.
// Each step's time is printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { LOST_AFTER_MS } from '../../ui/src/lib/program_presence.js';
import { waitingMark } from '../../ui/src/lib/text_sends.js';
import { COMPOSER, composerText } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, interfaceAddress, startBackend, waitForSplashToLeave, watchPage } from './harness.mjs';
import { PROGRAM_LOST, greetInAGroup, seconds, sleep, until } from './program_lost_steps.mjs';
import { enterGroup, exited, runPrograms, send, setInput, startNode } from './two_nodes.mjs';

const GROUP_NAME = 'Recargados';
const RELOADED = 'Ana escribió dormida y recargó';
const CLOSED = 'Ana escribió dormida y cerró la pestaña';
const DRAFT = 'Borrador que vuelve con la pestaña';
const EARLIER = ['Hola, soy Ana', 'Hola, soy Beto'];
// How long the tab stays reloaded or closed while the program sleeps.
const GONE_MS = 5000;
// What Beto's screen takes after Ana's program wakes: the programs' redial and the resend of what waits.
const ARRIVE_MS = 90000;
// After a text showed, how long every screen and store is watched for a second copy.
const WATCH_MS = 10000;
// The program's start after a quit, and the tab meeting it.
const RESTART_MS = 60000;

// What the open conversation shows: its messages' texts, the waiting bubbles' texts and marks,
// the member count and the composer.
const screenOf = (page) =>
  page.evaluate(() => ({
    group: document.querySelector('[data-screen=group]')?.dataset.groupId ?? null,
    shown: [...document.querySelectorAll('.message-text')].map((p) => p.textContent.trim()),
    waiting: [...document.querySelectorAll('[data-waiting-text]')].map((bubble) => ({
      text: bubble.querySelector('.waiting-text')?.textContent.trim(),
      mark: bubble.querySelector('[data-waiting-mark]')?.textContent.trim(),
    })),
    members: document.querySelector('[data-figure=header-members]')?.textContent.trim() ?? null,
    composer: document.querySelector('textarea[name=composer]')?.value ?? null,
  }));

const times = (list, text) => list.filter((line) => line === text).length;

// How many messages of `groupId` with `text` the store of `dataDir` holds.
function storedTimes(dataDir, groupId, text) {
  const sql = `SELECT count(*) FROM messages WHERE group_id = '${groupId}' AND text = '${text.replaceAll("'", "''")}'`;
  return Number(execFileSync('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), sql], { encoding: 'utf8' }).trim());
}

// The draft the store of `dataDir` holds for `groupId`.
function storedDraft(dataDir, groupId) {
  const sql = `SELECT text FROM composer_drafts WHERE group_id = '${groupId}'`;
  return execFileSync('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), sql], { encoding: 'utf8' }).replace(/\n$/, '');
}

runPrograms('waiting-text-reload', ['sqlite3'], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems, { ownSession: true });
  const b = await startNode('B', puppeteer, chromium, run.nodes, run.problems);
  await greetInAGroup(a, b, GROUP_NAME);
  const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  const address = a.page.url();
  let loads = 0;
  const countLoads = (page) => page.on('framenavigated', (frame) => frame === page.mainFrame() && (loads += 1));
  countLoads(a.page);
  const signal = (name) => {
    try {
      process.kill(a.backend.pid, name);
    } catch {
      // gone already
    }
  };
  run.atEnd.push(() => signal('SIGCONT'));
  const lost = waitingMark(true).text;

  // Frozen until the page says so; answers when it did.
  async function freeze() {
    const at = Date.now();
    signal('SIGSTOP');
    await until(() => a.page.$(PROGRAM_LOST).then(Boolean), LOST_AFTER_MS + 10000, "with its program frozen, Ana's page never said it lost it");
    console.log(`Ana's program (pid ${a.backend.pid}) frozen; her page said so ${seconds(Date.now() - at)} later`);
  }

  // `text` sent in the open group, waiting on the list as the program's lost text.
  async function sendWaiting(text) {
    await send(a.page, text);
    await until(
      async () => {
        const screen = await screenOf(a.page);
        return JSON.stringify(screen.waiting) === JSON.stringify([{ text, mark: lost }]) && screen.composer === '';
      },
      2000,
      `"${text}" does not wait on Ana's screen as "${lost}": ${JSON.stringify(await screenOf(a.page))}`,
    );
  }

  // Once on Beto's screen and, WATCH_MS later, once everywhere: both screens, both stores; Ana's
  // composer empty and nothing of it waiting.
  async function once(text, wokeAt) {
    await until(async () => times((await screenOf(b.page)).shown, text) > 0, ARRIVE_MS, `Beto's screen lacks "${text}" ${seconds(ARRIVE_MS)} after Ana's program woke`);
    console.log(`Beto's screen shows "${text}" ${seconds(Date.now() - wokeAt)} after Ana's program woke`);
    await sleep(WATCH_MS);
    const ana = await screenOf(a.page);
    const beto = await screenOf(b.page);
    const counts = {
      "Ana's screen": times(ana.shown, text),
      "Beto's screen": times(beto.shown, text),
      "Ana's store": storedTimes(a.dataDir, groupId, text),
      "Beto's store": storedTimes(b.dataDir, groupId, text),
    };
    const wrong = Object.entries(counts).filter(([, count]) => count !== 1);
    if (wrong.length > 0) fail(`"${text}" is not there once: ${wrong.map(([where, count]) => `${where} ${count} times`).join(', ')}`);
    if (ana.waiting.length > 0) fail(`Ana's screen still shows waiting ${JSON.stringify(ana.waiting)}`);
    const composer = await composerText(a.page);
    if (composer !== '') fail(`Ana's composer holds "${composer}" once "${text}" went`);
    console.log(`${seconds(WATCH_MS)} later "${text}" is once on each screen and in each store, Ana's composer empty`);
  }

  // ---- 1. Switched to while frozen, sent, the tab reloaded, the program woken --------------------
  await freeze();
  await a.page.click('button[title="Tus grupos e invitaciones"]');
  await a.page.click(`[data-screen=explorar] button::-p-text(${GROUP_NAME})`);
  const held = await until(
    async () => {
      const screen = await screenOf(a.page);
      return screen.group === groupId && EARLIER.every((text) => times(screen.shown, text) === 1) && screen.members !== null;
    },
    2000,
    `the group opened again while the program sleeps does not show what the page had of it: ${JSON.stringify(await screenOf(a.page))}`,
  );
  console.log(`opened again while the program sleeps, the group shows its texts and "${(await screenOf(a.page)).members}" ${seconds(held)} after the click`);
  await sendWaiting(RELOADED);
  await a.page.screenshot({ path: join(artifacts, 'waiting-text-reload-waiting.png') });
  const reloading = a.page.reload({ timeout: GONE_MS + STEP_TIMEOUT_MS }).catch((error) => fail(`the reload: ${error.message}`));
  await sleep(GONE_MS);
  signal('SIGCONT');
  let wokeAt = Date.now();
  console.log('the tab reloaded while the program sleeps; the program wakes');
  await reloading;
  await waitForSplashToLeave(a.page);
  const back = await until(async () => (await screenOf(a.page)).group === groupId, STEP_TIMEOUT_MS, `the reloaded tab came back on ${JSON.stringify(await screenOf(a.page))}, not on the group it showed`);
  console.log(`the reloaded tab came back on the group by itself ${seconds(Date.now() - wokeAt)} after the wake (${seconds(back)} after its splash left)`);
  await once(RELOADED, wokeAt);
  await a.page.screenshot({ path: join(artifacts, 'waiting-text-reload-reloaded.png') });

  // ---- 2. Sent while frozen, the tab closed, the address opened again ------------------------------
  await freeze();
  await sendWaiting(CLOSED);
  await a.page.close();
  a.page = await a.browser.newPage();
  watchPage(a.page, run.problems);
  countLoads(a.page);
  const opening = a.page.goto(address, { timeout: GONE_MS + STEP_TIMEOUT_MS }).catch((error) => fail(`the address opened again: ${error.message}`));
  await sleep(GONE_MS);
  signal('SIGCONT');
  wokeAt = Date.now();
  console.log('the tab closed while the program sleeps and the address opened in a new one; the program wakes');
  await opening;
  await waitForSplashToLeave(a.page);
  await enterGroup(a.page, GROUP_NAME);
  await once(CLOSED, wokeAt);
  await a.page.screenshot({ path: join(artifacts, 'waiting-text-reload-closed.png') });

  // ---- 3. A draft, the program quit and started again: the tab comes back on the group -----------
  await setInput(a.page, COMPOSER, DRAFT);
  await until(() => storedDraft(a.dataDir, groupId) === DRAFT, STEP_TIMEOUT_MS, "Ana's program never took her draft");
  a.backend.kill('SIGTERM');
  await exited(a.backend, "Ana's program");
  const loadsBefore = loads;
  a.backend = startBackend(a.dataDir, { ownSession: true });
  const next = await interfaceAddress(a.backend).catch((error) => fail(`Ana's program started again: ${error.message}`));
  const startedAt = Date.now();
  if (new URL(next).port !== new URL(address).port) fail(`started again, the program serves its page on ${next}, not on the port of ${address}`);
  await until(() => loads > loadsBefore, RESTART_MS, 'the open tab never met the program started again');
  await waitForSplashToLeave(a.page);
  const returned = await until(async () => (await screenOf(a.page)).group === groupId, STEP_TIMEOUT_MS, `after the quit and start the tab came back on ${JSON.stringify(await screenOf(a.page))}, not on the group it showed`);
  const draft = await composerText(a.page);
  if (draft !== DRAFT) fail(`after the quit and start the group's composer reads "${draft}", not "${DRAFT}"`);
  console.log(`after the quit and start the tab came back by itself on the group, its draft in the composer, ${seconds(Date.now() - startedAt)} after the new start (${seconds(returned)} after its splash left)`);
  await a.page.screenshot({ path: join(artifacts, 'waiting-text-reload-restarted.png') });
});
