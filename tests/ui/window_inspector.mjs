// The page in the program's own window (WebKitGTK), read and driven through WebKit's remote
// inspector: a program started with WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:<port> in its
// environment lists its window's page on that port, and the inspector's socket evaluates scripts
// in it. What the shell does itself (its file dialog, a drop from the desktop) stays the shell's:
// the test does it on the display (xdnd_drop.py). A page that loads again is followed.
//
//   const page = await openWindowInspector(port);
//   await page.waitFor('document.querySelector("[data-screen=baul]")', 'the Baúl never opened');
//   await page.evaluate('document.querySelector("button").click()');
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { STEP_TIMEOUT_MS, fail } from './harness.mjs';

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The `ws` package puppeteer-core brings: Debian's Node 18 has no WebSocket of its own.
function loadWebSocket() {
  const require = createRequire(fileURLToPath(new URL('../../ui/package.json', import.meta.url)));
  try {
    return createRequire(require.resolve('puppeteer-core'))('ws');
  } catch {
    return fail('the ws package of puppeteer-core is missing from ui/node_modules: run scripts/install-deps');
  }
}

// The socket of the window's page, once the inspector lists it.
async function pageSocket(port, within) {
  const deadline = Date.now() + within;
  for (;;) {
    const listing = await fetch(`http://127.0.0.1:${port}/`).then((response) => response.text()).catch(() => '');
    const socket = /\/socket\/\d+\/\d+\/WebPage/.exec(listing)?.[0];
    if (socket) return `ws://127.0.0.1:${port}${socket}`;
    if (Date.now() > deadline) fail(`the window's inspector on port ${port} listed no page within ${within} ms`);
    await pause(250);
  }
}

export async function openWindowInspector(port, within = 60000) {
  const WebSocket = loadWebSocket();
  const socket = new WebSocket(await pageSocket(port, within));
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  }).catch((error) => fail(`the window's inspector refused its socket: ${error.message}`));
  let target = null;
  let next = 1;
  const waiting = new Map();
  socket.on('message', (data) => {
    const message = JSON.parse(data.toString());
    if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') target = message.params.targetInfo.targetId;
    if (message.method !== 'Target.dispatchMessageFromTarget') return;
    const inner = JSON.parse(message.params.message);
    waiting.get(inner.id)?.(inner);
    waiting.delete(inner.id);
  });

  // The value of `expression` in the page, by value; a script that throws fails the test.
  async function evaluate(expression) {
    const deadline = Date.now() + STEP_TIMEOUT_MS;
    while (!target) {
      if (Date.now() > deadline) fail(`the window's inspector named no page within ${STEP_TIMEOUT_MS} ms`);
      await pause(50);
    }
    const id = next++;
    const answer = new Promise((resolve) => waiting.set(id, resolve));
    const message = { id, method: 'Runtime.evaluate', params: { expression, returnByValue: true } };
    socket.send(JSON.stringify({ id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify(message) } }));
    const reply = await Promise.race([answer, pause(STEP_TIMEOUT_MS).then(() => null)]);
    if (!reply) fail(`the window's page did not answer "${expression.slice(0, 80)}" within ${STEP_TIMEOUT_MS} ms`);
    if (reply.error || reply.result?.wasThrown) fail(`the window's page threw on "${expression.slice(0, 80)}": ${JSON.stringify(reply.error ?? reply.result.result)}`);
    return reply.result.result.value;
  }

  // The value of `expression` once it is truthy, read every 100 ms; fails saying `what`.
  async function waitFor(expression, what, timeout = STEP_TIMEOUT_MS) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await evaluate(expression);
      if (value) return value;
      if (Date.now() > deadline) fail(what);
      await pause(100);
    }
  }

  return { evaluate, waitFor, close: () => socket.close() };
}
