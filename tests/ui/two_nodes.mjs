// Two people on two real programs, each in a browser of its own: starting a node and its page,
// and the group one creates and the other joins through its invitation. Shared by the tests
// that run two nodes.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { filesUnder } from './files_under.mjs';
import {
  STEP_TIMEOUT_MS,
  artifactsFolder,
  chromiumPath,
  click,
  fail,
  interfaceAddress,
  loadPuppeteer,
  policyViolations,
  byText,
  startBackend,
  waitForSplashToLeave,
  walkOnboarding,
  watchPage,
} from './harness.mjs';

export const JOIN_TIMEOUT_MS = 60000;

// What a two-program test needs before its first step: the program, Chromium, the command-line
// `tools` it runs and the folder its screenshots go to. Fails naming what is missing.
export function twoNodeSetup(tools = []) {
  if (!process.env.CORVETAIL_BIN) fail('CORVETAIL_BIN must name the program: this test runs two real nodes');
  const chromium = chromiumPath();
  for (const tool of tools) {
    try {
      execFileSync('sh', ['-c', `command -v ${tool}`]);
    } catch {
      fail(`${tool} is missing: run scripts/install-deps`);
    }
  }
  return { chromium, puppeteer: loadPuppeteer(), artifacts: artifactsFolder() };
}

// Each person gets a browser of their own, so neither page is a throttled background tab.
// `place`: where a node lives apart from the test, as `within` and `env` for its program (see
// startBackend) and `browser`, a command that starts Chromium there; the test then speaks to that
// browser over a pipe, as its debugging port is out of reach. `place.dataDir`: a data root
// prepared beforehand (else a fresh one).
export async function startNode(label, puppeteer, chromium, nodes, problems, place = {}) {
  const node = await startProgram(label, nodes, place);
  await openPage(node, puppeteer, chromium, problems);
  return node;
}

// startNode's program alone, its page not open yet (`node.address` tells where it will be).
export async function startProgram(label, nodes, place = {}) {
  const dataDir = place.dataDir ?? mkdtempSync(join(tmpdir(), `corvetail-milestone-${label}-`));
  const backend = startBackend(dataDir, place);
  const node = { label, dataDir, backend, browser: null, page: null, place };
  nodes.push(node);
  node.address = await interfaceAddress(backend).catch((error) => fail(`${label}: ${error.message}`));
  return node;
}

// startNode's page, on the program startProgram started. `prepare(page)`, when given, is done
// to the new page before it loads (a test that holds some of its requests arms the hold there).
export async function openPage(node, puppeteer, chromium, problems, prepare = async () => {}) {
  node.browser = await puppeteer.launch({
    executablePath: node.place.browser ?? chromium,
    pipe: Boolean(node.place.browser),
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700'],
    defaultViewport: { width: 1100, height: 700 },
  });
  const page = await node.browser.newPage();
  node.page = page;
  watchPage(page, problems);
  page.on('console', (message) => message.type() === 'warn' && console.log(`${node.label} console: ${message.text()}`));
  await prepare(page);
  await page.goto(node.address);
}

// What a test of real nodes ends with: each page's policy violations join the problems the pages
// reported, and any of them fails the test. A node the test drives without a page has none.
export async function failOnProblems(nodes, problems) {
  for (const { page } of nodes.filter((node) => node.page)) {
    problems.push(...(await policyViolations(page)).map((violation) => `policy violation: ${violation}`));
  }
  if (problems.length > 0) fail(problems.join('\n'));
}

// The text of the program's logs in `dataDir`, oldest first: the rotated ones, then the current
// (empty before the program wrote one).
export function logOf(dataDir) {
  const age = (name) => Number(/\.log\.(\d+)$/.exec(name)?.[1] ?? 0);
  return filesUnder(dataDir)
    .filter((name) => /(^|\/)corvetail\.log(\.\d+)?$/.test(name))
    .sort((one, other) => age(other) - age(one))
    .map((name) => readFileSync(join(dataDir, name), 'utf8'))
    .join('\n');
}

// Waits until `holds(log)` answers something other than false, null or 0 for the text of the
// program's logs in `dataDir` (read every 250 ms), at most `within` ms; answers it, or fails
// saying `what`.
export async function untilLogged(dataDir, holds, within, what) {
  const deadline = Date.now() + within;
  for (;;) {
    const found = holds(logOf(dataDir));
    if (found) return found;
    if (Date.now() > deadline) fail(`${what} within ${within} ms`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// A program's logs beside its last screenshot, so a failed run can be read after its folders go.
function keepLogs(dataDir, prefix) {
  const found = filesUnder(dataDir).filter((name) => /(^|\/)corvetail\.log(\.\d+)?$/.test(name));
  for (const name of found) copyFileSync(join(dataDir, name), `${prefix}-${name.replaceAll('/', '-')}`);
}

// Stops every node's browser and program and removes its data root. With `lastShot`, each page is
// first kept as it was left, in "<lastShot>-<label>-last.png", the picture of a failure, and
// its logs beside it.
export async function stopNodes(nodes, artifacts, lastShot = null) {
  if (lastShot) {
    for (const { page, label } of nodes) await page?.screenshot({ path: join(artifacts, `${lastShot}-${label}-last.png`) }).catch(() => {});
  }
  for (const node of nodes) {
    await node.browser?.close();
    node.backend.kill('SIGTERM');
    removeData(node, artifacts, lastShot);
  }
}

// A stopped node's data root removed, its logs first kept as "<lastShot>-<label>-…" with `lastShot`.
export function removeData({ dataDir, label }, artifacts, lastShot = null) {
  if (lastShot) keepLogs(dataDir, join(artifacts, `${lastShot}-${label}`));
  rmSync(dataDir, { recursive: true, force: true });
}

// Onboards `node` as `name` (Ana, Beto, Carla…) and answers the recovery phrase it was shown,
// once the node is on Explorar.
export async function onboard(node, name) {
  const phrase = await walkOnboarding(node.page, name);
  await waitFor(node.page, '[data-screen=explorar]', `${node.label} never reached Explorar`);
  return phrase;
}

// Ana on `a` and Beto on `b` through the first start, each on Explorar.
export async function onboardBoth(a, b) {
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto')]);
}

const STOPPED_MS = 20000;

// Waits until `child` (named `what` in the failure) has exited, at most STOPPED_MS.
export function exited(child, what) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not stop within ${STOPPED_MS} ms`)), STOPPED_MS);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  }).catch((error) => fail(error.message));
}

// The browsers and programs of `stopping` (all of `nodes` unless named) stop, their data kept
// for a start again on `node.place`; they leave `nodes`.
export async function stopKeepingData(nodes, stopping = [...nodes]) {
  for (const node of stopping) {
    nodes.splice(nodes.indexOf(node), 1);
    await node.browser?.close();
    node.backend.kill('SIGTERM');
    await exited(node.backend, node.label);
  }
}

// A program `stopKeepingData` stopped starts again on its data root and place, with a browser of
// its own on its new address past the splash; it joins `nodes` again.
export async function startAgain(node, puppeteer, chromium, nodes) {
  node.backend = startBackend(node.dataDir, node.place);
  const address = await interfaceAddress(node.backend).catch((error) => fail(`${node.label} after its restart: ${error.message}`));
  node.browser = await puppeteer.launch({
    executablePath: node.place.browser ?? chromium,
    pipe: true,
    headless: true,
    args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), '--window-size=1100,700'],
    defaultViewport: { width: 1100, height: 700 },
  });
  node.page = await node.browser.newPage();
  nodes.push(node);
  await node.page.goto(address);
  await waitForSplashToLeave(node.page);
}

// The group `groupName` on screen: entered from Explorar unless it is open already.
export async function enterGroup(page, groupName) {
  const entry = `[data-screen=explorar] button${byText(groupName)}`;
  await page.waitForSelector(`${entry}, [data-screen=group]`, { timeout: STEP_TIMEOUT_MS });
  if (!(await page.$('[data-screen=group]'))) await page.click(entry);
  await waitFor(page, '[data-screen=group]', `${groupName} never opened`);
}

// A test of real programs from its first step to its last, as the file's whole run: `steps(run)`
// gets what twoNodeSetup(`tools`) gives, `run.nodes` and `run.problems` for startNode, and
// `run.atEnd`, undoings to run once the programs stop (the latest first); the pages' problems then
// fail the test. However it ends, every program stops, its pages' last screenshots and logs kept
// as "<name>-<label>-…" (after a pass too, unless `keepLast` is false), and a failure exits 1.
export function runPrograms(name, tools, steps, { keepLast = true } = {}) {
  const main = async () => {
    const run = { ...twoNodeSetup(tools), nodes: [], problems: [], atEnd: [] };
    let lastShot = name;
    try {
      await steps(run);
      await failOnProblems(run.nodes, run.problems);
      if (!keepLast) lastShot = null;
      console.log(`PASS (screenshots in ${run.artifacts})`);
    } finally {
      await stopNodes(run.nodes, run.artifacts, lastShot);
      for (const undo of run.atEnd.reverse()) await undo();
    }
  };
  main().catch((error) => {
    if (process.exitCode !== 1) console.error(`FAIL: ${error.stack ?? error}`);
    process.exit(1);
  });
}

export async function waitFor(page, selector, what, timeout = STEP_TIMEOUT_MS) {
  return page.waitForSelector(selector, { timeout }).catch(() => fail(what));
}

export async function setInput(page, selector, value) {
  await page.$eval(
    selector,
    (input, value) => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    value,
  );
}

// Writes `text` in the open conversation and sends it.
export async function send(page, text) {
  await setInput(page, 'textarea[name=composer]', text);
  await page.click('[data-action=send]');
}

// Waits until a message holding `text` is shown; fails with `what` after `within` ms.
export async function expectMessage(page, text, within, what) {
  await page
    .waitForFunction((text) => [...document.querySelectorAll('.message-text')].some((p) => p.textContent.includes(text)), { timeout: within }, text)
    .catch(() => fail(what));
}

export async function createGroup(page, groupName) {
  await click(page, 'Crear grupo');
  await waitFor(page, '[data-dialog=create-group] input[name=group-name]', 'the creation form never opened');
  await page.type('[data-dialog=create-group] input[name=group-name]', groupName);
  // A node still starting refuses the creation with a sentence saying so; a person would try again.
  const started = Date.now();
  for (;;) {
    await page.click('[data-action=create-group]');
    const outcome = await page
      .waitForFunction(() => document.querySelector('[data-dialog=create-group] input[name=invitation-link], [data-dialog=create-group] .error'), {
        timeout: STEP_TIMEOUT_MS,
      })
      .then((handle) => handle.evaluate((element) => element.className));
    if (!outcome.includes('error') || Date.now() - started > JOIN_TIMEOUT_MS) break;
    const text = await page.$eval('[data-dialog=create-group] .error', (element) => element.textContent);
    if (!text.includes('arrancando')) break;
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  const link = await page
    .waitForFunction(() => document.querySelector('[data-dialog=create-group] input[name=invitation-link]')?.value || null, {
      timeout: STEP_TIMEOUT_MS,
    })
    .catch(async () => fail(`no invitation after creating the group: ${await page.$eval('[data-dialog=create-group]', (d) => d.innerText)}`));
  const invitation = await link.jsonValue();
  await page.click('[data-action=enter-created]');
  await waitFor(page, '[data-screen=group]', 'A never entered the new group');
  return invitation;
}

export async function joinWith(page, invitation) {
  await setInput(page, 'input[name=explore-search]', invitation);
  await waitFor(page, '[data-action=accept-invitation]:not([disabled])', 'the invitation preview never offered to enter');
  await page.click('[data-action=accept-invitation]');
  await waitFor(page, '[data-screen=group]', `B never entered the group`, JOIN_TIMEOUT_MS).catch(async (error) => {
    const dialog = await page.$eval('[data-dialog=invitation-preview]', (d) => d.innerText).catch(() => '');
    const notice = await page.$eval('[role=status]', (n) => n.innerText).catch(() => '');
    throw new Error(`${error.message} (dialog: ${dialog} notice: ${notice})`);
  });
}

// The member count in the open group's header: people, each once whatever devices they use. A
// count taken before the other's presence reached the node is set right by the node's member
// count, 50 s after its start and then every 5 minutes.
export const MEMBERS_TIMEOUT_MS = 75000;

export async function expectMembers(page, label, count, timeout = MEMBERS_TIMEOUT_MS) {
  await page
    .waitForFunction(
      (count) => Number.parseInt(document.querySelector('[data-figure=header-members]')?.textContent ?? '', 10) === count,
      { timeout },
      count,
    )
    .catch(async () => {
      const shown = await page.$eval('[data-figure=header-members]', (figure) => figure.textContent).catch(() => '');
      fail(`${label}'s group header reads "${shown}", not ${count} members`);
    });
}
