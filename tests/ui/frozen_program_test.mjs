#!/usr/bin/env node
// A program that stops and one that hangs, in browser mode: two real programs on one LAN, Ana's
// page open on her group with Beto throughout, at the real figures (a freeze of 150 s; the
// watchdog's 15 s checks and 90 s limit).
//
// Ana's program is frozen for 150 s (SIGSTOP, then SIGCONT), as a closed lid or a machine under
// swap freezes it, while Beto writes ten texts. Her page says it has lost the program ("No hay
// conexión con el programa…") and, once the program goes on, comes back by itself: the word
// goes, the page was never loaded again, and the ten texts show on it. The program goes on as the
// same process: its watchdog, which watches the network loop, took none of the frozen time for a
// hung loop (no restart, no watchdog line in its log).
//
// Throughout the freeze the page, left on the group, holds at most REGULAR_AT_ONCE calls to the
// program unanswered (counted as the browser sends them, every second), whatever it asks by itself
// on a clock: the browser's few connections to the program stay free for what Ana does. A text she
// sends 10 s before the wake reaches the program's socket at once (the connections holding
// requests the program has not read, counted by ss, are one more within seconds), and once the
// program goes on it is on her screen and on Beto's once. Without the page's hold on its own calls
// they took every connection within 20 s, and her text waited in the browser until the wake.
//
// Then Ana's network loop is made to hang for real (SIGUSR1 with CORVETAIL_TEST_LOOP_HANG=1, a
// hook only tests set) while Beto writes five more. The watchdog restarts the program within
// 90 to 120 s: the process ends with code 0 and a new start prints the same page address (port
// and key) on the same data folder, in browser mode. The page says it lost the program, loads
// again by itself once the new start answers, and the group shows the five texts and one Beto
// writes after the restart.
//
// Each step's time is printed: how long the page took to say it, to come back and to show the
// texts. Without the watchdog's mend most runs restart the frozen program as it goes on (the
// first check after the freeze took 150 s for a stall); without the restart's, the new start
// prints another address and the page never finds it.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LOST_AFTER_MS } from '../../ui/src/lib/program_presence.js';
import { REGULAR_AT_ONCE } from '../../ui/src/lib/regular_calls.js';
import { STEP_TIMEOUT_MS, addressInPageFile, fail, waitForSplashToLeave } from './harness.mjs';
import { PROGRAM_LOST, greetInAGroup, seconds, sleep, until } from './program_lost_steps.mjs';
import { enterGroup, logOf, runPrograms, send, startNode, waitFor } from './two_nodes.mjs';

const GROUP_NAME = 'Congelados';
const FREEZE_MS = 150000;
const WRITTEN_FROZEN = 10;
const WRITTEN_HUNG = 5;
// What the page and the programs take after the program goes on: the page's next heartbeat, the
// echo the woken program asks of every connected peer (a connection Beto's program dropped
// meanwhile is closed and dialled again at once) and the resend of what waits.
const WAKE_TEXTS_MS = 30000;
// After a restart: the new start's first redial of Beto's program (every 30 s) and the resend of
// what waits.
const SHOW_TEXTS_MS = 90000;
// The loop hangs at its next keepalive (5 s); the watchdog restarts at the first 15 s check past
// 90 s without progress.
const RESTART_WITHIN_MS = 5000 + 90000 + 15000 + 15000;
const WATCHDOG_LINE = '[WATCHDOG] event loop de red congelado';
// Before the freeze, how long the page has had no call out.
const QUIET_MS = 3000;
// Ana's text, sent this long before her program goes on.
const JUST_BEFORE_WAKE_MS = 10000;
const JUST_BEFORE = 'Ana escribió justo antes de despertar';
// A request the browser has sent is in the program's socket within this.
const REACHES_SOCKET_MS = 5000;
// What Beto's screen takes after Ana's program goes on: the redial and the resend of what waits.
const ARRIVE_MS = 90000;


// The forwarding file of every "Interfaz: file://…" line the program's output carries from now on,
// those of later starts included: a restarted program keeps the output it was started with.
function watchAddresses(backend) {
  const addresses = [];
  let pending = '';
  backend.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const match = /^Interfaz: (file:\/\/\/\S+)$/.exec(line.trim());
      if (match) addresses.push(match[1]);
    }
  });
  return addresses;
}

// The processes whose command line names `dataDir`, with their arguments.
function programsOn(dataDir) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try {
      args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
    } catch {
      continue;
    }
    if (args.includes(dataDir)) found.push({ pid: Number(entry), args: args.slice(1) });
  }
  return found;
}

// How many of `texts` the open conversation shows.
async function shownOf(page, texts) {
  return page.evaluate(
    (texts) => {
      const shown = [...document.querySelectorAll('.message-text')].map((p) => p.textContent);
      return texts.filter((text) => shown.some((line) => line.includes(text))).length;
    },
    texts,
  );
}

async function untilShown(page, texts, within, what) {
  const since = Date.now();
  for (;;) {
    const shown = await shownOf(page, texts).catch(() => 0);
    if (shown === texts.length) return Date.now() - since;
    if (Date.now() - since > within) fail(`${what}: the page shows ${shown} of ${texts.length} after ${seconds(within)}`);
    await sleep(250);
  }
}

const lostShown = (page) => page.$(PROGRAM_LOST).then((found) => found !== null).catch(() => false);

// The page's calls to its program as the browser makes them, from now on: `out()` those not
// answered yet (whether on a connection or waiting inside the browser for one), each {name, at}
// with the time it was made; `answered` each answer's name and time; `quietFor()` how long ago
// the last call was made or answered.
function watchCalls(page) {
  const open = new Map();
  const answered = [];
  let last = Date.now();
  const nameOf = (request) => /^\/ipc\/([a-z_:]+)$/.exec(new URL(request.url()).pathname)?.[1];
  page.on('request', (request) => {
    if (!nameOf(request)) return;
    open.set(request, { name: nameOf(request), at: Date.now() });
    last = Date.now();
  });
  const ended = (request) => {
    if (!open.has(request)) return;
    answered.push({ name: open.get(request).name, at: Date.now() });
    open.delete(request);
    last = Date.now();
  };
  page.on('requestfinished', ended);
  page.on('requestfailed', ended);
  return { out: () => [...open.values()], answered, quietFor: () => Date.now() - last };
}

// Calls out, each with when it was made counted from `since`: "get_peers (+3.2 s)".
const callsText = (out, since) => out.map(({ name, at }) => `${name} (${at >= since ? '+' : ''}${seconds(at - since)})`).join(', ') || 'none';

// The connections to the program's port as the kernel holds them (the test has a network of its
// own): how many, and how many hold a request the program has not read.
function connectionsTo(port) {
  const lines = execFileSync('ss', ['-Htn', 'state', 'established', `( sport = :${port} )`], { encoding: 'utf8' }).split('\n').filter(Boolean);
  return { held: lines.length, unread: lines.filter((line) => Number(line.trim().split(/\s+/)[0]) > 0).length };
}

const messagesOf = (page) => page.evaluate(() => [...document.querySelectorAll('.message-text')].map((p) => p.textContent.trim()));
const times = (list, text) => list.filter((line) => line === text).length;

runPrograms('frozen-program', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startNode('A', puppeteer, chromium, run.nodes, run.problems, { env: { CORVETAIL_TEST_LOOP_HANG: '1' }, ownSession: true });
  const addresses = watchAddresses(a.backend);
  const b = await startNode('B', puppeteer, chromium, run.nodes, run.problems);
  // Where Ana's page is, the key gone from it once it took its start.
  const address = new URL(a.page.url()).origin;
  const port = new URL(address).port;
  await greetInAGroup(a, b, GROUP_NAME);
  const calls = watchCalls(a.page);
  let loads = 0;
  a.page.on('framenavigated', (frame) => frame === a.page.mainFrame() && (loads += 1));
  const original = a.backend;
  const exits = [];
  original.once('exit', (code, signal) => exits.push({ at: Date.now(), code, signal }));
  // However the test ends, no program of Ana's is left stopped or running (a hung one may never
  // end on a polite kill): a restarted one is no child of the test and keeps its output open.
  const quietly = (pid, signal) => {
    try {
      process.kill(pid, signal);
    } catch {
      // gone already
    }
  };
  run.atEnd.push(() => programsOn(a.dataDir).forEach(({ pid }) => quietly(pid, 'SIGKILL')));
  run.atEnd.push(() => quietly(original.pid, 'SIGCONT'));

  // ---- Frozen for 150 s -----------------------------------------------------------------------
  // What the page asked on the greetings' events (some a moment after them) is answered first:
  // the count is of what it asks while the program sleeps.
  const quiet = () => calls.out().length === 0 && calls.quietFor() >= QUIET_MS;
  await until(quiet, STEP_TIMEOUT_MS, `Ana's page was never ${seconds(QUIET_MS)} without a call out: ${callsText(calls.out(), Date.now())}`);
  const frozenAt = Date.now();
  process.kill(original.pid, 'SIGSTOP');
  console.log(`Ana's program (pid ${original.pid}) frozen`);
  // Every second of the freeze until her text: what the page holds of the program.
  const samples = [];
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      samples.push({ at: Date.now() - frozenAt, calls: calls.out(), ...connectionsTo(port) });
      await sleep(1000);
    }
  })();
  const said = await until(() => lostShown(a.page), LOST_AFTER_MS + 10000, "with its program frozen, Ana's page never said it lost it");
  console.log(`Ana's page said it lost the program ${seconds(said)} after the freeze`);
  const frozenTexts = Array.from({ length: WRITTEN_FROZEN }, (_, i) => `Escrito con Ana parada ${i + 1}`);
  for (const text of frozenTexts) {
    await send(b.page, text);
    await sleep(2000);
  }
  await sleep(Math.max(0, frozenAt + FREEZE_MS - JUST_BEFORE_WAKE_MS - Date.now()));
  sampling = false;
  await sampler;
  const sampleAt = (ms) => samples.find((sample) => sample.at >= ms);
  for (const ms of [20000, 60000, 120000]) {
    const { calls: out, held, unread } = sampleAt(ms);
    console.log(`${seconds(ms)} into the freeze: the page holds ${out.length} call(s) unanswered (${callsText(out, frozenAt)}); ${held} connection(s) to the program, ${unread} with a request it has not read`);
  }
  const most = samples.reduce((worst, sample) => (sample.calls.length > worst.calls.length ? sample : worst));
  console.log(`at most ${most.calls.length} call(s) unanswered at once over ${samples.length} readings, ${seconds(most.at)} into the freeze`);
  if (most.calls.length > REGULAR_AT_ONCE) fail(`${seconds(most.at)} into the freeze the page held ${most.calls.length} calls to the frozen program: ${callsText(most.calls, frozenAt)}`);

  const unreadBefore = connectionsTo(port).unread;
  const sentAt = Date.now();
  await send(a.page, JUST_BEFORE);
  const reached = await until(
    () => connectionsTo(port).unread > unreadBefore,
    REACHES_SOCKET_MS,
    `Ana's text, sent with the program frozen, never reached its socket: ${connectionsTo(port).unread} connections with unread requests, the page holding ${callsText(calls.out(), frozenAt)}`,
  );
  console.log(`Ana's text, sent ${seconds(JUST_BEFORE_WAKE_MS)} before the wake, reached her program's socket ${seconds(reached)} after Enviar (${calls.out().length} calls out: ${callsText(calls.out(), frozenAt)})`);
  await sleep(Math.max(0, frozenAt + FREEZE_MS - Date.now()));
  await a.page.screenshot({ path: join(artifacts, 'frozen-program-lost.png') });
  const answeredBefore = calls.answered.length;
  process.kill(original.pid, 'SIGCONT');
  const continuedAt = Date.now();
  console.log(`Ana's program goes on after ${seconds(continuedAt - frozenAt)}`);

  const back = await until(async () => exits.length > 0 || !(await lostShown(a.page)), STEP_TIMEOUT_MS, "Ana's page still says it lost the program that goes on");
  if (exits.length > 0) fail(`Ana's program ended ${seconds(exits[0].at - continuedAt)} after it went on (code ${exits[0].code}): its watchdog took the freeze for a hung loop`);
  console.log(`Ana's page found the program again ${seconds(back)} after it went on`);
  // Counted from the wake, the page's own return included.
  const shownIn = await untilShown(a.page, frozenTexts, continuedAt + WAKE_TEXTS_MS - Date.now(), "the texts Beto wrote while Ana's program was frozen, within 30 s of its wake,");
  console.log(`Ana's page shows the ${WRITTEN_FROZEN} texts ${seconds(Date.now() - continuedAt)} after the program went on (${seconds(shownIn)} after it was back)`);
  if (exits.length > 0) fail(`Ana's program ended after it went on (code ${exits[0].code}): its watchdog took the freeze for a hung loop`);
  if (logOf(a.dataDir).includes(WATCHDOG_LINE)) fail("Ana's program logged its watchdog's restart after the freeze");
  if (loads > 0) fail(`Ana's page was loaded ${loads} time(s) again: it did not come back by itself as it was`);
  if (await lostShown(a.page)) fail("Ana's page says again that it lost the program");
  const woken = calls.answered.slice(answeredBefore);
  const sendAnswered = woken.find((answer) => answer.name === 'send_message');
  if (!sendAnswered) fail("Ana's text sent before the wake was never answered");
  console.log(`after the wake the program answered, in order: ${woken.slice(0, 8).map((answer) => answer.name).join(', ')}…; her text ${seconds(sendAnswered.at - continuedAt)} after SIGCONT (sent ${seconds(continuedAt - sentAt)} before it)`);
  await until(async () => times(await messagesOf(b.page), JUST_BEFORE) > 0, ARRIVE_MS, `Beto's screen lacks Ana's text ${seconds(ARRIVE_MS)} after her program went on`);
  console.log(`Beto's screen shows Ana's text ${seconds(Date.now() - continuedAt)} after her program went on`);
  for (const [who, page] of [
    ['Ana', a.page],
    ['Beto', b.page],
  ]) {
    const shown = times(await messagesOf(page), JUST_BEFORE);
    if (shown !== 1) fail(`${who}'s screen shows Ana's text ${shown} times`);
  }
  if ((await a.page.$$('[data-waiting-text]')).length > 0) fail("Ana's screen still shows a text waiting");
  await a.page.screenshot({ path: join(artifacts, 'frozen-program-back.png') });

  // ---- The network loop hangs for real ------------------------------------------------------------
  const hungAt = Date.now();
  process.kill(original.pid, 'SIGUSR1');
  console.log("Ana's network loop is made to hang");
  const hungTexts = Array.from({ length: WRITTEN_HUNG }, (_, i) => `Escrito con Ana colgada ${i + 1}`);
  for (const text of hungTexts) {
    await send(b.page, text);
    await sleep(2000);
  }
  await until(() => exits.length > 0, RESTART_WITHIN_MS, `Ana's program, its loop hung, did not restart within ${seconds(RESTART_WITHIN_MS)}`);
  const restartedAt = exits[0].at;
  console.log(`Ana's program restarted ${seconds(restartedAt - hungAt)} after its loop hung (exit code ${exits[0].code})`);
  if (exits[0].code !== 0) fail(`Ana's program ended with ${exits[0].code ?? exits[0].signal}, not as its watchdog ends it`);
  if (!logOf(a.dataDir).includes(WATCHDOG_LINE)) fail("Ana's program ended without its watchdog's line in its log");
  await until(() => addresses.length > 0, 30000, "the restarted program printed no address");
  const printed = addressInPageFile(addresses[0]);
  if (new URL(printed).origin !== address) fail(`the restarted program serves its page at ${printed}, not at ${address}`);
  const [restarted, ...others] = programsOn(a.dataDir);
  if (!restarted || others.length > 0) fail(`${programsOn(a.dataDir).length} programs run on Ana's data folder after the restart`);
  // The harness stops it at the end as it stops the first.
  a.backend = { kill: (signal) => quietly(restarted.pid, signal) };
  const expected = ['--data-dir', a.dataDir, '--browser', '--ui-port', '0'];
  if (JSON.stringify(restarted.args) !== JSON.stringify(expected)) fail(`the restarted program runs with ${JSON.stringify(restarted.args)}`);
  console.log(`the new start (pid ${restarted.pid}) serves the same address on the same data folder`);

  const reloaded = await until(() => loads > 0, 60000, "Ana's page never loaded again to meet the restarted program");
  console.log(`Ana's page loaded again by itself ${seconds(Date.now() - restartedAt)} after the restart (${seconds(reloaded)} after the address was printed)`);
  await waitForSplashToLeave(a.page);
  if (new URL(a.page.url()).origin !== address) fail(`after the restart Ana's page is at ${a.page.url()}`);
  await until(async () => !(await lostShown(a.page)), STEP_TIMEOUT_MS, "Ana's page still says it lost the restarted program");
  await enterGroup(a.page, GROUP_NAME);
  await send(b.page, 'Escrito tras el reinicio');
  const all = [...hungTexts, 'Escrito tras el reinicio'];
  await untilShown(a.page, all, SHOW_TEXTS_MS, "the texts Beto wrote while Ana's loop hung and after the restart");
  console.log(`Ana's page shows the ${all.length} texts ${seconds(Date.now() - restartedAt)} after the restart`);
  await waitFor(a.page, '[data-screen=group]', "Ana's group closed");
  await a.page.screenshot({ path: join(artifacts, 'frozen-program-restarted.png') });
});
