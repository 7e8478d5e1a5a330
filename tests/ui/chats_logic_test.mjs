// The Chats screen's rules, run by Node's own test runner against a stand-in for the program (a
// table of answers, each call noted with the time it was made) on a hand-driven clock: answers
// made whole, the order of chats and requests, the avatar colours, when the lists are read again,
// what asking for a chat says and does, accepting and blocking, and how often the program is
// asked to look in its inbox.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  avatarColour,
  normaliseChat,
  normaliseList,
  normaliseRequest,
  normaliseRequestResult,
  sortChats,
  sortRequests,
  unavailableText,
} from '../../ui/src/lib/chats_logic.js';
import { NOTICE_MS, createChatsStore } from '../../ui/src/lib/chats_store.js';

const settle = () => new Promise((resolve) => setImmediate(resolve));

// Timers fire only when the test moves time on; each firing lets pending promises settle.
function handClock() {
  let now = 0;
  let timers = [];
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const timer = { at: now + ms, fn };
      timers.push(timer);
      return timer;
    },
    clearTimeout(timer) {
      timers = timers.filter((t) => t !== timer);
    },
    async advanceTo(time) {
      await settle();
      for (;;) {
        const due = timers.filter((t) => t.at <= time).sort((a, b) => a.at - b.at)[0];
        if (!due) break;
        timers = timers.filter((t) => t !== due);
        now = due.at;
        due.fn();
        await settle();
      }
      now = time;
      await settle();
    },
  };
}

// The program as the store sees it: `answers[name]` is a value, a function of the arguments, or
// an Error to fail with, taken when the call is made; `hold(name)` keeps that command's answers
// back until `release(name)`.
function standInProgram(clock, answers = {}) {
  const calls = [];
  const held = {};
  const program = {
    calls,
    answers,
    hold(name) {
      held[name] = [];
    },
    release(name) {
      const waiting = held[name] ?? [];
      delete held[name];
      waiting.forEach((resume) => resume());
    },
    at: (name) => calls.filter((call) => call.name === name).map((call) => call.at),
    invoke(name, args = {}) {
      calls.push({ name, args, at: clock.now() });
      const given = program.answers[name];
      const answer = () => (given instanceof Error ? Promise.reject(given.message) : Promise.resolve(typeof given === 'function' ? given(args) : given));
      if (held[name]) return new Promise((resolve) => held[name].push(() => resolve(answer())));
      return answer();
    },
  };
  return program;
}

function storeWith(answers) {
  const clock = handClock();
  const program = standInProgram(clock, { pchat_list_chats: [], pchat_list_requests: [], ...answers });
  let view = null;
  const store = createChatsStore({ invoke: program.invoke, clock, onChange: (shown) => (view = shown), warn: () => {} });
  return { clock, program, store, view: () => view ?? store.view() };
}

const chat = (id, fields = {}) => ({ id, name: id, created_at: 100, last_msg_at: 0, unread_count: 0, state: 'active', ...fields });
const request = (id, fields = {}) => ({ id, peer_id: `12D3Koo${id}`, name: id, received_at: 100, ...fields });

describe('answers made whole', () => {
  test('a chat takes the defaults of its fields and the words of its lists', () => {
    const cases = [
      [{ id: 'c', state: 'paused' }, { state: 'active', member_count: 2, via: '', verified: false, name: '', tags: [] }],
      [{ id: 'c', state: 'waiting', via: 'link', member_count: 2 }, { state: 'waiting', via: 'link' }],
      [{ id: 'c', state: 'blocked', via: 'nostr', unread_count: '3', tags: ['a', 4] }, { state: 'blocked', via: '', unread_count: 0, tags: ['a'] }],
      [{ id: 'c', last_msg_at: Number.NaN, verified: 'yes', peer_id: 7 }, { last_msg_at: 0, verified: false, peer_id: '' }],
    ];
    for (const [raw, expected] of cases) {
      const made = normaliseChat(raw);
      for (const [key, value] of Object.entries(expected)) assert.deepEqual(made[key], value, `${JSON.stringify(raw)} → ${key}`);
    }
    for (const raw of [null, 'c', [], { name: 'sin id' }, { id: '' }]) assert.equal(normaliseChat(raw), null, JSON.stringify(raw));
  });

  test('a request shows a preview only of a kind it knows, and a thumbnail only when it is base64 of a sane length', () => {
    const cases = [
      [{ preview_kind: 'video', preview_thumb_b64: 'AAAA' }, 'none', 'AAAA'],
      [{ preview_kind: 'photo', preview_thumb_b64: 'A'.repeat(400000) }, 'photo', 'A'.repeat(400000)],
      [{ preview_kind: 'photo', preview_thumb_b64: 'A'.repeat(400004) }, 'photo', ''],
      [{ preview_kind: 'text', preview_thumb_b64: '"><script>' }, 'text', ''],
      [{ preview_thumb_b64: null }, 'none', ''],
    ];
    for (const [fields, kind, thumb] of cases) {
      const made = normaliseRequest({ id: 'r', ...fields });
      assert.equal(made.preview_kind, kind);
      assert.equal(made.preview_thumb_b64, thumb);
    }
  });

  test('a request result is "unavailable" unless it says otherwise, with a reason of its list', () => {
    const cases = [
      [{ status: 'sent', chat_id: 'c1', reason: '' }, { status: 'sent', chat_id: 'c1', reason: '' }],
      [{ status: 'queued', chat_id: 5, reason: 'busy' }, { status: 'unavailable', chat_id: '', reason: '' }],
      [null, { status: 'unavailable', chat_id: '', reason: '' }],
      [{ status: 'unavailable', reason: 'no_inbox_nodes' }, { status: 'unavailable', chat_id: '', reason: 'no_inbox_nodes' }],
    ];
    for (const [raw, expected] of cases) assert.deepEqual(normaliseRequestResult(raw), expected);
  });

  test('a list answer that is no list is no answer; entries that are no record are dropped', () => {
    assert.equal(normaliseList({ id: 'c' }, normaliseChat), null);
    assert.deepEqual(normaliseList([chat('a'), null, 'b', { id: 'c' }], normaliseChat).map((made) => made.id), ['a', 'c']);
  });
});

describe('order', () => {
  const ids = (list) => list.map((item) => item.id);

  test('chats by last activity, newest first; a chat without messages by its creation', () => {
    const chats = [chat('c100', { created_at: 100 }), chat('c200', { created_at: 200 }), chat('c50', { created_at: 50, last_msg_at: 300 })];
    assert.deepEqual(ids(sortChats(chats.map(normaliseChat))), ['c50', 'c200', 'c100']);
  });

  test('equal times go by name, ignoring case and accents, then by id', () => {
    const chats = [chat('3', { name: 'carla' }), chat('2', { name: 'Beto' }), chat('1', { name: 'ana' }), chat('0', { name: 'Álvaro' }), chat('00', { name: 'ana' })];
    assert.deepEqual(ids(sortChats(chats.map(normaliseChat))), ['0', '00', '1', '2', '3']);
  });

  test('requests by arrival, else creation, newest first, then name', () => {
    const requests = [request('late', { received_at: 300 }), request('made', { received_at: 0, created_at: 400 }), request('b', { name: 'b' }), request('a', { name: 'a' })];
    assert.deepEqual(ids(sortRequests(requests.map(normaliseRequest))), ['made', 'late', 'a', 'b']);
  });
});

test('avatar colours follow the 32-bit name hash (values from Python, Java string-hash arithmetic)', () => {
  const cases = [
    ['Ana', '#00b894'],
    ['Beto', '#fd79a8'],
    ['Muñoz', '#d35400'],
    ['😀 Zoe', '#636e72'],
    ['Bartolomé de las Casas', '#636e72'], // the hash is negative: −1301536647
    ['', '#e17055'],
  ];
  for (const [name, colour] of cases) assert.equal(avatarColour(name), colour, name);
});

describe('reading the lists again', () => {
  test('"reload soon" waits 400 ms after the last wish but never more than 2000 ms after the first', async () => {
    const cases = [
      ['one event', [0], [400]],
      ['ten events 100 ms apart', [0, 100, 200, 300, 400, 500, 600, 700, 800, 900], [1300]],
      ['ten events 300 ms apart', [0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700], [2000, 3100]],
      ['two apart', [0, 1000], [400, 1400]],
    ];
    for (const [name, times, reloads] of cases) {
      const { clock, program, store } = storeWith({});
      for (const at of times) {
        await clock.advanceTo(at);
        store.onEvent('new-message', { group_id: 'c' });
      }
      await clock.advanceTo(10000);
      assert.deepEqual(program.at('pchat_list_chats'), reloads, name);
    }
  });

  test('each payload of "pchat-changed" reads what it names', async () => {
    const cases = [
      ['chats', [], [400]],
      ['requests', [0], []],
      ['blocked', [0], [400]],
      ['settings', [], []],
      ['everything', [0], [0]],
    ];
    for (const [payload, requests, chats] of cases) {
      const { clock, program, store } = storeWith({});
      store.onEvent('pchat-changed', payload);
      await clock.advanceTo(5000);
      assert.deepEqual(program.at('pchat_list_requests'), requests, `${payload}: requests`);
      assert.deepEqual(program.at('pchat_list_chats'), chats, `${payload}: chats`);
    }
    const { program, store } = storeWith({});
    await store.onEvent('pchat-request', { id: 'r' });
    assert.equal(program.at('pchat_list_requests').length, 1, 'a new request reads the requests');
  });

  test('one load in flight per list: wishes meanwhile become one more load, run once it returns', async () => {
    const { clock, program, store } = storeWith({ pchat_list_requests: [request('r1')] });
    program.hold('pchat_list_requests');
    store.onEvent('pchat-changed', 'requests');
    store.onEvent('pchat-changed', 'requests');
    store.onEvent('pchat-changed', 'requests');
    await clock.advanceTo(100);
    assert.equal(program.at('pchat_list_requests').length, 1);
    program.answers.pchat_list_requests = [request('r1'), request('r2', { received_at: 200 })];
    program.release('pchat_list_requests');
    await clock.advanceTo(200);
    assert.equal(program.at('pchat_list_requests').length, 2);
    assert.deepEqual(store.view().requests.map((held) => held.id), ['r2', 'r1']);
  });

  test('a failed load keeps what the list showed; with nothing shown the screen says it could not read them', async () => {
    const { clock, program, store } = storeWith({ pchat_list_chats: [chat('c1')] });
    await store.load();
    assert.equal(store.view().ready, true);
    program.answers.pchat_list_chats = new Error('No se pudo leer la información de los chats. Inténtalo de nuevo.');
    store.onEvent('pchat-changed', 'chats');
    await clock.advanceTo(1000);
    assert.deepEqual(store.view().chats.map((held) => held.id), ['c1']);
    assert.equal(store.view().chatsUnread, false);

    const empty = storeWith({ pchat_list_chats: new Error('Command pchat_list_chats not found') });
    await empty.store.load();
    assert.equal(empty.store.view().chatsUnread, true);
    empty.program.answers.pchat_list_chats = [];
    empty.store.wake();
    await empty.clock.advanceTo(1000);
    assert.equal(empty.store.view().chatsUnread, false, 'the next read that works clears it');
  });

  test('the badge counts the requests and the unblocked chats with unread messages; opening a chat clears its count at once', async () => {
    const { clock, program, store } = storeWith({
      pchat_list_chats: [
        chat('c1', { unread_count: 3 }),
        chat('c2', { unread_count: 0 }),
        chat('c3', { unread_count: 1 }),
        chat('c4', { unread_count: 5, state: 'blocked' }),
      ],
      pchat_list_requests: [request('r1')],
    });
    await store.load();
    assert.deepEqual(store.view().chats.map((held) => held.id).sort(), ['c1', 'c2', 'c3'], 'a blocked chat is not listed');
    assert.equal(store.view().badge, 3);
    store.openedChat('c1');
    assert.equal(store.view().badge, 2);
    await clock.advanceTo(1000);
    assert.deepEqual(program.at('pchat_list_chats'), [0, 400], 'and the list is read again soon');
  });
});

describe('asking a group member for a chat', () => {
  const person = { peerId: '12D3KooWBeto', name: 'Beto', groupId: 'g1', groupName: 'Amigos' };

  test('no peer id does nothing; a person with a chat has it opened; anyone else gets the ask dialog', async () => {
    const { store } = storeWith({ pchat_list_chats: [chat('c1', { peer_id: '12D3KooWBeto' })] });
    await store.load();
    assert.equal(store.startChatWith({ ...person, peerId: '' }), null);
    assert.equal(store.view().ask, null);
    assert.equal(store.startChatWith(person), 'c1');
    assert.equal(store.view().ask, null);
    assert.equal(store.startChatWith({ ...person, peerId: '12D3KooWCarla', name: 'Carla' }), null);
    assert.deepEqual([store.view().ask.peerId, store.view().ask.groupId, store.view().ask.groupName], ['12D3KooWCarla', 'g1', 'Amigos']);
  });

  test('what each outcome does: the chat to open, whether the list is read again, the notice and what the dialog says', async () => {
    const cases = [
      ['sent', { status: 'sent', chat_id: 'new', reason: '' }, [], 'new', 2, 'Solicitud enviada a Beto', null],
      ['existing, listed', { status: 'existing', chat_id: 'c1', reason: '' }, [chat('c1')], 'c1', 1, '', null],
      ['existing, not listed', { status: 'existing', chat_id: 'c9', reason: '' }, [chat('c1')], 'c9', 2, '', null],
      ['not accepting', { status: 'unavailable', chat_id: '', reason: 'not_accepting' }, [], null, 1, '', 'Beto no acepta chats desde grupos. Pídele su enlace de chat.'],
      ['no nodes', { status: 'unavailable', reason: 'no_inbox_nodes' }, [], null, 1, '', 'Ahora mismo no hay nodos disponibles para entregar la solicitud. Inténtalo en unos minutos.'],
      ['self', { status: 'unavailable', reason: 'self' }, [], null, 1, '', 'No puedes pedirte chat a ti mismo.'],
      ['unknown answer', { status: 'later' }, [], null, 1, '', 'No se pudo enviar la solicitud. Inténtalo de nuevo.'],
      ['refused', new Error('La aplicación aún está arrancando.'), [], null, 1, '', 'No se pudo enviar la solicitud. Inténtalo de nuevo.'],
    ];
    for (const [name, answer, listed, opened, reads, notice, error] of cases) {
      const { program, store } = storeWith({ pchat_list_chats: listed, pchat_request_from_group: answer });
      await store.load();
      store.startChatWith(person);
      assert.equal(await store.sendAsk(), opened, `${name}: chat opened`);
      assert.deepEqual(program.calls.find((call) => call.name === 'pchat_request_from_group').args, { groupId: 'g1', peerId: '12D3KooWBeto' });
      assert.equal(program.at('pchat_list_chats').length, reads, `${name}: chat list reads`);
      assert.equal(store.view().notice, notice, `${name}: notice`);
      assert.equal(store.view().ask?.error ?? null, error, `${name}: dialog`);
    }
  });

  test('the words for each reason, with and without a name', () => {
    const cases = [
      ['no_contact', 'Ana', {}, 'Ahora mismo no podemos pedirle chat a Ana desde este grupo. Prueba con su enlace de chat.'],
      ['no_contact', '', {}, 'Ahora mismo no podemos pedirle chat a esa persona desde este grupo. Prueba con su enlace de chat.'],
      ['not_accepting', '', {}, 'Esa persona no acepta chats desde grupos. Pídele su enlace de chat.'],
      ['blocked', 'Ana', {}, 'Ana está bloqueado: desbloquéalo para pedirle chat.'],
      ['blocked', '', {}, 'Esa persona está bloqueada: desbloquéala para pedirle chat.'],
      ['self', 'Ana', { byLink: true }, 'Ese es tu propio enlace de chat.'],
      ['', 'Ana', {}, 'No se pudo enviar la solicitud. Inténtalo de nuevo.'],
    ];
    for (const [reason, name, how, text] of cases) assert.equal(unavailableText(reason, name, how), text, `${reason} ${name}`);
  });

  test('the chat a request opens is listed by then, even when a read of the list was already under way', async () => {
    const { clock, program, store } = storeWith({
      pchat_request_from_group: () => {
        program.answers.pchat_list_chats = [chat('new', { state: 'waiting' })];
        return { status: 'sent', chat_id: 'new' };
      },
    });
    await store.load();
    program.hold('pchat_list_chats');
    store.onEvent('pchat-changed', 'chats');
    await clock.advanceTo(400);
    store.startChatWith(person);
    const sending = store.sendAsk();
    await clock.advanceTo(500);
    program.release('pchat_list_chats');
    assert.equal(await sending, 'new');
    assert.deepEqual(store.view().chats.map((held) => held.id), ['new']);
  });

  test('an answer for a dialog that was closed, or that now asks someone else, is dropped', async () => {
    for (const reopen of [false, true]) {
      const { clock, program, store } = storeWith({ pchat_request_from_group: { status: 'sent', chat_id: 'new' } });
      program.hold('pchat_request_from_group');
      store.startChatWith(person);
      const sending = store.sendAsk();
      store.closeAsk();
      if (reopen) store.startChatWith(person);
      program.release('pchat_request_from_group');
      assert.equal(await sending, null);
      await clock.advanceTo(100);
      assert.equal(store.view().notice, '');
      assert.equal(Boolean(store.view().ask), reopen, 'the dialog opened again stays open');
      assert.equal(store.view().ask?.busy ?? false, false);
    }
  });
});

describe('accepting and blocking', () => {
  test('an accepted request leaves the list and its chat comes first, with a notice that goes after 2.6 s', async () => {
    const { clock, program, store } = storeWith({
      pchat_list_chats: [chat('old', { last_msg_at: 900 })],
      pchat_list_requests: [request('r1', { name: 'Beto' }), request('r2')],
      pchat_accept_request: ({ id }) => chat(id, { name: 'Beto', peer_id: '12D3KooWBeto' }),
    });
    await store.load();
    const accepted = await store.accept(store.view().requests.find((held) => held.id === 'r1'));
    assert.equal(accepted.id, 'r1');
    assert.deepEqual(program.calls.at(-1), { name: 'pchat_accept_request', args: { id: 'r1' }, at: 0 });
    assert.deepEqual(store.view().requests.map((held) => held.id), ['r2']);
    assert.deepEqual(store.view().chats.map((held) => held.id), ['r1', 'old']);
    assert.equal(store.view().notice, 'Chat con Beto abierto');
    await clock.advanceTo(NOTICE_MS - 1);
    assert.equal(store.view().notice, 'Chat con Beto abierto');
    await clock.advanceTo(NOTICE_MS);
    assert.equal(store.view().notice, '');
  });

  test('a failed accept or block keeps the lists and says so', async () => {
    const refusal = new Error('Esa solicitud ya no está disponible.');
    const { store } = storeWith({
      pchat_list_chats: [chat('c1', { name: 'Carla' })],
      pchat_list_requests: [request('r1')],
      pchat_accept_request: refusal,
      pchat_block_request: refusal,
      pchat_block_chat: refusal,
    });
    await store.load();
    const cases = [
      [() => store.accept(store.view().requests[0]), null, 'No se pudo aceptar la solicitud. Inténtalo de nuevo.'],
      [() => store.blockRequest(store.view().requests[0]), false, 'No se pudo bloquear. Inténtalo de nuevo.'],
      [() => store.blockChat(store.view().chats[0]), false, 'No se pudo bloquear. Inténtalo de nuevo.'],
    ];
    for (const [act, answer, notice] of cases) {
      assert.equal(await act(), answer);
      assert.equal(store.view().notice, notice);
      assert.deepEqual([store.view().requests.length, store.view().chats.length], [1, 1]);
    }
  });

  test('blocking a request or a chat takes it off the list at once', async () => {
    const { program, store } = storeWith({
      pchat_list_chats: [chat('c1', { name: 'Carla' })],
      pchat_list_requests: [request('r1', { name: '' })],
      pchat_block_request: null,
      pchat_block_chat: null,
    });
    await store.load();
    assert.equal(await store.blockRequest(store.view().requests[0]), true);
    assert.equal(store.view().notice, 'Persona bloqueada');
    assert.equal(await store.blockChat(store.view().chats[0]), true);
    assert.equal(store.view().notice, 'Carla bloqueado');
    assert.deepEqual([store.view().requests, store.view().chats], [[], []]);
    assert.deepEqual(program.calls.slice(-2).map(({ name, args }) => [name, args]), [
      ['pchat_block_request', { id: 'r1' }],
      ['pchat_block_chat', { chatId: 'c1' }],
    ]);
  });
});

test('the inbox is looked at now at most every 5 s; a failure lets the next one through', async () => {
  const { clock, program, store } = storeWith({ pchat_poll_now: null });
  store.wake();
  await clock.advanceTo(4999);
  store.wake();
  await clock.advanceTo(5000);
  store.wake();
  assert.deepEqual(program.at('pchat_poll_now'), [0, 5000]);
  program.answers.pchat_poll_now = new Error('sin red');
  await clock.advanceTo(11000);
  store.wake();
  await clock.advanceTo(11001);
  store.wake();
  assert.deepEqual(program.at('pchat_poll_now'), [0, 5000, 11000, 11001]);
  await clock.advanceTo(20000);
  assert.deepEqual(program.at('pchat_list_chats'), [400, 5400, 11401], 'and each wake reads the chats soon');
});
