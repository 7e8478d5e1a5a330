#!/usr/bin/env node
// A LAN node that serves made-up inbox items and refuses every deletion holds back no request.
// On the made LAN (10.77.0.1, given by tests/isolated_network.sh --lan) an inbox node, three real
// programs A, B and C in one group, and beside them a hostile node made here: it answers "/health"
// offering an inbox, serves 2,000 made-up items from any inbox it is asked for, takes posts and
// records without keeping them, and answers every DELETE with 503. Only B knows it (B's Nerve
// list names it beside the inbox node). Once B has listed 1,999 or more of the made-up items for
// deletion (read from B's store with sqlite3), A asks B for a chat through their group: B must see
// it within a minute (B reads its inbox every 45 s). Then the hostile node goes, and C asks B: B
// must see that one within a minute too. How long each took, and how many deletions the hostile
// node was asked, are printed.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_INBOX_NODE     the inbox node, examples/inbox_node (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fail } from './harness.mjs';
import { run } from './media_steps.mjs';
import { LAN_IP, acceptRequest, askForChat, runOnInboxLan, startOnLan } from './pchat_steps.mjs';
import { createGroup, expectMessage, joinWith, onboard, send } from './two_nodes.mjs';

const MADE_UP_ITEMS = 2000;
// Long enough for a program that lists them a share at a time, halving it each pass (some ten
// passes), so that such a program fails on the request rather than here.
const LISTED_MS = 12 * 60 * 1000;
const MESSAGE_ARRIVES_MS = 30000;
const GROUP_NAME = 'Vecinos';

// The hostile node on the LAN: what it answers, and how many deletions it was asked.
function startRefusingNode() {
  const now = Math.floor(Date.now() / 1000);
  // Items of a known kind and version that no key opens, from the last hour, one a second.
  const items = Array.from({ length: MADE_UP_ITEMS }, (_, k) => ({
    id: randomBytes(16).toString('hex'),
    ts: now - 3600 + k,
    blob: Buffer.concat([Buffer.from([1, 1]), randomBytes(62)]).toString('base64url'),
  }));
  const node = { deletions: 0, pagesServed: 0, url: '' };
  const answer = (response, status, body) => {
    response.writeHead(status, { 'content-type': 'application/json' });
    response.end(JSON.stringify(body));
  };
  node.server = createServer((request, response) => {
    request.resume();
    request.on('end', () => {
      const url = new URL(request.url, 'http://node');
      if (request.method === 'GET' && url.pathname === '/health') return answer(response, 200, { ok: true, inbox: 1 });
      if (/^\/inbox\/[^/]+\/items\/[^/]+$/.test(url.pathname) && request.method === 'DELETE') {
        node.deletions += 1;
        return answer(response, 503, { error: 'unavailable' });
      }
      if (/^\/inbox\/[^/]+\/items$/.test(url.pathname)) {
        if (request.method === 'POST') return answer(response, 200, { id: randomBytes(16).toString('hex') });
        const after = Number(url.searchParams.get('after') ?? 0);
        const limit = Math.min(Number(url.searchParams.get('limit') ?? 100), 100);
        node.pagesServed += 1;
        return answer(response, 200, { items: items.filter((item) => item.ts > after).slice(0, limit) });
      }
      if (request.method === 'PUT') return answer(response, 200, {});
      return answer(response, 404, { error: 'not_found' });
    });
  });
  return new Promise((resolve) =>
    node.server.listen(0, LAN_IP, () => {
      node.url = `http://${LAN_IP}:${node.server.address().port}`;
      resolve(node);
    }),
  );
}

// How many of the hostile node's items B lists for deletion now: one setting per entry, under
// "pchat:todel:".
function listedFor(dataDir, nodeUrl) {
  const text = run('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'),
    "SELECT value FROM config WHERE key >= 'pchat:todel:' AND key < 'pchat:todel;'"]).trim();
  if (!text) return 0;
  return text.split('\n').filter((line) => JSON.parse(line).u === nodeUrl).length;
}

async function listedAtLeast(b, hostile, count) {
  const started = Date.now();
  for (;;) {
    const listed = listedFor(b.dataDir, hostile.url);
    if (listed >= count) {
      console.log(`B listed ${listed} of the hostile node's items (waited ${((Date.now() - started) / 1000).toFixed(0)} s once the group was set up); the node was asked ${hostile.deletions} deletions`);
      return;
    }
    if (Date.now() - started > LISTED_MS) fail(`B lists ${listed} of the hostile node's items after ${LISTED_MS / 1000} s, not ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
}

runOnInboxLan('refusing-node', ['sqlite3'], async (lan) => {
  const hostile = await startRefusingNode();
  lan.atEnd.push(() => hostile.server.close());

  const a = await startOnLan(lan, 'A');
  const b = await startOnLan(lan, 'B', `${lan.httpUrl}\n${hostile.url}`);
  const c = await startOnLan(lan, 'C');
  await Promise.all([onboard(a, 'Ana'), onboard(b, 'Beto'), onboard(c, 'Carla')]);
  const invitation = await createGroup(a.page, GROUP_NAME);
  await joinWith(b.page, invitation);
  await joinWith(c.page, invitation);
  await send(b.page, 'Hola, soy Beto');
  await expectMessage(a.page, 'Hola, soy Beto', MESSAGE_ARRIVES_MS, "B's group message never reached A");
  await expectMessage(c.page, 'Hola, soy Beto', MESSAGE_ARRIVES_MS, "B's group message never reached C");

  await listedAtLeast(b, hostile, MADE_UP_ITEMS - 1);
  const asked = hostile.deletions;
  const fromA = { sentAt: await askForChat(a, 'Beto') };
  await acceptRequest(b, 'Ana', GROUP_NAME, fromA);
  console.log(`beside the hostile node, which was asked ${hostile.deletions - asked} more deletion(s) meanwhile`);

  await new Promise((resolve) => hostile.server.close(resolve));
  hostile.server.closeAllConnections?.();
  const fromC = { sentAt: await askForChat(c, 'Beto') };
  await acceptRequest(b, 'Carla', GROUP_NAME, fromC);
  console.log('with the hostile node gone, the request reached B too');
});
