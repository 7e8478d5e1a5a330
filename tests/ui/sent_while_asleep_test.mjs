#!/usr/bin/env node
// Texts sent while one's own program sleeps: two real programs on one LAN, Ana's page open on
// their group. Ana's program is frozen for FREEZE_MS (SIGSTOP, then SIGCONT), as a closed lid
// freezes it: it takes the page's calls and answers none.
//   1. 2 s into the freeze, before her page can know, Ana sends a first text; once her page says
//      it lost the program ("No hay conexión con el programa…"), a second. Each leaves the
//      composer and shows at once as a bubble of its own that waits for the program ("Enviando…",
//      then "Esperando al programa"), and both still do when the program goes on.
//   2. The word that the program is lost covers no button of the group's header: "Invitar" and
//      "Galería" show whole beside it, and a press at their middle reaches them.
//   3. The program goes on: within SHOWN_MS the two bubbles have become Ana's two messages, each
//      once; Beto's page shows them, once each and in her order, and each program holds each once,
//      the page never loaded again.
// Each step's time is printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { join } from 'node:path';
import { LOST_AFTER_MS } from '../../ui/src/lib/program_presence.js';
import { waitingMark } from '../../ui/src/lib/text_sends.js';
import { fail } from './harness.mjs';
import { PROGRAM_LOST, greetInAGroup, seconds, sleep, until } from './program_lost_steps.mjs';
import { callerOf, ipc } from './roles_steps.mjs';
import { runPrograms, send, startNode } from './two_nodes.mjs';

const GROUP_NAME = 'Dormidos';
// Longer than the program's loopback server lets a connection wait for a request (30 s): the
// keep-alive connection the page's call went on is past that limit when the program wakes.
const FREEZE_MS = 60000;
const EARLY = 'Escrito al quedarse dormido el programa';
const LATE = 'Ana escribió con el programa dormido';
// Ana's own screen, once the program answers its calls again.
const SHOWN_MS = 20000;
// What Beto's page takes after Ana's program goes on: the programs' redial (every 30 s) and the
// resend of what waits.
const ARRIVE_MS = 90000;
// After the texts showed, how long every screen is watched for a second copy.
const WATCH_MS = 10000;



// What the open conversation shows: its messages' texts in order, the waiting bubbles' texts and
// marks, and the composer.
const screenOf = (page) =>
  page.evaluate(() => ({
    shown: [...document.querySelectorAll('.message-text')].map((p) => p.textContent.trim()),
    waiting: [...document.querySelectorAll('[data-waiting-text]')].map((bubble) => ({
      text: bubble.querySelector('.waiting-text')?.textContent.trim(),
      mark: bubble.querySelector('[data-waiting-mark]')?.textContent.trim(),
    })),
    composer: document.querySelector('textarea[name=composer]')?.value ?? null,
  }));

const times = (list, text) => list.filter((line) => line === text).length;

// Whether the waiting bubbles are exactly `texts`, each with `mark`, the composer empty.
function waitsAs(screen, texts, mark) {
  return (
    JSON.stringify(screen.waiting) === JSON.stringify(texts.map((text) => ({ text, mark }))) &&
    screen.composer === '' &&
    texts.every((text) => times(screen.shown, text) === 0)
  );
}

// The header's buttons against the word that the program is lost: each must show whole beside it
// and take a press at its middle.
async function headerClear(page) {
  return page.evaluate((lostSelector) => {
    const lost = document.querySelector(lostSelector)?.getBoundingClientRect();
    if (!lost) return 'the word that the program is lost is not shown';
    const problems = [];
    for (const label of ['Invitar', 'Galería']) {
      const button = [...document.querySelectorAll('[data-screen=group] header button')].find((b) => b.textContent.trim() === label);
      if (!button) {
        problems.push(`no "${label}" in the header`);
        continue;
      }
      const box = button.getBoundingClientRect();
      const overlaps = box.left < lost.right && lost.left < box.right && box.top < lost.bottom && lost.top < box.bottom;
      if (overlaps) problems.push(`"${label}" (top ${box.top}) lies under the word (bottom ${lost.bottom})`);
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!button.contains(hit)) problems.push(`a press on "${label}" reaches ${hit?.outerHTML.slice(0, 80)}`);
    }
    return problems.join('; ');
  }, PROGRAM_LOST);
}

runPrograms('sent-while-asleep', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems, { ownSession: true });
  const b = await startNode('B', puppeteer, chromium, run.nodes, run.problems);
  await greetInAGroup(a, b, GROUP_NAME);
  // The test asks each program itself at the end, with the token of the start its page took.
  const callerA = await callerOf(a.page);
  const callerB = await callerOf(b.page);
  const groupId = await a.page.$eval('[data-screen=group]', (screen) => screen.dataset.groupId);
  let loads = 0;
  a.page.on('framenavigated', (frame) => frame === a.page.mainFrame() && (loads += 1));
  const program = a.backend;
  const quietly = (signal) => {
    try {
      process.kill(program.pid, signal);
    } catch {
      // gone already
    }
  };
  run.atEnd.push(() => quietly('SIGCONT'));

  // ---- 1. Frozen: the texts wait on the list -----------------------------------------------------
  const frozenAt = Date.now();
  quietly('SIGSTOP');
  console.log(`Ana's program (pid ${program.pid}) frozen`);
  await sleep(2000);
  await send(a.page, EARLY);
  const early = waitingMark(false).text;
  const earlyIn = await until(async () => waitsAs(await screenOf(a.page), [EARLY], early), 2000, `the text sent 2 s into the freeze does not wait on Ana's screen as "${early}": ${JSON.stringify(await screenOf(a.page))}`);
  console.log(`the text sent 2 s into the freeze waits on the list ${seconds(earlyIn)} after Enviar, marked "${early}"`);
  const said = await until(() => a.page.$(PROGRAM_LOST).then(Boolean), LOST_AFTER_MS + 10000, "with its program frozen, Ana's page never said it lost it");
  console.log(`Ana's page said it lost the program ${seconds(Date.now() - frozenAt)} after the freeze (${seconds(said)} after the first send)`);
  await send(a.page, LATE);
  const late = waitingMark(true).text;
  const lateIn = await until(async () => waitsAs(await screenOf(a.page), [EARLY, LATE], late), 2000, `the texts do not wait on Ana's screen as "${late}": ${JSON.stringify(await screenOf(a.page))}`);
  console.log(`the text sent with the program lost waits on the list ${seconds(lateIn)} after Enviar; both marked "${late}"`);

  // ---- 2. The word covers none of the header's buttons ------------------------------------------
  const covered = await headerClear(a.page);
  if (covered) fail(`with the program lost, ${covered}`);
  await a.page.screenshot({ path: join(artifacts, 'sent-while-asleep-waiting.png') });

  await sleep(Math.max(0, frozenAt + FREEZE_MS - Date.now()));
  const before = await screenOf(a.page);
  if (!waitsAs(before, [EARLY, LATE], late)) fail(`at the end of the freeze Ana's screen no longer shows both texts waiting: ${JSON.stringify(before)}`);
  quietly('SIGCONT');
  const continuedAt = Date.now();
  console.log(`Ana's program goes on after ${seconds(continuedAt - frozenAt)}; both texts still wait on her list`);

  // ---- 3. Awake: each text once, in order, everywhere -------------------------------------------
  const shownIn = await until(
    async () => {
      const screen = await screenOf(a.page);
      return screen.waiting.length === 0 && times(screen.shown, EARLY) === 1 && times(screen.shown, LATE) === 1;
    },
    SHOWN_MS,
    `Ana's screen does not show each text once ${seconds(SHOWN_MS)} after her program went on: ${JSON.stringify(await screenOf(a.page))}`,
  );
  console.log(`Ana's screen shows both texts as messages ${seconds(shownIn)} after her program went on`);
  const arrivedIn = await until(
    async () => {
      const { shown } = await screenOf(b.page);
      return times(shown, EARLY) > 0 && times(shown, LATE) > 0;
    },
    ARRIVE_MS,
    `Beto's screen lacks Ana's texts ${seconds(ARRIVE_MS)} after her program went on`,
  );
  console.log(`Beto's screen shows both ${seconds(Date.now() - continuedAt)} after Ana's program went on (${seconds(arrivedIn)} after her screen did)`);
  await sleep(WATCH_MS);
  for (const [who, page, caller] of [
    ['Ana', a.page, callerA],
    ['Beto', b.page, callerB],
  ]) {
    const { shown, waiting, composer } = await screenOf(page);
    if (times(shown, EARLY) !== 1 || times(shown, LATE) !== 1) fail(`${who}'s screen shows the first text ${times(shown, EARLY)} times, the second ${times(shown, LATE)} times`);
    if (shown.indexOf(EARLY) > shown.indexOf(LATE)) fail(`${who}'s screen shows the texts out of the order sent`);
    if (waiting.length > 0 || composer !== '') fail(`${who}'s screen still has ${JSON.stringify({ waiting, composer })}`);
    const stored = (await ipc(caller, 'get_messages', { groupId, limit: 50 })).map((message) => message.text);
    if (times(stored, EARLY) !== 1 || times(stored, LATE) !== 1) fail(`${who}'s program holds the first text ${times(stored, EARLY)} times, the second ${times(stored, LATE)} times`);
  }
  console.log(`${seconds(WATCH_MS)} later each screen and each program still holds each text once, in the order sent`);
  if (loads > 0) fail(`Ana's page was loaded ${loads} time(s) again`);
  if (await a.page.$(PROGRAM_LOST)) fail("Ana's page still says it lost the program");
  await a.page.screenshot({ path: join(artifacts, 'sent-while-asleep-arrived.png') });
});
