// Steps on Ajustes' node roles, shared by the tests that drive them on a real program: a section
// opened, the page's own IPC (and the same sent from the test itself with the page's token), and
// the Nerve or Lethe role switched on from "Contribuir a la red" with the figures the page then
// shows checked against the program's own answer.
import { STEP_TIMEOUT_MS, fail, pageCall, pageToken } from './harness.mjs';
import { letheCapacityLabel, nerveFiguresText } from '../../ui/src/lib/settings_logic.js';
import { pageClient, partsOf } from './page_client_steps.mjs';

/** The page's own IPC, with its own token (harness.mjs pageCall); a refusal throws with the program's sentence. */
export async function pageIpc(page, command, args = {}) {
  const { status, text } = await pageCall(page, command, args);
  if (status !== 200) throw new Error(`${command}: ${status} ${text}`);
  return JSON.parse(text);
}

/**
 * Who calls a program from the test itself ({origin, token}) with the token of the start `page`
 * took: valid for that start, with the page closed as well.
 */
export async function callerOf(page) {
  return { origin: new URL(page.url()).origin, token: await pageToken(page) };
}

/**
 * Who calls `node`'s program from the test itself: with its page's token while a page of it is
 * open (callerOf), else as a client that takes the start with the key of its forwarding file
 * (`node.address`), once for the start, after which no tab takes that start.
 */
export async function callerFor(node) {
  if (node.page) return callerOf(node.page);
  if (!node.client) {
    const { port, key } = partsOf(node.address);
    const client = pageClient(port);
    const claimed = await client.claimWithKey(key);
    if (claimed.status !== 200) throw new Error(`${node.label}'s start refused the test's claim (${claimed.status}): ${claimed.text}`);
    node.client = client;
  }
  return node.client;
}

/**
 * A command to a program sent from the test itself as the page sends it, by `caller` ({origin,
 * token}: callerOf, callerFor, or a pageClient of a program no tab took): no browser's six
 * connections to a host hold it back, and it reaches a program whose page is closed. A refusal
 * throws with the program's sentence.
 */
export async function ipc(caller, command, args = {}) {
  const response = await fetch(`${caller.origin}/ipc/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Corvetail-Token': caller.token ?? '' },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${command}: ${response.status} ${text}`);
  return JSON.parse(text || 'null');
}

/** Opens one section of Ajustes (Ajustes is open) unless it is open already. */
export async function openSection(page, name) {
  const head = await page.waitForSelector(`[data-section=${name}] button.head`, { timeout: STEP_TIMEOUT_MS }).catch(() => fail(`no section ${name}`));
  if ((await head.evaluate((button) => button.getAttribute('aria-expanded'))) !== 'true') await head.click();
}

const figureOf = (page, role) => page.$eval(`[data-figure=${role}-role]`, (line) => line.textContent.replace(/\s+/g, ' ').trim()).catch(() => '');

// Polls `check` (an async test of the program's answer) until it holds; fails saying `what`.
async function comesToHold(check, what) {
  const deadline = Date.now() + STEP_TIMEOUT_MS;
  for (;;) {
    const found = await check();
    if (found) return found;
    if (Date.now() > deadline) fail(what);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

/**
 * Switches the Nerve role on in Ajustes (open) and waits until the page shows the figures the
 * program answers for it; returns those figures.
 */
export async function turnNerveOnInAjustes(page) {
  await openSection(page, 'contribuir');
  const box = await page.waitForSelector('input[data-field=nerve-role]:not([disabled])', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('no Nerve switch'));
  if (await box.evaluate((input) => input.checked)) fail('the Nerve switch was on before it was pressed');
  await box.click();
  const stats = await comesToHold(async () => {
    const answer = await pageIpc(page, 'get_nerve_stats');
    return answer.enabled === true && (await figureOf(page, 'nerve')) === `Activo · ${nerveFiguresText(answer)}` && answer;
  }, 'the Nerve role never showed on with the figures the program answers');
  console.log(`Nerve role on: ${await figureOf(page, 'nerve')}`);
  return stats;
}

/**
 * Chooses the Lethe capacity and switches the Lethe role on in Ajustes (open); waits until the
 * program's running settings hold both and the switch shows on.
 */
export async function turnLetheOnInAjustes(page, capacityGb) {
  await openSection(page, 'contribuir');
  await page.select('select[data-field=lethe-capacity]', String(capacityGb));
  const box = await page.waitForSelector('input[data-field=lethe-role]:not([disabled])', { timeout: STEP_TIMEOUT_MS }).catch(() => fail('no Lethe switch'));
  await box.click();
  await comesToHold(async () => {
    const config = await pageIpc(page, 'get_lethe_config_cmd');
    return config.enabled === true && config.capacity_gb === capacityGb;
  }, `the program's Lethe settings never held the role on at ${capacityGb} GB`);
  await page
    .waitForFunction(() => document.querySelector('input[data-field=lethe-role]')?.checked === true, { timeout: STEP_TIMEOUT_MS })
    .catch(() => fail('the Lethe switch does not show on'));
  const shown = await page.$eval('select[data-field=lethe-capacity]', (select) => select.selectedOptions[0]?.textContent.trim());
  if (shown !== letheCapacityLabel(capacityGb)) fail(`the capacity shows "${shown}" after the switch`);
  console.log(`Lethe role on at ${shown}`);
}
