// One page against the stand-in backend, for the tests that give the program's answers through
// the page's request interception: what must be there before the first step, and the backend
// and the browser stopped whatever the outcome.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { artifactsFolder, chromiumPath, fail, interfaceAddress, loadPuppeteer, startStandIn, watchPage } from './harness.mjs';

// The browser, the built interface and the screenshots' folder; fails naming what is missing.
export function standInSetup() {
  const chromium = chromiumPath();
  const dist = process.env.CORVETAIL_UI_DIST;
  if (!dist || !existsSync(join(dist, 'index.html'))) fail('CORVETAIL_UI_DIST must name the built interface');
  return { chromium, dist, artifacts: artifactsFolder() };
}

// Runs `steps(page, address)` on a fresh page of a browser `height` pixels high, started with
// `browserArgs` besides. The steps load the address themselves, since the commands' answers must
// be in place before the first load. Errors the page reported along the way fail the test once
// the steps are done.
export async function onStandInPage({ chromium, dist, artifacts }, height, steps, { browserArgs = [] } = {}) {
  const puppeteer = loadPuppeteer();
  const backend = startStandIn(dist);
  let browser;
  try {
    const address = await interfaceAddress(backend).catch((error) => fail(error.message));
    browser = await puppeteer.launch({
      executablePath: chromium,
      headless: true,
      args: [...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), `--window-size=1100,${height}`, ...browserArgs],
      defaultViewport: { width: 1100, height },
    });
    const page = await browser.newPage();
    const problems = [];
    watchPage(page, problems);
    await steps(page, address);
    if (problems.length > 0) fail(problems.join('\n'));
    console.log(`PASS (screenshots in ${artifacts})`);
  } finally {
    await browser?.close();
    backend.kill('SIGTERM');
  }
}

// Raises an event on the page as the program would, through the stand-in's own hook (keyed with the
// forwarding file's key, mock_backend.mjs); fails when no stream of the start listens.
export function eventRaiser(address) {
  const { origin, hash } = new URL(address);
  const key = new URLSearchParams(hash.slice(1)).get('key');
  return async (name, payload) => {
    const response = await fetch(`${origin}/emit/${name}`, { method: 'POST', headers: { 'X-Corvetail-Key': key }, body: JSON.stringify(payload) });
    const reached = Number(await response.text());
    if (!response.ok || reached < 1) fail(`the event ${name} reached no page (${response.status})`);
  };
}

// The page's commands answered by the test: `refusals` with the program's refusal (status 400 and
// its text), `answers` with their JSON (a function of the command's arguments gives it when
// asked), an answer that is a promise once it settles (the test holds it back meanwhile; one that
// rejects is the program's refusal with its reason); while
// `stopped()` says so, every command is refused as a browser refuses a call to a program that is
// not there; any other goes on to the stand-in. Every command is kept in `sent`, name and
// arguments.
export async function answerCommands(page, sent, { answers = {}, refusals = {}, stopped = () => false }) {
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const name = /^\/ipc\/(.+)$/.exec(new URL(request.url()).pathname)?.[1];
    if (!name) return request.continue();
    const args = JSON.parse(request.postData() || '{}');
    sent.push({ name, args });
    if (stopped()) return request.abort('connectionrefused');
    if (Object.hasOwn(refusals, name)) {
      return request.respond({ status: 400, contentType: 'text/plain; charset=utf-8', body: refusals[name] });
    }
    if (Object.hasOwn(answers, name)) {
      const answer = typeof answers[name] === 'function' ? answers[name](args) : answers[name];
      return Promise.resolve(answer).then(
        (value) => request.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(value) }),
        (reason) => request.respond({ status: 400, contentType: 'text/plain; charset=utf-8', body: String(reason) }),
      );
    }
    return request.continue();
  });
}
