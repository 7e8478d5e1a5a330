#!/usr/bin/env node
// Someone on the machine who read the page's key, with a plain HTTP client beside the person's tab,
// in a real browser against the real program in browser mode.
//
// The program starts and no page has opened yet: the client shows the key every way it could (as
// the calls' token, in a header of its own, as a token it makes from the key, or nothing) and asks
// for the recovery phrase, a draft and a text sent, opens the event stream and uploads a file:
// each is refused (403). Ana then opens the file the program names, as she would, goes through the
// first start, makes her group "Vecinos" and types a draft. The client, told the group's id, asks
// the same again with every token he could make from the key and from this start: all refused, his
// claim with the key refused as the start of another page (409), his claim with a credential of
// his own refused (403), and no /hello of this start proves his credential. Nothing he was
// answered holds a word of the phrase or the draft, and his text is nowhere in the store. From
// Ana's own tab, with her browser's credential, the phrase and the draft do come.
//
// On the program that answered the key itself, the client reads the 12 words before any page and
// after, with `curl` and no page at all.
//   CORVETAIL_BIN            the program (required)
//   CORVETAIL_UI_ARTIFACTS   where the screenshots go
//   CHROMIUM_BIN             the browser (default /usr/bin/chromium)
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { COMPOSER, composerText } from './composer_steps.mjs';
import { STEP_TIMEOUT_MS, fail, pageCall } from './harness.mjs';
import { mac, newHex, pageClient, texts } from './page_client_steps.mjs';
import { launchBrowser, newTab, openPrintedFile, rawRequest, startPrinting } from './page_trust_steps.mjs';
import { seconds, until } from './program_lost_steps.mjs';
import { createGroup, onboard, runPrograms } from './two_nodes.mjs';

const GROUP = 'Vecinos';
const DRAFT = 'Borrador que solo lee Ana';
const HIS_TEXT = 'Texto de quien vio la clave';

// Each way the client shows the key, for a start `start` of `port`: a header on calls and uploads,
// and the event stream's query.
function keyForms(key, port, start) {
  const made = mac(key, texts.calls(port, start));
  return [
    { name: 'the key as the token', headers: { 'X-Corvetail-Token': key }, query: `token=${key}` },
    { name: 'the key in a header of its own', headers: { 'X-Corvetail-Key': key }, query: `key=${key}` },
    { name: "a calls token made with the key", headers: { 'X-Corvetail-Token': made }, query: `token=${made}` },
    { name: 'nothing', headers: {}, query: '' },
  ];
}

// Every request of the client with each form, as {what, status, text}.
async function askEverything(port, forms, groupId) {
  const asked = [];
  const json = { 'Content-Type': 'application/json' };
  for (const form of forms) {
    const calls = [
      ['get_seed_phrase', {}],
      ['get_composer_draft', { groupId }],
      ['send_message', { groupId, text: HIS_TEXT, replyToId: null, sendId: newHex().slice(0, 32) }],
    ];
    for (const [name, args] of calls) {
      const answer = await rawRequest(port, `/ipc/${name}`, { method: 'POST', headers: { ...json, ...form.headers }, body: JSON.stringify(args) });
      asked.push({ what: `${name} with ${form.name}`, ...answer });
    }
    const stream = await rawRequest(port, `/events?${form.query}${form.query ? '&' : ''}nonce=${newHex()}`);
    asked.push({ what: `the event stream with ${form.name}`, ...stream });
    const upload = await rawRequest(port, '/upload/nota.txt', { method: 'POST', headers: { 'Content-Type': 'application/octet-stream', ...form.headers }, body: 'hola' });
    asked.push({ what: `an upload with ${form.name}`, ...upload });
  }
  return asked;
}

// Fails unless every request in `asked` was refused with 403; prints the count.
function allRefused(asked, when) {
  const answered = asked.filter((request) => request.status !== 403);
  console.log(`${when}: ${asked.length} requests, ${asked.length - answered.length} refused (403)`);
  if (answered.length > 0) fail(`${when} the client was answered: ${answered.map((request) => `${request.what}: ${request.status} ${request.text.slice(0, 120)}`).join(' | ')}`);
}

// The messages of `dataDir`'s store holding exactly `text`.
function storedTimes(dataDir, text) {
  const answer = spawnSync('sqlite3', ['-readonly', join(dataDir, 'db', 'corvetail.db'), `SELECT count(*) FROM messages WHERE text = '${text}'`], { encoding: 'utf8' });
  if (answer.status !== 0) fail(`sqlite3 could not read the store: ${answer.stderr}`);
  return Number(answer.stdout.trim());
}

runPrograms('seen-key-reads-nothing', ['sqlite3'], async (run) => {
  const { puppeteer, chromium, artifacts } = run;
  const a = await startPrinting({ label: 'A' }, run.nodes);
  const { port, key } = a;
  const client = pageClient(port);

  // ---- The key before any page -------------------------------------------------------------------
  const { start } = await client.hello();
  const before = await askEverything(port, keyForms(key, port, start), newHex());
  allRefused(before, 'with the key and no page yet');

  // ---- Ana opens the printed file and goes through the first start ---------------------------------
  a.browser = await launchBrowser(puppeteer, chromium);
  a.page = await newTab(a.browser, run.problems);
  const opened = await openPrintedFile(a.page, a.fileUrl);
  console.log(`the printed file opened the page in ${seconds(opened)}`);
  const phrase = await onboard(a, 'Ana');
  await createGroup(a.page, GROUP);
  await composerText(a.page);
  await a.page.type(COMPOSER, DRAFT);
  const groups = JSON.parse((await pageCall(a.page, 'list_groups')).text);
  const groupId = groups.find((group) => group.name === GROUP)?.id;
  if (!groupId) fail(`Ana's groups hold no "${GROUP}": ${JSON.stringify(groups).slice(0, 200)}`);
  const drafted = async () => (await pageCall(a.page, 'get_composer_draft', { groupId })).text.includes(DRAFT);
  const keptAfter = await until(drafted, STEP_TIMEOUT_MS, 'the program never kept the draft Ana typed');
  console.log(`the program kept Ana's draft ${seconds(keptAfter)} after she typed it`);

  // ---- The key, and all it could make, once her tab took the start -------------------------------
  const after = await askEverything(port, keyForms(key, port, start), groupId);
  const claims = [
    { what: 'a claim with the key', expected: 409, ...(await client.claimWithKey(key)) },
    { what: 'a claim with a credential of his own', expected: 403, ...(await client.claimWithCredential()) },
  ];
  for (const claim of claims) console.log(`${claim.what}: ${claim.status} ${claim.text.slice(0, 80)}`);
  const wrong = claims.filter((claim) => claim.status !== claim.expected);
  if (wrong.length > 0) fail(`the client's claims were answered ${wrong.map((claim) => `${claim.what}: ${claim.status}, not ${claim.expected}`).join('; ')}`);
  // His own credential's token, which a claim refused does not open.
  after.push(...(await askEverything(port, [{ name: 'his own credential', headers: { 'X-Corvetail-Token': mac(client.credential, texts.calls(port, start)) }, query: `token=${mac(client.credential, texts.calls(port, start))}` }], groupId)));
  allRefused(after, "with the key once Ana's tab took the start");
  const hello = await client.hello();
  if ((hello.pages ?? []).includes(mac(client.credential, texts.pageHello(port, hello.nonce, hello.start)))) fail("this start's /hello proves the client's credential");

  // Nothing he was answered holds what is Ana's, and his text went nowhere.
  const opening = phrase.split(' ').slice(0, 3).join(' ');
  const leaked = [...before, ...after, ...claims].filter((answer) => answer.text.includes(opening) || answer.text.includes(DRAFT));
  if (leaked.length > 0) fail(`the client read Ana's phrase or draft in: ${leaked.map((answer) => answer.what).join(', ')}`);
  const stored = storedTimes(a.dataDir, HIS_TEXT);
  if (stored !== 0) fail(`the client's text is in the store ${stored} time(s)`);
  console.log("no answer to the client holds a word of Ana's phrase or her draft, and his text is not in the store");

  // ---- Ana herself still reads them -----------------------------------------------------------------
  const own = await pageCall(a.page, 'get_seed_phrase');
  if (own.status !== 200 || JSON.parse(own.text) !== phrase) fail(`from Ana's tab the phrase answered ${own.status} ${own.text.slice(0, 80)}, not the 12 words she was shown`);
  if (!(await drafted())) fail("from Ana's tab her draft no longer reads");
  console.log("from Ana's tab the recovery phrase and her draft both read");
  await a.page.screenshot({ path: join(artifacts, 'seen-key-reads-nothing.png') });
});
