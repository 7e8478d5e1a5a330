#!/usr/bin/env node
// What the program prints for the person to open, and what the README tells her to open, in a
// real browser against the real program in browser mode.
//
// With a runtime folder of the test's own as XDG_RUNTIME_DIR (0700, then open to others: 0755) and
// without any: the program's "Interfaz:" line holds no key and no run of 64 hex digits, and names a
// file:// file in the runtime folder's corvetail/ when only she can enter it, else in the data
// folder's run/; the file is this user's, 0600,
// in a folder of this user's that is 0700, and holds the keyed address of the page's port. A second
// launch on the same data folder prints the very same line. Chromium handed the file as its argument,
// as a desktop hands a clicked file, lands on the page at http://127.0.0.1:<port>/, past the splash,
// with no key left in its address bar; and no command line on the machine (the program's, the
// browser's and its helpers') holds the key. Once the program ends (SIGTERM), the file is gone.
// The README and docs/running.md show the line as a file, never as a keyed address.
//
// Before, the line was the keyed address itself, which went whole onto the browser's command line
// (every user of the machine reads /proc/*/cmdline), and the README told her to open it.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { STEP_TIMEOUT_MS, addressInPageFile, fail, printedInterface, startBackend } from './harness.mjs';
import { partsOf } from './page_client_steps.mjs';
import { commandLinesHolding, landed, launchBrowser } from './page_trust_steps.mjs';
import { seconds } from './program_lost_steps.mjs';
import { exited, runPrograms, waitFor } from './two_nodes.mjs';

const KEY_LIKE = /#key=|[0-9a-fA-F]{64}/;

// Fails unless `line` names a file:// file and holds nothing like a key; answers the file's path.
function fileOfLine(line, who) {
  if (KEY_LIKE.test(line)) fail(`${who} holds a key: "${line}"`);
  if (!line.startsWith('file:///')) fail(`${who} names no file: "${line}"`);
  return fileURLToPath(line);
}

// Fails unless `path` is this user's with mode `mode` (and nothing more); says what it found.
function ownedWithMode(path, mode, what) {
  const info = statSync(path);
  const found = info.mode & 0o7777;
  console.log(`${what} ${path}: mode ${found.toString(8)}, owner ${info.uid}`);
  if (info.uid !== process.getuid()) fail(`${what} ${path} is owned by ${info.uid}, not by this user (${process.getuid()})`);
  if (found !== mode) fail(`${what} ${path} has mode ${found.toString(8)}, not ${mode.toString(8)}`);
}

// `runtime`: the mode of the runtime folder the test makes for XDG_RUNTIME_DIR (none: unset); the
// file goes there only when it is closed to others.
const cases = [
  { name: 'with a runtime folder of her own', runtime: 0o700, inRuntime: true },
  { name: 'with a runtime folder open to others', runtime: 0o755, inRuntime: false },
  { name: 'without a runtime folder', runtime: null, inRuntime: false },
];

runPrograms('printed-line', [], async (run) => {
  const { puppeteer, chromium, artifacts } = run;

  // ---- What the README tells her to open ----------------------------------------------------------
  for (const doc of ['README.md', 'docs/running.md']) {
    const text = readFileSync(fileURLToPath(new URL(`../../${doc}`, import.meta.url)), 'utf8');
    const shown = text.split('\n').filter((line) => line.includes('Interfaz:'));
    if (shown.length === 0) fail(`${doc} shows no "Interfaz:" line`);
    const keyed = shown.filter((line) => KEY_LIKE.test(line));
    if (keyed.length > 0) fail(`${doc} tells her to open a keyed address: ${keyed.join(' | ')}`);
    console.log(`${doc}: ${shown.length} line(s) with "Interfaz:", none with a key`);
  }

  for (const c of cases) {
    console.log(`---- ${c.name}`);
    const runtime = c.runtime === null ? null : mkdtempSync(join(tmpdir(), 'corvetail-runtime-'));
    if (runtime) {
      chmodSync(runtime, c.runtime);
      run.atEnd.push(() => rmSync(runtime, { recursive: true, force: true }));
    }
    const node = { label: `runtime-${c.runtime?.toString(8) ?? 'unset'}`, dataDir: mkdtempSync(join(tmpdir(), 'corvetail-printed-')) };
    node.place = { env: { XDG_RUNTIME_DIR: runtime ?? undefined } };
    node.backend = startBackend(node.dataDir, node.place);
    run.nodes.push(node);
    const line = await printedInterface(node.backend).catch((error) => fail(error.message));
    const file = fileOfLine(line, 'the printed line');
    const folder = c.inRuntime ? join(runtime, 'corvetail') : join(node.dataDir, 'run');
    if (dirname(file) !== folder) fail(`the file ${file} is not in ${folder}`);
    ownedWithMode(file, 0o600, 'the file');
    ownedWithMode(folder, 0o700, 'its folder');
    const { port, key } = partsOf(addressInPageFile(line));

    // A second launch on the same data folder names the same file.
    const second = startBackend(node.dataDir, node.place);
    const again = await printedInterface(second).catch((error) => fail(error.message));
    await exited(second, 'the second launch');
    fileOfLine(again, "the second launch's line");
    if (again !== line) fail(`the second launch printed "${again}", not "${line}"`);
    console.log(`the second launch on the same data folder printed the same line and ended (exit ${second.exitCode})`);

    // The file handed to Chromium, as a click on it does.
    const since = Date.now();
    node.browser = await launchBrowser(puppeteer, chromium, [line]);
    const target = await node.browser
      .waitForTarget((found) => found.type() === 'page' && found.url().startsWith('http://127.0.0.1:'), { timeout: STEP_TIMEOUT_MS })
      .catch(() => fail(`Chromium given ${line} never reached the page`));
    node.page = await target.page();
    await landed(node.page, line);
    await waitFor(node.page, '[data-layer=onboarding]', 'the page the file opened shows no first start');
    const bar = node.page.url();
    console.log(`Chromium given the file showed the page in ${seconds(Date.now() - since)}, at ${bar}`);
    if (bar !== `http://127.0.0.1:${port}/`) fail(`the page is at ${bar}, not http://127.0.0.1:${port}/ with no key`);
    const holding = commandLinesHolding(key);
    if (holding.length > 0) fail(`a command line on the machine holds the key: ${holding.join(' | ')}`);
    console.log('no command line on the machine holds the key');
    await node.page.screenshot({ path: join(artifacts, `printed-line-${node.label}.png`) });

    node.backend.kill('SIGTERM');
    await exited(node.backend, 'the program');
    if (existsSync(file)) fail(`the file ${file} is still there after the program ended`);
    console.log('once the program ended, its file was gone');
  }
});
