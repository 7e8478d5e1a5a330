// The frame's pure logic, run by Node's own test runner: the coalescing refresher against a
// hand-driven clock, the calls the page makes by itself to a program that stops answering, the
// network readiness rules, the network's totals following "network-stats",
// the page's calls to the program failing in Spanish whatever the browser says, the page meeting
// the program again after a restart, the status line's words of deleted groups, the page's
// content-security policy and the command list the page's table is generated from.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createRefresher } from '../../ui/src/lib/refresher.js';
import { createNetworkTotals } from '../../ui/src/lib/network_totals.js';
import { CALL_FAILURES, answerValue, fileChanged, postToProgram, uploadToProgram } from '../../ui/src/lib/loopback_calls.js';
import { GIVE_UP_AFTER_MS, isConnectionFailure, restartAndReturn } from '../../ui/src/lib/program_return.js';
import { LOST_AFTER_MS, createPresence } from '../../ui/src/lib/program_presence.js';
import { REGULAR_AT_ONCE, SLOW_CALL_MS, createRegularCalls, every, inOrder } from '../../ui/src/lib/regular_calls.js';
import { connectionBannerText, connectionStep, networkReady, onNetwork, reachesSomeone } from '../../ui/src/lib/readiness.js';
import { deviceLinkLabel, devicesCountLabel, restoreFigures, restoreMode } from '../../ui/src/lib/restore_progress.js';
import { GONE_SHOWN, createGoneNotices } from '../../ui/src/lib/group_gone_notices.js';
import { contentSecurityPolicy } from '../../ui/build-tools/content_policy.js';
import { readCommandNames } from '../../ui/build-tools/command_table_plugin.js';
import { handClock } from './hand_clock.mjs';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

function countingAction(clock) {
  const starts = [];
  let finish = null;
  return {
    starts,
    action: () => {
      starts.push(clock.now());
      return new Promise((resolve) => (finish = resolve));
    },
    finish: () => finish(),
  };
}

describe('coalescing refresher', () => {
  test('ten requests within 100 ms make one run, 250 ms after the first', async () => {
    const clock = handClock();
    const counted = countingAction(clock);
    const refresher = createRefresher(counted.action, { clock });
    for (let t = 0; t <= 90; t += 10) {
      await clock.advanceTo(t);
      refresher.request();
    }
    await clock.advanceTo(5000);
    assert.deepEqual(counted.starts, [250]);
  });

  test('a request while running makes exactly one more run, at least 1000 ms after the last start', async () => {
    const clock = handClock();
    const counted = countingAction(clock);
    const refresher = createRefresher(counted.action, { clock });
    refresher.request();
    await clock.advanceTo(300); // running since 250
    refresher.request();
    refresher.request();
    await clock.advanceTo(400);
    counted.finish();
    await clock.advanceTo(5000);
    assert.deepEqual(counted.starts, [250, 1250]);
  });

  test('a failing action is retried at the next request', async () => {
    const clock = handClock();
    let runs = 0;
    const refresher = createRefresher(
      async () => {
        runs += 1;
        throw new Error('store locked');
      },
      { clock, label: 'test' },
    );
    const warn = console.warn;
    console.warn = () => {};
    try {
      refresher.request();
      await clock.advanceTo(1000);
      refresher.request();
      await clock.advanceTo(3000);
    } finally {
      console.warn = warn;
    }
    assert.equal(runs, 2);
  });
});

describe("the page's own calls to a program that stops answering", () => {
  // The program behind the page: it answers each call at once while it runs, keeps every call it
  // is given while frozen and answers them all as it wakes; it beats every 5 s while it runs. The
  // page: the presence that hears the beats, the road of its own calls told by it, and what each
  // screen asks again by itself on a clock (`kinds`: command and interval).
  function pageOnProgram(kinds, { stuck = [] } = {}) {
    const clock = handClock();
    const calls = []; // {name, at, answeredAt}
    let frozen = false;
    let kept = [];
    let lostAt = null;
    const call = (name) => {
      const record = { name, at: clock.now(), answeredAt: null };
      calls.push(record);
      return new Promise((resolve) => {
        const answer = () => ((record.answeredAt = clock.now()), resolve(null));
        if (stuck.includes(name)) return;
        if (frozen) kept.push(answer);
        else answer();
      });
    };
    const road = createRegularCalls(call, clock);
    const presence = createPresence({ clock, onLost: () => ((lostAt = clock.now()), road.lost()), onBack: () => road.back(), reload: () => assert.fail('the page loaded again') });
    const beat = () => {
      if (!frozen) presence.alive({ start: 'A' });
      clock.setTimeout(beat, 5000);
    };
    beat();
    for (const [name, ms] of kinds) every(ms, () => road.call(name), { now: true, clock });
    return {
      clock,
      calls,
      lostAt: () => lostAt,
      freeze: () => (frozen = true),
      wake() {
        frozen = false;
        kept.forEach((answer) => answer());
        kept = [];
      },
      unanswered: (at) => calls.filter((record) => record.at <= at && (record.answeredAt === null || record.answeredAt > at)),
      startsOf: (name) => calls.filter((record) => record.name === name).map((record) => record.at),
    };
  }

  // What a group screen asks by itself: the network trio and the backup tray every 5 s, whether
  // sends wait every 2 s, the newest page every 30 s.
  const GROUP_SCREEN = [
    ['get_peers', 5000],
    ['get_network_status', 5000],
    ['get_nostr_status', 5000],
    ['get_backup_queue', 5000],
    ['get_group_waiting_sends', 2000],
    ['get_messages', 30000],
  ];

  test('a call never answered is not joined by another of its kind; once answered, the next comes its interval later', async () => {
    const page = pageOnProgram([['get_backup_queue', 5000]]);
    await page.clock.advanceTo(12000);
    assert.deepEqual(page.startsOf('get_backup_queue'), [0, 5000, 10000]);
    page.freeze();
    await page.clock.advanceTo(70000);
    assert.deepEqual(page.startsOf('get_backup_queue'), [0, 5000, 10000, 15000], 'one call held by the frozen program, none after it');
    page.wake();
    await page.clock.advanceTo(76000);
    assert.deepEqual(page.startsOf('get_backup_queue').slice(4), [75000], 'the next comes 5 s after the held one was answered at 70 s, once the program beats again');
  });

  test('a program frozen a minute and a half holds at most two of them, none once the page knows it lost it; they come again once it answers', async () => {
    const page = pageOnProgram(GROUP_SCREEN);
    const FROZEN_AT = 21000;
    const WOKEN_AT = 111000;
    await page.clock.advanceTo(FROZEN_AT);
    page.freeze();
    const during = [];
    for (let at = FROZEN_AT; at < WOKEN_AT; at += 1000) {
      await page.clock.advanceTo(at);
      during.push(page.unanswered(at).length);
    }
    assert.ok(Math.max(...during) <= REGULAR_AT_ONCE, `held at once during the freeze: ${during.join(' ')}`);
    assert.equal(page.lostAt(), 20000 + LOST_AFTER_MS, 'the page knows it lost the program three beats after the last');
    const after = page.calls.filter((record) => record.at > page.lostAt());
    assert.deepEqual(after, [], 'nothing asked once the page knew it lost the program');
    console.log(`calls held at 20 s and 60 s of the freeze: ${during[20]}, ${during[60]}`);

    page.wake();
    await page.clock.advanceTo(WOKEN_AT + 30000);
    const back = Math.ceil(WOKEN_AT / 5000) * 5000;
    for (const [name, ms] of GROUP_SCREEN) {
      const again = page.startsOf(name).filter((at) => at > WOKEN_AT);
      assert.ok(again.length > 0 && again[0] <= back + 1, `${name} asked again at ${again[0]}, the program beat again at ${back}`);
      if (ms < 30000) assert.equal(again[1] - again[0], ms, `${name} then asked ${ms} ms after its answer`);
    }
    const busiest = Math.max(...page.calls.map((record) => page.unanswered(record.at).length));
    assert.ok(busiest <= REGULAR_AT_ONCE, `${busiest} out at once`);
  });

  // The page's log lines, held while it lost its program, go out one at a time once it answers:
  // "lost" is written before "found again", though the road lets two calls out at once and the
  // program may answer the second first. One never answered holds the next 30 s, not for ever.
  test('lines said in order reach the program in order', async () => {
    const clock = handClock();
    const road = createRegularCalls((name, { msg }) => {
      sent.push(msg);
      return new Promise((resolve, reject) => (msg === 'never' ? null : answers.push({ msg, resolve, reject })));
    }, clock);
    const sent = [];
    const answers = [];
    const say = inOrder((msg) => road.call('js_debug_log', { msg }), clock);
    road.lost();
    say('perdió');
    say('volvió');
    await clock.advanceTo(1000);
    assert.deepEqual(sent, [], 'held while lost');
    road.back();
    await clock.advanceTo(2000);
    assert.deepEqual(sent, ['perdió'], 'the second waits for the first');
    answers.shift().reject(new Error('no'));
    await clock.advanceTo(3000);
    assert.deepEqual(sent, ['perdió', 'volvió'], 'a failed line lets the next go');
    answers.shift().resolve();
    say('never');
    say('after');
    await clock.advanceTo(3000 + SLOW_CALL_MS - 1);
    assert.deepEqual(sent, ['perdió', 'volvió', 'never']);
    await clock.advanceTo(3000 + SLOW_CALL_MS);
    assert.deepEqual(sent, ['perdió', 'volvió', 'never', 'after'], 'one never answered holds the next 30 s');
  });

  test('a call the program, still beating, never answers gives its place up after 30 s', async () => {
    const page = pageOnProgram([['stuck_a', 5000], ['stuck_b', 5000], ['get_peers', 5000]], { stuck: ['stuck_a', 'stuck_b'] });
    await page.clock.advanceTo(SLOW_CALL_MS + 11000);
    assert.deepEqual(page.startsOf('stuck_a'), [0]);
    assert.deepEqual(page.startsOf('stuck_b'), [0]);
    assert.deepEqual(page.startsOf('get_peers'), [SLOW_CALL_MS, SLOW_CALL_MS + 5000, SLOW_CALL_MS + 10000], 'waited for a place, then every 5 s');
    assert.equal(page.lostAt(), null);
  });
});

describe('network readiness', () => {
  const ok = [{ status: 'ok' }];
  const cases = [
    ['nothing yet', null, 'Iniciando red P2P...'],
    ['bootstrap down', { bootstrap_entries: [{ status: 'error' }], nerve_entries: ok }, 'Iniciando red P2P...'],
    ['bootstrap ready, no relay', { bootstrap_entries: ok, relay_active: false, nat_status: 'Privado' }, 'Buscando relays...'],
    ['relay, no Nerve', { bootstrap_entries: ok, relay_active: true, nerve_entries: [] }, 'Buscando nerves en la red...'],
    ['open peer with Nerve', { nat_status: 'Peer abierto', bootstrap_entries: ok, nerve_entries: ok }, 'Red lista'],
  ];
  for (const [name, status, line] of cases) {
    test(name, () => {
      assert.equal(connectionStep(status), line);
      assert.equal(networkReady(status), line === 'Red lista');
    });
  }

  // On a LAN without internet nothing of the network answers, yet the person connected is reached.
  test('a connected peer counts as being on the network', () => {
    const cases = [
      ['alone, nothing answers', { status: null, peerCount: 0 }, false, false, 'Iniciando red P2P...'],
      ['a LAN peer, no internet', { status: { bootstrap_entries: [], relay_active: false }, peerCount: 1 }, true, true, 'Red lista'],
      ['relay, no Nerve, nobody', { status: { bootstrap_entries: ok, relay_active: true, nerve_entries: [] }, peerCount: 0 }, true, false, 'Buscando nerves en la red...'],
      ['ready, nobody yet', { status: { nat_status: 'Peer abierto', bootstrap_entries: ok, nerve_entries: ok }, peerCount: 0 }, true, true, 'Red lista'],
    ];
    for (const [name, figures, reaches, on, line] of cases) {
      assert.equal(reachesSomeone(figures), reaches, name);
      assert.equal(onNetwork(figures), on, name);
      assert.equal(connectionStep(figures.status, figures.peerCount), line, name);
    }
  });

  test('the banner keeps a space before its slow half', () => {
    assert.equal(connectionBannerText(false), 'Conectando a la red Corvetail…');
    assert.equal(connectionBannerText(true), 'Conectando a la red Corvetail… — tarda más de lo normal; puedes usar la app en local mientras reintentamos');
  });
});

describe("the network's totals", () => {
  // A program whose answers to the two statistics commands the test sets as it goes.
  function program(answers) {
    const calls = [];
    return {
      calls,
      answers,
      invoke: async (name) => {
        calls.push(name);
        if (answers[name] instanceof Error) throw answers[name].message;
        return answers[name];
      },
    };
  }

  test('"network-stats" carries the merged group total and brings the Nerve network again', async () => {
    const node = program({ get_network_stats: { total_groups: 0 }, get_nerve_network: { total_nerves: 1, total_groups: 3, total_clients: 4 } });
    const shown = [];
    const totals = createNetworkTotals({ invoke: node.invoke, onChange: (state) => shown.push([state.groupTotal, state.nerveNetwork?.total_clients]) });
    await totals.load();
    // No merged statistics yet: the Nerve network's own count stands in.
    assert.deepEqual(shown.at(-1), [3, 4]);
    node.answers.get_nerve_network = { total_nerves: 2, total_groups: 3, total_clients: 9 };
    await totals.onNetworkStats(12);
    assert.deepEqual(shown.at(-1), [12, 9]);
    assert.deepEqual(node.calls, ['get_network_stats', 'get_nerve_network', 'get_nerve_network']);
    // A payload that is no count changes no total, yet the Nerve network is asked again.
    for (const payload of ['12', null, -1, { total_groups: 5 }]) await totals.onNetworkStats(payload);
    assert.deepEqual(shown.at(-1), [12, 9]);
    assert.equal(node.calls.filter((name) => name === 'get_nerve_network').length, 6);
  });

  test('a failed read keeps what was shown', async () => {
    const node = program({ get_network_stats: new Error('Función no disponible'), get_nerve_network: { total_groups: 2, total_clients: 1 } });
    const shown = [];
    const totals = createNetworkTotals({ invoke: node.invoke, onChange: (state) => shown.push([state.groupTotal, state.nerveNetwork?.total_clients]) });
    await totals.load();
    node.answers.get_nerve_network = new Error('sin red');
    await totals.onNetworkStats(7);
    assert.deepEqual(shown, [[2, 1], [7, 1]]);
  });
});

describe('calls to the program in a browser', () => {
  // How a call reaches the program and what comes back: a fetch that fails (each browser with its
  // own TypeError), an answer whose body breaks off, or an answer.
  const failing = (error) => () => Promise.reject(error);
  const answering = (status, body) => () => Promise.resolve(new Response(body, { status }));
  const breakingOff = (error) => () => Promise.resolve({ ok: true, text: () => Promise.reject(error) });
  const call = (fetchImpl) => postToProgram(fetchImpl, '/ipc/send_message', { token: 'k', contentType: 'application/json', body: '{}' }).then(answerValue);

  test("whatever the browser says of a program it cannot reach, the page says it in Spanish", async () => {
    const cases = [
      ['Chromium, the program stopped', failing(new TypeError('Failed to fetch')), CALL_FAILURES.unreachable],
      ['WebKit, the program stopped', failing(new TypeError('Load failed')), CALL_FAILURES.unreachable],
      ['WebKit, refused', failing(new TypeError('Could not connect to the server.')), CALL_FAILURES.unreachable],
      ['Firefox, the program stopped', failing(new TypeError('NetworkError when attempting to fetch resource.')), CALL_FAILURES.unreachable],
      ['the page leaving', failing(new DOMException('The user aborted a request.', 'AbortError')), CALL_FAILURES.unreachable],
      ['Chromium, the answer broke off', breakingOff(new TypeError('network error')), CALL_FAILURES.cut],
      ['Firefox, the answer broke off', breakingOff(new TypeError('Error in body stream')), CALL_FAILURES.cut],
      ['WebKit, the answer broke off', breakingOff(new TypeError('The network connection was lost.')), CALL_FAILURES.cut],
      ['an answer that is not JSON', answering(200, '<html>'), CALL_FAILURES.unreadable],
      ["the program's own refusal", answering(400, 'No se pudo guardar el mensaje'), 'No se pudo guardar el mensaje'],
    ];
    for (const [name, fetchImpl, said] of cases) await assert.rejects(call(fetchImpl), (failure) => failure === said, name);
    assert.ok(isConnectionFailure(CALL_FAILURES.unreachable) && isConnectionFailure(CALL_FAILURES.cut), 'both are a lost program to the restart');
    assert.ok(!isConnectionFailure(CALL_FAILURES.unreadable));
  });

  test('an upload the browser cannot read is the file to choose again, not a lost program', async () => {
    // A chosen file as the browser keeps it: readable, or refused once it changed on disk.
    const chosen = (changed) => ({ name: 'corvetail.log', slice: () => ({ arrayBuffer: () => (changed ? Promise.reject(new DOMException('could not be read', 'NotReadableError')) : Promise.resolve(new ArrayBuffer(1))) }) });
    const upload = (fetchImpl, changed) => uploadToProgram(fetchImpl, '/upload/corvetail.log', { token: 'k', file: chosen(changed) });
    const cases = [
      ['changed after it was chosen', failing(new TypeError('Failed to fetch')), true, fileChanged('corvetail.log')],
      ['readable, the program stopped', failing(new TypeError('Failed to fetch')), false, CALL_FAILURES.unreachable],
      ["readable, the program's refusal", answering(400, 'Ese archivo está en la carpeta de datos del programa'), false, 'Ese archivo está en la carpeta de datos del programa'],
    ];
    for (const [name, fetchImpl, changed, said] of cases) await assert.rejects(upload(fetchImpl, changed), (failure) => failure === said, name);
    assert.equal(await upload(answering(200, '{"path":"/u/1"}'), false), '{"path":"/u/1"}');
  });

  test('an answer is its JSON, an empty one null', async () => {
    assert.deepEqual(await call(answering(200, '{"id":"m1"}')), { id: 'm1' });
    assert.equal(await call(answering(200, '')), null);
  });
});

describe('meeting the program again after a restart', () => {
  const LOST = CALL_FAILURES.unreachable;
  // The program in a browser: the restart call fails once the program is gone; it answers
  // again `backAt` ms after that (never when null).
  function restartingProgram(clock, backAt) {
    const probes = [];
    return {
      probes,
      invoke: async (name) => {
        if (name === 'restart_app') throw LOST;
        probes.push(clock.now());
        if (backAt === null || clock.now() < backAt) throw LOST;
        return 'a1b2c3d4e5';
      },
    };
  }

  test('asks again at growing intervals and reloads the page once the program answers', async () => {
    const clock = handClock();
    const program = restartingProgram(clock, 2200);
    const reloads = [];
    const lost = [];
    const done = restartAndReturn({ invoke: program.invoke, clock, reload: () => reloads.push(clock.now()), inProgramWindow: false, onLost: (failure) => lost.push(failure) });
    await clock.advanceTo(1749);
    assert.deepEqual(reloads, []);
    await clock.advanceTo(10000);
    await done;
    assert.deepEqual(program.probes, [250, 750, 1750, 3750]);
    assert.deepEqual(reloads, [3750]);
    assert.deepEqual(lost, []);
  });

  test('gives up within its bound and says so, without reloading', async () => {
    const clock = handClock();
    const program = restartingProgram(clock, null);
    const reloads = [];
    const lost = [];
    const done = restartAndReturn({ invoke: program.invoke, clock, reload: () => reloads.push(clock.now()), inProgramWindow: false, onLost: (failure) => lost.push(failure) });
    await clock.advanceTo(GIVE_UP_AFTER_MS + 10000);
    await done;
    assert.deepEqual(lost, [LOST]);
    assert.deepEqual(reloads, []);
    assert.ok(program.probes.at(-1) <= GIVE_UP_AFTER_MS, `last try at ${program.probes.at(-1)} ms`);
    // 250, 500, 1000, 2000 ms, then every 4 s: no busy loop while the program is away.
    assert.equal(program.probes.length, 4 + Math.floor((GIVE_UP_AFTER_MS - 3750) / 4000));
  });

  test("a refusal of the restart, or a lost call in the program's window, is the caller's", async () => {
    const clock = handClock();
    const refusing = async () => {
      throw 'Función no disponible todavía: restart_app';
    };
    await assert.rejects(restartAndReturn({ invoke: refusing, clock, reload: () => assert.fail('reloaded'), inProgramWindow: false }), /Función no disponible/);
    const program = restartingProgram(clock, 0);
    await assert.rejects(restartAndReturn({ invoke: program.invoke, clock, reload: () => assert.fail('reloaded'), inProgramWindow: true }), /No hay conexión/);
    assert.deepEqual(program.probes, []);
  });
});

describe("the page's link to its program", () => {
  // What the page hears, each at its time in ms: 'alive A' a heartbeat of start A (the program
  // sends one every 5 s), 'broken' the event stream breaking. What it says, each at its time:
  // 'lost', 'back' and 'reload'.
  const cases = [
    {
      what: 'a program that keeps beating is never lost',
      heard: Array.from({ length: 24 }, (_, i) => [i * 5000, 'alive A']),
      said: [],
    },
    {
      what: 'a program frozen 150 s is lost after three missed beats and back at its next, as it was',
      heard: [[0, 'alive A'], [5000, 'alive A'], [155000, 'alive A'], [160000, 'alive A']],
      said: [[5000 + LOST_AFTER_MS, 'lost'], [155000, 'back']],
    },
    {
      what: 'a program started again on the same address is met by loading the page again',
      heard: [[0, 'alive A'], [1000, 'broken'], [9000, 'alive B']],
      said: [[1000, 'lost'], [9000, 'reload']],
    },
    {
      what: 'a stream broken and opened again: what came meanwhile is met by loading the page again',
      heard: [[0, 'alive A'], [1000, 'broken'], [4000, 'alive A']],
      said: [[1000, 'lost'], [4000, 'reload']],
    },
    {
      what: 'no heartbeat at all since the page loaded',
      heard: [],
      until: LOST_AFTER_MS + 1000,
      said: [[LOST_AFTER_MS, 'lost']],
    },
    {
      what: 'a stream that fails before the first beat loses nothing the page had',
      heard: [[500, 'broken'], [4000, 'alive A']],
      said: [[500, 'lost'], [4000, 'back']],
    },
  ];
  for (const c of cases) {
    test(c.what, async () => {
      const clock = handClock();
      const said = [];
      const presence = createPresence({
        clock,
        onLost: () => said.push([clock.now(), 'lost']),
        onBack: () => said.push([clock.now(), 'back']),
        reload: () => said.push([clock.now(), 'reload']),
      });
      for (const [at, heard] of c.heard) {
        await clock.advanceTo(at);
        if (heard === 'broken') presence.streamBroken();
        else presence.alive({ start: heard.split(' ')[1] });
      }
      await clock.advanceTo(c.until ?? c.heard.at(-1)[0] + 4000);
      assert.deepEqual(said, c.said);
    });
  }
});

describe('account restore', () => {
  const cases = [
    ['never restoring', { restoring: false, phase: '' }, false, 'off'],
    // What the node answers for a brand-new account: nothing was restored.
    ['a new account, never restoring', { restoring: false, phase: 'hecho' }, false, 'off'],
    ['reading the account', { restoring: true, phase: 'cuenta' }, false, 'start'],
    ['restoring groups', { restoring: true, phase: 'grupos' }, true, 'run'],
    ['finished phase', { restoring: true, phase: 'hecho' }, true, 'done'],
    ['no longer restoring after being seen', { restoring: false, phase: 'grupos' }, true, 'done'],
  ];
  for (const [name, record, seen, mode] of cases) test(name, () => assert.equal(restoreMode(record, seen), mode));

  test('figures: pairs, the vault with a thousands point, "…" while starting', () => {
    const record = { account_read: true, groups_ready: 3, groups_total: 3, chats_ready: 1, chats_total: 2, vault_ready: 1234567, vault_total: 2000000 };
    assert.deepEqual(
      restoreFigures(record, 'run').map(({ text, complete }) => [text, complete]),
      [['3/3', true], ['1/2', false], ['1.234.567', false]],
    );
    assert.deepEqual(restoreFigures(record, 'start').map(({ text }) => text), ['…', '…', '…']);
  });

  test('devices count this one and name each link', () => {
    assert.equal(devicesCountLabel([]), '1 dispositivo');
    assert.equal(devicesCountLabel(['relay', 'direct']), '3 dispositivos');
    assert.deepEqual(['lan', 'direct', 'relay', 'otro'].map(deviceLinkLabel), ['Conectado · misma red', 'Conectado · directa', 'Conectado · vía relay', 'Conectado']);
  });
});

describe('content-security policy', () => {
  const page = readFileSync(here('./data/policy_page.html'), 'utf8');
  const expected = readFileSync(here('./data/policy_page.hashes.txt'), 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'))
    .map((line) => [line.split(' ')[0], `'sha256-${line.split(' ').at(-1)}'`]);
  const policy = Object.fromEntries(
    contentSecurityPolicy(page)
      .split('; ')
      .map((directive) => [directive.split(' ')[0], directive.split(' ').slice(1)]),
  );

  test('every inline script and style is allowed by its hash, and nothing loaded from a file is hashed', () => {
    for (const [kind, hash] of expected) assert.ok(policy[`${kind}-src`].includes(hash), `${kind} ${hash}`);
    assert.equal(policy['script-src'].filter((source) => source.startsWith("'sha256-")).length, 2);
  });

  test('loopback on any port stands where the policy names localhost', () => {
    for (const directive of ['connect-src', 'img-src', 'media-src']) {
      assert.ok(policy[directive].includes('http://127.0.0.1:*'), directive);
      assert.ok(!policy[directive].some((source) => source.startsWith('http://localhost')), directive);
    }
    assert.deepEqual(policy['frame-src'], ["'none'"]);
    assert.deepEqual(policy['object-src'], ["'none'"]);
    assert.deepEqual(policy['base-uri'], ["'none'"]);
  });
});

describe("the status line's deleted groups", () => {
  const word = (id, unsent = 0) => ({ group_id: id, name: id.toUpperCase(), unsent });
  // Each case: what the page hears, in order ('take' a live "group-deleted", 'kept' the program's
  // list, 'drop' a dismissal here or from another page), and the groups its line shows after.
  const cases = [
    ['the live word and the kept list that names it too: once', [['take', word('a')], ['kept', [word('a')]]], ['a']],
    ['a list asked on the first heartbeat names it again: once', [['kept', [word('a')]], ['kept', [word('a')]]], ['a']],
    ['the kept ones before a live one that came after the list', [['take', word('c')], ['kept', [word('a'), word('b')]]], ['a', 'b', 'c']],
    ['dismissed here, then a list asked before the program dropped it', [['kept', [word('a'), word('b')]], ['drop', 'a'], ['kept', [word('a'), word('b')]]], ['b']],
    ['dismissed on another page, and a late live word of it', [['take', word('a')], ['drop', 'a'], ['take', word('a')]], []],
    ['a group heard twice is one word, the latest', [['take', word('a')], ['take', word('b')], ['take', word('a', 2)]], ['b', 'a']],
    ['the latest few; a dismissal shows the one before', [['kept', ['a', 'b', 'c', 'd', 'e'].map((id) => word(id))], ['drop', 'e']], ['b', 'c', 'd']],
    ['what is no word is left out', [['take', null], ['take', { name: 'x' }], ['kept', 'no list'], ['kept', [{ group_id: '' }, word('a')]]], ['a']],
  ];
  test('each group is shown once, until dismissed anywhere', () => {
    for (const [what, steps, shown] of cases) {
      const notices = createGoneNotices();
      for (const [step, value] of steps) {
        if (step === 'take') notices.take(value);
        else if (step === 'kept') notices.takeKept(value);
        else notices.drop(value);
      }
      assert.deepEqual(notices.shown().map((item) => item.group_id), shown, what);
    }
    assert.equal(GONE_SHOWN, 3);
  });
  test("the word says the group's name and the sends that went with it", () => {
    const notices = createGoneNotices();
    notices.takeKept([{ group_id: 'g', name: 'Tres', unsent: 1 }]);
    assert.deepEqual(notices.shown(), [{ group_id: 'g', text: '«Tres» ya no existe: quien lo creó lo borró, y 1 envío tuyo que esperaba allí se descartó' }]);
  });
});

describe('command list', () => {
  test('the shared list gives 201 names, each with its argument keys', () => {
    const table = readCommandNames(here('../../app/commands/command_names.txt'));
    assert.equal(Object.keys(table).length, 201);
    assert.deepEqual(table.set_display_name, ['name']);
    assert.deepEqual(table.get_seed_phrase, []);
    assert.deepEqual(table.search_groups_remote, ['query', 'tag', 'sort', 'offset', 'limit']);
  });

  test('a malformed or repeated line is refused with its line number', () => {
    const folder = mkdtempSync(join(tmpdir(), 'corvetail-list-'));
    const cases = [
      ['16 restart_app\nrestart_app\n', /:2: not/],
      ['16 restart_app\n16 restart_app\n', /:2: restart_app listed twice/],
    ];
    for (const [text, failure] of cases) {
      const path = join(folder, 'names.txt');
      writeFileSync(path, text);
      assert.throws(() => readCommandNames(path), failure);
    }
  });
});
