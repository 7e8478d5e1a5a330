#!/usr/bin/env node
// A new chat while strangers flood the asked person's inbox, end to end: on the made LAN
// (10.77.0.1, given by tests/isolated_network.sh --lan, with four more addresses the test adds to
// it) an inbox node and two real programs, each driven by its own Chromium. B (Beto) shows his
// permanent link; four other addresses post junk into B's inbox on the node, as fast as it takes
// them, until B's Chats tab shows C's request (120 s at most); 5 s into the flood C (Carla) types
// B's link and presses "Empezar chat" once. C's request goes out (C's program asks the busy node
// again and C's review says so while it waits) and B's Chats tab shows it. The flood's figures and
// the times are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots and, after a failure, the logs go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { linkFields, reviewOwner, showChats, shownPermanentLink } from './account_steps.mjs';
import { runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { onboard } from './two_nodes.mjs';

const FLOOD_MS = 120000;
const FLOODERS = ['10.77.0.11', '10.77.0.12', '10.77.0.13', '10.77.0.14'];
const ASK_AFTER_MS = 5000;
// C's program asks a busy node again for a minute; the request then goes, or the review says why not.
const REQUEST_GOES_MS = 120000;
// The owner reads the inbox every 45 s, and pages through the flood's items to reach C's.
const REQUEST_SHOWS_MS = 150000;
const JUNK = Buffer.from('no es una solicitud');

const textOf = (page, selector) => page.$eval(selector, (element) => element.innerText).catch(() => '');

// One post from `from`; its status, or 0 when the node closed the connection unanswered.
function post(base, from, path, agent) {
  return new Promise((resolve) => {
    const request = http.request(new URL(path, base), { method: 'POST', localAddress: from, agent, timeout: 10000 }, (response) => {
      response.resume();
      response.on('end', () => resolve(response.statusCode));
    });
    request.on('timeout', () => request.destroy());
    request.on('error', () => resolve(0));
    request.end(JUNK);
  });
}

// Every address posts into the inbox, one post after another, until `end.at` or until `end.now`
// is set; the statuses counted.
async function flood(base, inbox, end) {
  const statuses = {};
  await Promise.all(
    FLOODERS.map(async (from) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1, localAddress: from });
      while (!end.now && Date.now() < end.at) {
        const status = await post(base, from, `/inbox/${inbox}`, agent);
        statuses[status] = (statuses[status] ?? 0) + 1;
      }
      agent.destroy();
    }),
  );
  return statuses;
}

// C types B's link in "Añadir por enlace", sees Beto's name and asks once; answers whether the
// review said that the program asks again, and what it said.
async function askThroughLinkDuringFlood(c, url) {
  await reviewOwner(c, url, 'Beto');
  await c.page.click('[data-action=start-chat]');
  const outcome = await c.page
    .waitForFunction(
      () => {
        const retry = document.querySelector('[data-dialog=link-review] [data-figure=review-retry]')?.textContent;
        if (retry) window.__retrySaid = retry;
        if (!document.querySelector('[data-dialog=link-review]')) return 'gone';
        return document.querySelector('[data-dialog=link-review] [role=alert]')?.textContent || null;
      },
      { timeout: REQUEST_GOES_MS, polling: 100 },
    )
    .then((handle) => handle.jsonValue())
    .catch(async () => fail(`C's request through B's link never went: ${await textOf(c.page, '[data-dialog=link-review]')}`));
  const said = await c.page.evaluate(() => window.__retrySaid ?? '');
  if (said) console.log(`C's review said meanwhile: ${said}`);
  if (outcome !== 'gone') fail(`C's one press to ask through B's link during the flood was answered: ${outcome}`);
}

runOnInboxLan('pchat-flood', ['ip'], async (lan) => {
  const { artifacts, httpUrl } = lan;
  const added = [];
  let flooding = Promise.resolve({});
  lan.atEnd.push(() => {
    for (const address of added) execFileSync('ip', ['addr', 'del', `${address}/24`, 'dev', 'lan0']);
  });
  lan.atEnd.push(() => flooding.catch(() => {}));
  for (const address of FLOODERS) {
    execFileSync('ip', ['addr', 'add', `${address}/24`, 'dev', 'lan0']);
    added.push(address);
  }
  const b = await startOnLan(lan, 'B');
  const c = await startOnLan(lan, 'C');
  await Promise.all([onboard(b, 'Beto'), onboard(c, 'Carla')]);
  const url = await shownPermanentLink(b.page, 'B');
  const { inbox: inboxAddress } = linkFields(url);
  if (!/^[A-Za-z0-9_-]{32}$/.test(inboxAddress ?? '')) fail(`B's link ${url} names no inbox address`);

  const floodStart = Date.now();
  const floodEnd = floodStart + FLOOD_MS;
  const end = { at: floodEnd, now: false };
  lan.atEnd.push(() => (end.now = true));
  flooding = flood(httpUrl, inboxAddress, end);
  console.log(`four addresses flood B's inbox ${inboxAddress} until B shows C's request, ${FLOOD_MS / 1000} s at most`);
  await new Promise((resolve) => setTimeout(resolve, ASK_AFTER_MS));
  const pressedAt = Date.now();
  await askThroughLinkDuringFlood(c, url);
  console.log(`C's request went out ${((Date.now() - pressedAt) / 1000).toFixed(1)} s after the press, ` +
    `${Date.now() < floodEnd ? 'during the flood' : `${((Date.now() - floodEnd) / 1000).toFixed(1)} s after it ended`}`);

  await showChats(b.page, 'B');
  const card = await b.page
    .waitForFunction(() => [...document.querySelectorAll('[data-screen=chats] [data-request-id]')].find((card) => card.innerText.includes('Carla')) ?? null, {
      timeout: REQUEST_SHOWS_MS,
      polling: 500,
    })
    .catch(() => fail(`B's Chats screen never showed C's request (${((Date.now() - floodEnd) / 1000).toFixed(0)} s after the flood ended)`));
  await card.dispose();
  const seenAt = Date.now();
  console.log(`B sees C's request ${((seenAt - pressedAt) / 1000).toFixed(1)} s after C pressed, ` +
    `${seenAt < floodEnd ? `${((seenAt - floodStart) / 1000).toFixed(1)} s into the flood, which stops then` : `${((seenAt - floodEnd) / 1000).toFixed(1)} s after it ended`}`);
  end.now = true;
  const statuses = await flooding;
  console.log(`the flood's posts, by the node's answer: ${JSON.stringify(statuses)}`);
  if (!statuses[429]) fail(`the node refused none of the flood's posts (${JSON.stringify(statuses)}): the test floods nothing`);

  await b.page.screenshot({ path: join(artifacts, 'pchat-flood-B.png') });
}, { keepLast: false });
