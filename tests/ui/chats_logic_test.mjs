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
  searchable,
  sortChats,
  sortRequests,
  acceptedNotice,
  blockedNotice,
  requestOrigin,
  sentNotice,
  unavailableText,
  unblockedNotice,
  verifiedNotice,
} from '../../ui/src/lib/chats_logic.js';
import { NOTICE_MS, createChatsStore } from '../../ui/src/lib/chats_store.js';
import { isolated } from '../../ui/src/lib/isolated_name.js';
import { findChatLink, linkFate, linkReusable, linkTail, linkWorks, normaliseLinkPreview, normaliseOwnLink, normaliseQr, renewalProblem, safetyGroups, standingLink } from '../../ui/src/lib/chat_links_logic.js';
import { COPIED_MARK_MS } from '../../ui/src/lib/chat_link_dialogs.js';
import { NO_GROUPS, NO_PEOPLE } from '../../ui/src/lib/chat_group_picker.js';
import { handClock, settle } from './hand_clock.mjs';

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

// The clipboard as the store sees it: what was written, and what a read finds (an Error fails).
function standInClipboard() {
  return {
    written: [],
    held: '',
    write(text) {
      if (this.held instanceof Error) return Promise.reject(this.held);
      this.written.push(text);
      return Promise.resolve();
    },
    read() {
      return this.held instanceof Error ? Promise.reject(this.held) : Promise.resolve(this.held);
    },
  };
}

function storeWith(answers) {
  const clock = handClock();
  const program = standInProgram(clock, { pchat_get_settings: {}, pchat_list_chats: [], pchat_list_requests: [], pchat_list_blocked: [], ...answers });
  const clipboard = standInClipboard();
  let view = null;
  const store = createChatsStore({ invoke: program.invoke, clock, clipboard, onChange: (shown) => (view = shown), warn: () => {} });
  return { clock, program, clipboard, store, view: () => view ?? store.view() };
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
      ['chats', [], [400], [], []],
      ['requests', [0], [], [], []],
      ['blocked', [0], [400], [0], []],
      ['settings', [], [], [], [0]],
      ['everything', [0], [0], [0], [0]],
    ];
    for (const [payload, requests, chats, blocked, settings] of cases) {
      const { clock, program, store } = storeWith({});
      store.onEvent('pchat-changed', payload);
      await clock.advanceTo(5000);
      assert.deepEqual(program.at('pchat_list_requests'), requests, `${payload}: requests`);
      assert.deepEqual(program.at('pchat_list_chats'), chats, `${payload}: chats`);
      assert.deepEqual(program.at('pchat_list_blocked'), blocked, `${payload}: blocked`);
      assert.deepEqual(program.at('pchat_get_settings'), settings, `${payload}: settings`);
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

  test('the badge counts the requests and the unblocked chats with unread messages; a chat on screen has none, whatever a list read before its mark says', async () => {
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
    store.showingChat('c1');
    assert.equal(store.view().badge, 2);
    await clock.advanceTo(1000);
    assert.deepEqual(program.at('pchat_list_chats'), [0, 400], 'and the list is read again soon');
    assert.equal(store.view().badge, 2, 'a list still counting the chat on screen does not bring its count back');
    store.showingChat(null);
    store.wake();
    await clock.advanceTo(2000);
    assert.equal(store.view().badge, 3, 'once it is off screen its count is the program\'s again');
  });
});

test('a chat that leaves the list gives its place to the chat listed with the same person; blocked, or with none of theirs left, nothing takes it', async () => {
  const beto = { peer_id: '12D3KooWBeto' };
  const carla = { peer_id: '12D3KooWCarla' };
  const { clock, program, store } = storeWith({ pchat_list_chats: [chat('waiting', { ...beto, state: 'waiting' }), chat('carla', carla)] });
  await store.load();
  const listed = async (list) => {
    program.answers.pchat_list_chats = list;
    store.onEvent('pchat-changed', 'chats');
    await clock.advanceTo(clock.now() + 1000);
  };
  assert.equal(store.chatInPlaceOf('waiting'), 'waiting', 'a listed chat is its own place');
  await listed([chat('staying', beto)]);
  const cases = [
    ['the waiting chat that gave way', 'waiting', 'staying'],
    ['a chat gone with no other of its person', 'carla', null],
    ['a chat never listed', 'unknown', null],
  ];
  for (const [what, id, place] of cases) assert.equal(store.chatInPlaceOf(id), place, what);
  await listed([chat('staying', { ...beto, state: 'blocked' })]);
  assert.equal(store.chatInPlaceOf('waiting'), null, 'the person blocked');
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
      ['sent', { status: 'sent', chat_id: 'new', reason: '' }, [], 'new', 2, `Solicitud enviada a ${isolated('Beto')}`, null],
      ['existing, listed', { status: 'existing', chat_id: 'c1', reason: '' }, [chat('c1')], 'c1', 1, '', null],
      ['existing, not listed', { status: 'existing', chat_id: 'c9', reason: '' }, [chat('c1')], 'c9', 2, '', null],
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

  test('while the nodes hold no contact record of the member the ask is tried again every 5 s; two minutes on, the dialog says why', async () => {
    const looking = (reason) => ({ status: 'unavailable', chat_id: '', reason });
    const cases = [
      ['found on the third try', [looking('not_accepting'), looking('no_contact'), { status: 'sent', chat_id: 'new' }], 10000, 'new', [0, 5000, 10000], null],
      ['never found', [looking('not_accepting')], 130000, null, Array.from({ length: 25 }, (_, n) => n * 5000), `${isolated('Beto')} no acepta chats desde grupos. Pídele su enlace de chat.`],
      ['never found, some node silent', [looking('no_contact')], 130000, null, Array.from({ length: 25 }, (_, n) => n * 5000), `Ahora mismo no podemos pedirle chat a ${isolated('Beto')} desde este grupo. Prueba con su enlace de chat.`],
      ['another reason is said at once', [looking('no_inbox_nodes')], 130000, null, [0], 'Ahora mismo no hay nodos disponibles para entregar la solicitud. Inténtalo en unos minutos.'],
    ];
    for (const [name, answers, until, opened, asked, error] of cases) {
      let calls = 0;
      const { clock, program, store } = storeWith({ pchat_request_from_group: () => answers[Math.min((calls += 1), answers.length) - 1] });
      await store.load();
      store.startChatWith(person);
      const sending = store.sendAsk();
      await clock.advanceTo(1);
      if (asked.length > 1) {
        assert.deepEqual([store.view().ask.looking, store.view().ask.busy, store.view().ask.error], [true, true, ''], `${name}: looking`);
      }
      await clock.advanceTo(until);
      assert.equal(await sending, opened, name);
      assert.deepEqual(program.at('pchat_request_from_group'), asked, `${name}: asks`);
      assert.equal(store.view().ask?.error ?? null, error, `${name}: dialog`);
      if (store.view().ask) assert.deepEqual([store.view().ask.looking, store.view().ask.busy], [false, false], `${name}: the dialog can ask again`);
    }
  });

  test('closing the dialog while it looks stops asking', async () => {
    const { clock, program, store } = storeWith({ pchat_request_from_group: { status: 'unavailable', chat_id: '', reason: 'not_accepting' } });
    store.startChatWith(person);
    const sending = store.sendAsk();
    await clock.advanceTo(5000);
    store.closeAsk();
    assert.equal(await sending, null);
    await clock.advanceTo(60000);
    assert.deepEqual(program.at('pchat_request_from_group'), [0, 5000]);
  });

  test('the words for each reason, with and without a name', () => {
    const cases = [
      ['no_contact', 'Ana', {}, `Ahora mismo no podemos pedirle chat a ${isolated('Ana')} desde este grupo. Prueba con su enlace de chat.`],
      ['no_contact', '', {}, 'Ahora mismo no podemos pedirle chat a esa persona desde este grupo. Prueba con su enlace de chat.'],
      ['no_contact', 'Ana', { byLink: true }, `Ahora mismo no podemos pedirle chat a ${isolated('Ana')} con este enlace. Pídele uno nuevo.`],
      ['no_contact', '', { byLink: true }, 'Ahora mismo no podemos pedirle chat a esa persona con este enlace. Pídele uno nuevo.'],
      ['not_accepting', '', {}, 'Esa persona no acepta chats desde grupos. Pídele su enlace de chat.'],
      ['blocked', 'Ana', {}, `${isolated('Ana')} está bloqueado: desbloquéalo para pedirle chat.`],
      ['blocked', '', {}, 'Esa persona está bloqueada: desbloquéala para pedirle chat.'],
      ['self', 'Ana', { byLink: true }, 'Ese es tu propio enlace de chat.'],
      ['', 'Ana', {}, 'No se pudo enviar la solicitud. Inténtalo de nuevo.'],
    ];
    for (const [reason, name, how, text] of cases) assert.equal(unavailableText(reason, name, how), text, `${reason} ${name}`);
  });

  test('a name set in a sentence turns only itself around, never the sentence', () => {
    // Names as strangers pick them: one written right to left, one that opens an override of
    // its own, one that closes isolates it never opened.
    for (const name of ['سلمى', '\u202Eanaé', 'Bea\u2069\u2069']) {
      const sentences = [
        sentNotice(name),
        acceptedNotice(name),
        blockedNotice(name),
        unblockedNotice(name),
        verifiedNotice(true, name),
        unavailableText('no_contact', name),
        unavailableText('not_accepting', name),
        unavailableText('blocked', name),
        requestOrigin({ via: 'group', via_group_name: name }),
      ];
      for (const sentence of sentences) {
        assert.ok(sentence.includes(`\u2068${name}\u2069`), `${JSON.stringify(sentence)} isolates ${JSON.stringify(name)}`);
        const words = sentence.replace(`\u2068${name}\u2069`, '');
        assert.doesNotMatch(words, /[\u2066-\u2069\u202A-\u202E]/, `${JSON.stringify(sentence)}: the page's own words carry no direction marks`);
      }
    }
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
    assert.equal(store.view().notice, `Chat con ${isolated('Beto')} abierto`);
    await clock.advanceTo(NOTICE_MS - 1);
    assert.equal(store.view().notice, `Chat con ${isolated('Beto')} abierto`);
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
    assert.equal(store.view().notice, `${isolated('Carla')} bloqueado`);
    assert.deepEqual([store.view().requests, store.view().chats], [[], []]);
    assert.deepEqual(program.calls.slice(-2).map(({ name, args }) => [name, args]), [
      ['pchat_block_request', { id: 'r1' }],
      ['pchat_block_chat', { chatId: 'c1' }],
    ]);
  });
});

test('after a request went out, and after the own link was shown, the inbox is looked at every 5 s for ten minutes', async () => {
  const person = { peerId: '12D3KooWBeto', name: 'Beto', groupId: 'g1', groupName: 'Amigos' };
  const cases = [
    ['a request sent', (store) => (store.startChatWith(person), store.sendAsk())],
    ['the link shown', (store) => store.links.openShare()],
  ];
  for (const [name, start] of cases) {
    const { clock, program, store } = storeWith({
      pchat_poll_now: null,
      pchat_request_from_group: { status: 'sent', chat_id: 'new' },
      pchat_my_link: { url: 'corvetail://chat/uno', kind: 'single', created_at: 0, expires_at: 604800, used: false },
      pchat_qr_svg: { size: 21, path: 'M0 0h1v1h-1z' },
    });
    await clock.advanceTo(1000);
    await start(store);
    await clock.advanceTo(1000 + 700000);
    const polls = program.at('pchat_poll_now');
    assert.deepEqual(polls, Array.from({ length: 120 }, (_, n) => 1000 + n * 5000), name);
  }
  const { clock, program, store } = storeWith({ pchat_poll_now: null, pchat_request_from_group: { status: 'unavailable', reason: 'no_inbox_nodes' } });
  store.startChatWith(person);
  await store.sendAsk();
  await clock.advanceTo(60000);
  assert.deepEqual(program.at('pchat_poll_now'), [], 'nothing went out: nothing is awaited');
});

test('an ask to look in the inbox the program has not answered is not joined by another; once answered, the next comes at its tick', async () => {
  const { clock, program, store } = storeWith({ pchat_poll_now: null, pchat_my_link: { url: 'corvetail://chat/uno', kind: 'single', created_at: 0, expires_at: 604800, used: false }, pchat_qr_svg: { size: 21, path: 'M0 0h1v1h-1z' } });
  program.hold('pchat_poll_now');
  await store.links.openShare();
  for (let at = 1000; at <= 60000; at += 1000) {
    await clock.advanceTo(at);
    store.wake();
  }
  assert.deepEqual(program.at('pchat_poll_now'), [0], 'one ask held by the program that does not answer');
  program.release('pchat_poll_now');
  await clock.advanceTo(70000);
  assert.deepEqual(program.at('pchat_poll_now'), [0, 65000, 70000], 'answered at 60 s: the next tick, at 65 s, asks again');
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

describe('the four lists', () => {
  test('settings, chats, requests and blocked people are read together at start; the screen is ready once all four answered', async () => {
    const { program, store } = storeWith({
      pchat_get_settings: { allow_from_groups: false, inbox_epoch: 3, nodes_with_inbox: 'dos' },
      pchat_list_blocked: [
        { peer_id: 'p1', name: 'beto', blocked_at: 10 },
        { peer_id: 'p2', name: 'Álvaro', blocked_at: 5 },
        { peer_id: 'p3', name: 'Beto', blocked_at: 20 },
        { peer_id: '', name: 'sin id' },
      ],
    });
    program.hold('pchat_list_blocked');
    const loading = store.load();
    await settle();
    assert.deepEqual(['pchat_get_settings', 'pchat_list_chats', 'pchat_list_requests', 'pchat_list_blocked'].map((name) => program.at(name)), [[0], [0], [0], [0]]);
    assert.equal(store.view().ready, false, 'not before the block list answered');
    assert.equal(store.view().chatsLoaded, true, 'while the chats can be shown already');
    program.release('pchat_list_blocked');
    await loading;
    assert.equal(store.view().ready, true);
    assert.deepEqual(store.view().settings, { allow_from_groups: false, inbox_epoch: 3, nodes_with_inbox: 0 });
    assert.deepEqual(store.view().blocked.map((person) => person.peer_id), ['p2', 'p3', 'p1'], 'by name, then the newest block');
  });

  test('the switch for requests from groups moves at once and goes back when the program could not keep it', async () => {
    const { program, store } = storeWith({ pchat_get_settings: { allow_from_groups: true }, pchat_set_allow_from_groups: null });
    await store.load();
    program.hold('pchat_set_allow_from_groups');
    const setting = store.setAllowFromGroups(false);
    assert.equal(store.view().settings.allow_from_groups, false, 'before the answer');
    program.release('pchat_set_allow_from_groups');
    await setting;
    assert.equal(store.view().settings.allow_from_groups, false);
    assert.deepEqual(program.calls.at(-1).args, { allow: false });

    program.answers.pchat_set_allow_from_groups = new Error('No se pudo guardar el ajuste. Inténtalo de nuevo.');
    await store.setAllowFromGroups(true);
    assert.equal(store.view().settings.allow_from_groups, false);
    assert.equal(store.view().notice, 'No se pudo guardar el ajuste. Inténtalo de nuevo.');
  });

  test('whoever is blocked joins the block list at once; unblocking takes them off, and a failure keeps them', async () => {
    const { clock, program, store } = storeWith({
      pchat_list_chats: [chat('c1', { name: 'Carla', peer_id: 'pc' })],
      pchat_list_requests: [request('r1', { name: 'Dani', peer_id: 'pd' })],
      pchat_block_chat: null,
      pchat_block_request: null,
      pchat_unblock: new Error('No se pudo completar la operación. Inténtalo de nuevo.'),
    });
    await store.load();
    await clock.advanceTo(7000);
    await store.blockChat(store.view().chats[0]);
    await store.blockRequest(store.view().requests[0]);
    assert.deepEqual(store.view().blocked, [
      { peer_id: 'pc', name: 'Carla', blocked_at: 7 },
      { peer_id: 'pd', name: 'Dani', blocked_at: 7 },
    ]);
    assert.equal(await store.unblock(store.view().blocked[0]), false);
    assert.equal(store.view().notice, 'No se pudo desbloquear. Inténtalo de nuevo.');
    assert.equal(store.view().blocked.length, 2);
    program.answers.pchat_unblock = null;
    assert.equal(await store.unblock(store.view().blocked[0]), true);
    assert.deepEqual(program.calls.at(-1).args, { peerId: 'pc' });
    assert.deepEqual(store.view().blocked.map((person) => person.name), ['Dani']);
    assert.equal(store.view().notice, `${isolated('Carla')} desbloqueado`);
    await store.unblock({ peer_id: 'pd', name: '' });
    assert.equal(store.view().notice, 'Persona desbloqueada');
  });

  test('a blocked person seen in a group is not asked: the dialog says why and sends nothing', async () => {
    const { program, store } = storeWith({ pchat_list_blocked: [{ peer_id: '12D3KooWBeto', name: 'Beto', blocked_at: 1 }], pchat_request_from_group: { status: 'sent', chat_id: 'x' } });
    await store.load();
    assert.equal(store.startChatWith({ peerId: '12D3KooWBeto', name: 'Beto', groupId: 'g1' }), null);
    assert.equal(store.view().ask.error, `${isolated('Beto')} está bloqueado: desbloquéalo para pedirle chat.`);
    assert.equal(await store.sendAsk(), null);
    assert.deepEqual(program.at('pchat_request_from_group'), []);
  });
});

describe('chat links', () => {
  test('the first chat link of a text, without the punctuation that ends a sentence', () => {
    const link = 'corvetail://chat/AbC-_09';
    const cases = [
      [`mira (${link}).`, link],
      [`${link}]`, link],
      [`«${link}»`, link],
      [`“${link}”, ¿vale?`, link],
      [`"${link}"`, link],
      [`<${link}>`, link],
      [`CORVETAIL://Chat/AbC-_09 y ${link}x`, 'CORVETAIL://Chat/AbC-_09'],
      [`uno\n${link}\ndos`, link],
      ['corvetail://chat/', ''],
      ['corvetail://chat/.', ''],
      ['corvetail://join/abc', ''],
      ['', ''],
    ];
    for (const [pasted, found] of cases) assert.equal(findChatLink(pasted), found, pasted);
  });

  test('a link held is shown again while unused, lasting more than 60 s more, with its QR code; a single one only while nobody asked through it', () => {
    const qr = { size: 21, path: 'M0 0h1v1h-1z' };
    const held = (kind, fields) => ({ link: normaliseOwnLink({ url: 'corvetail://chat/x', kind, expires_at: 0, ...fields }), qr });
    const cases = [
      ['permanent', held('permanent', {}), true],
      ['permanent, someone waiting through it', held('permanent', { asked_by: ['Dani'] }), true],
      ['single, 61 s left', held('single', { expires_at: 1061 }), true],
      ['single, 60 s left', held('single', { expires_at: 1060 }), false],
      ['single, someone waiting through it', held('single', { expires_at: 9000, asked_by: ['Dani'] }), false],
      ['used', held('permanent', { used: true }), false],
      ['no QR', { ...held('permanent', {}), qr: null }, false],
      ['nothing held', undefined, false],
    ];
    for (const [name, link, reused] of cases) assert.equal(linkReusable(link, 1000), reused, name);
  });

  test('the newest link of the kind still fit stands for the next person', () => {
    const link = (fields) => normaliseOwnLink({ url: 'corvetail://chat/x', kind: 'single', expires_at: 0, ...fields });
    const single = link({ url: 'corvetail://chat/s-new', created_at: 30, expires_at: 9000 });
    const permanent = link({ url: 'corvetail://chat/p-new', kind: 'permanent', created_at: 20 });
    const olderSingle = link({ url: 'corvetail://chat/s-old', created_at: 5, expires_at: 9000 });
    const cases = [
      ['the newest single one', [single, permanent, olderSingle], 'single', single],
      ['a single one someone asked through is passed over', [link({ asked_by: ['Dani'], expires_at: 9000 }), permanent, olderSingle], 'single', olderSingle],
      ['a used single one is passed over', [link({ used: true, expires_at: 9000 }), olderSingle], 'single', olderSingle],
      ['a single one given to someone is passed over', [link({ given: true, expires_at: 9000 }), olderSingle], 'single', olderSingle],
      ['a permanent one does not stand for a single one', [permanent], 'single', null],
      ['the newest permanent', [single, permanent, link({ url: 'corvetail://chat/p-old', kind: 'permanent', created_at: 10 })], 'permanent', permanent],
      ['a used permanent is passed over', [link({ kind: 'permanent', used: true }), permanent], 'permanent', permanent],
      ['one ending within a minute is passed over', [link({ kind: 'permanent', expires_at: 1060 }), permanent], 'permanent', permanent],
      ['none', [], 'permanent', null],
    ];
    for (const [name, mine, kind, standing] of cases) assert.equal(standingLink(mine, kind, 1000), standing, name);
  });

  test('each link handed out is told apart by its end and by who used it; only one that still works can be revoked', () => {
    const link = (fields) => normaliseOwnLink({ url: 'corvetail://chat/AAAA-enlace-12345678', kind: 'single', expires_at: 5000, ...fields });
    const cases = [
      ['single, waiting', link({}), 'sin usar', true],
      ['single, given to someone who has not used it yet', link({ given: true }), 'dado · aún sin usar', true],
      ['single, Dani asked through it', link({ asked_by: ['Dani'] }), `pedido por ${isolated('Dani')}`, true],
      ['single, used by Carla', link({ used: true, used_by: ['Carla'] }), `usado por ${isolated('Carla')}`, false],
      ['single, used on another device', link({ used: true }), 'ya usado', false],
      ['single, expired', link({ expires_at: 1000 }), 'caducado', false],
      ['permanent, nobody yet', link({ kind: 'permanent', expires_at: 0 }), 'vale', true],
      ['permanent, two let in', link({ kind: 'permanent', expires_at: 0, used_by: ['Carla', 'Dani', 7, ''] }), `vale · usado por ${isolated('Carla')}, ${isolated('Dani')}`, true],
    ];
    for (const [name, own, fate, works] of cases) {
      assert.equal(linkFate(own, 1000), fate, name);
      assert.equal(linkWorks(own, 1000), works, name);
    }
    assert.deepEqual(normaliseOwnLink({ url: 'x', used_by: 'Carla' }).used_by, [], 'a list or nothing');
    assert.equal(linkTail('corvetail://chat/AAAA-enlace-12345678'), '…12345678');
    assert.equal(linkTail(undefined), '…');
  });

  test('a renewal refused says the program\'s reason, or the general sentence when it gave none', () => {
    const cases = [
      ['No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.', 'No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.'],
      ['  ', 'No se pudo renovar el enlace. Inténtalo de nuevo.'],
      [new Error('TypeError: x is undefined'), 'No se pudo renovar el enlace. Inténtalo de nuevo.'],
      [undefined, 'No se pudo renovar el enlace. Inténtalo de nuevo.'],
    ];
    for (const [failure, said] of cases) assert.equal(renewalProblem(failure), said, String(failure));
  });

  test('a safety number is five groups of five digits, or none', () => {
    const cases = [
      ['12345 678 9 1 22222', ['12345', '00678', '00009', '00001', '22222']],
      [['00042', '99999', '12345', '00000', '54321'], ['00042', '99999', '12345', '00000', '54321']],
      ['1234567890123456789012345', ['12345', '67890', '12345', '67890', '12345']],
      ['12345 678 9 1', []],
      ['123456 1 2 3 4', []],
      [['', null], []],
      [undefined, []],
    ];
    for (const [groups, shown] of cases) assert.deepEqual(safetyGroups(groups), shown, JSON.stringify(groups));
  });

  test('link previews and QR codes made whole', () => {
    assert.deepEqual(normaliseLinkPreview({ valid: false }), { valid: false, reason: 'bad_format', peer_id: '', name: '', kind: '', expires_at: 0, existing_chat_id: '' });
    assert.equal(normaliseLinkPreview({ valid: false, reason: 'expired' }).reason, 'expired');
    assert.equal(normaliseLinkPreview({ valid: true, kind: 'forever' }).kind, '');
    assert.equal(normaliseLinkPreview('x').valid, false);
    assert.deepEqual(normaliseQr({ size: 21, path: 'M0 0h1v1h-1z' }), { size: 21, path: 'M0 0h1v1h-1z' });
    for (const raw of [{ size: 0, path: 'M0 0h1v1h-1z' }, { size: 21, path: '' }, null]) assert.equal(normaliseQr(raw), null, JSON.stringify(raw));
  });
});

describe('the share dialog', () => {
  const LINK = 'corvetail://chat/uno';
  const QR = { size: 21, path: 'M0 0h1v1h-1z' };
  const own = (fields = {}) => ({ url: LINK, kind: 'single', created_at: 0, expires_at: 604800, used: false, ...fields });

  test('the single link by default with its QR code, shown again in later openings while it stays fit', async () => {
    let made = 0;
    const { clock, program, store } = storeWith({
      pchat_my_link: ({ kind }) => own({ kind, url: `${LINK}-${kind}-${(made += 1)}`, expires_at: kind === 'single' ? 200 : 0 }),
      pchat_qr_svg: QR,
    });
    await store.links.openShare();
    assert.deepEqual(program.calls.filter((call) => call.name.startsWith('pchat_my') || call.name === 'pchat_qr_svg').map(({ name, args }) => [name, args]), [
      ['pchat_my_link', { kind: 'single' }],
      ['pchat_qr_svg', { text: `${LINK}-single-1` }],
    ]);
    assert.deepEqual([store.view().share.link.url, store.view().share.qr], [`${LINK}-single-1`, QR]);
    store.links.closeShare();
    await clock.advanceTo(100000);
    await store.links.openShare();
    assert.equal(store.view().share.link.url, `${LINK}-single-1`, 'nobody took the single link shown before: it is still the one to give');
    await store.links.chooseKind('permanent');
    assert.equal(store.view().share.link.url, `${LINK}-permanent-2`);
    await clock.advanceTo(139000);
    await store.links.chooseKind('single');
    assert.equal(store.view().share.link.url, `${LINK}-single-1`, '61 s left');
    await clock.advanceTo(140000);
    await store.links.chooseKind('permanent');
    await store.links.chooseKind('single');
    assert.deepEqual(program.at('pchat_my_link'), [0, 100000, 140000], 'the single link is made anew with 60 s left');
  });

  test('a link without text is a failure; a link without a QR code is still shown', async () => {
    const cases = [
      ['no url', { pchat_my_link: own({ url: '' }), pchat_qr_svg: QR }, null, 'No se pudo preparar tu enlace. Inténtalo de nuevo.'],
      ['refused', { pchat_my_link: new Error('No se pudo crear el enlace.'), pchat_qr_svg: QR }, null, 'No se pudo preparar tu enlace. Inténtalo de nuevo.'],
      ['QR refused', { pchat_my_link: own(), pchat_qr_svg: new Error('No se pudo crear el código QR.') }, LINK, ''],
      ['empty QR', { pchat_my_link: own(), pchat_qr_svg: { size: 0, path: '' } }, LINK, ''],
    ];
    for (const [name, answers, url, error] of cases) {
      const { store } = storeWith(answers);
      await store.links.openShare();
      assert.equal(store.view().share.link?.url ?? null, url, name);
      assert.equal(store.view().share.qr, null, name);
      assert.equal(store.view().share.error, error, name);
    }
  });

  test('copy writes the link and marks it copied for 1.8 s; a clipboard that refuses says so', async () => {
    const { clock, clipboard, store } = storeWith({ pchat_my_link: own(), pchat_qr_svg: QR });
    await store.links.openShare();
    await store.links.copyLink();
    assert.deepEqual(clipboard.written, [LINK]);
    assert.equal(store.view().notice, 'Enlace copiado');
    await clock.advanceTo(COPIED_MARK_MS - 1);
    assert.equal(store.view().share.copied, true);
    await clock.advanceTo(COPIED_MARK_MS);
    assert.equal(store.view().share.copied, false);
    clipboard.held = new Error('NotAllowedError');
    await store.links.shareLink();
    assert.equal(store.view().notice, 'No se pudo copiar el enlace.');
  });

  test('the share sheet gets the link with its title; where it fails the link is copied, unless the user closed it', async () => {
    const aborted = Object.assign(new Error('cerrado'), { name: 'AbortError' });
    const cases = [
      ['shared', null, [], ''],
      ['failed', new Error('NotAllowedError'), [LINK], 'Enlace copiado'],
      ['closed by the user', aborted, [], ''],
    ];
    for (const [name, outcome, copied, notice] of cases) {
      const { clipboard, store } = storeWith({ pchat_my_link: own(), pchat_qr_svg: QR });
      const shared = [];
      clipboard.share = (what) => (shared.push(what), outcome ? Promise.reject(outcome) : Promise.resolve());
      await store.links.openShare();
      await store.links.shareLink();
      assert.deepEqual(shared, [{ title: 'Chatea conmigo en Corvetail', text: LINK }], name);
      assert.deepEqual(clipboard.written, copied, name);
      assert.equal(store.view().notice, notice, name);
    }
  });

  test('"Enlace nuevo" makes another single link; renewing the inbox reads the settings again and makes a new permanent link', async () => {
    let made = 0;
    const { program, store } = storeWith({ pchat_my_link: ({ kind }) => own({ kind, url: `${LINK}-${(made += 1)}` }), pchat_qr_svg: QR, pchat_renew_inbox: null });
    await store.links.openShare();
    await store.links.newLink();
    assert.equal(store.view().share.link.url, `${LINK}-2`);
    assert.equal(store.view().notice, 'Enlace nuevo creado');
    await store.links.renewInbox();
    assert.deepEqual(program.calls.filter((call) => call.name === 'pchat_my_link').map((call) => call.args.kind), ['single', 'single', 'permanent']);
    assert.equal(program.at('pchat_get_settings').length, 1);
    assert.deepEqual([store.view().share.kind, store.view().share.link.url], ['permanent', `${LINK}-3`]);
    assert.equal(store.view().notice, 'Enlace renovado: el anterior ya no vale');
    await store.links.chooseKind('single');
    assert.equal(store.view().share.link.url, `${LINK}-4`, 'the single link made before the renewal is no longer shown');

    program.answers.pchat_renew_inbox = new Error('No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.');
    await store.links.renewInbox();
    assert.equal(store.view().share.error, 'No hay nodos disponibles para renovar tu buzón. Inténtalo en unos minutos.', 'the reason, where the dialog says what went wrong');
    assert.deepEqual([store.view().share.link.url, store.view().share.busy], [`${LINK}-4`, false]);
  });

  test('"Mi enlace" shows the link of the kind handed out while it is fit, made on this device or another', async () => {
    const permanent = (fields) => own({ kind: 'permanent', expires_at: 0, ...fields });
    const fit = permanent({ url: `${LINK}-fit`, created_at: 50 });
    const single = (fields) => own({ expires_at: 2000, ...fields });
    const cases = [
      ['the newest fit permanent one', 'permanent', [permanent({ url: `${LINK}-used`, used: true, created_at: 90 }), fit, permanent({ url: `${LINK}-old`, created_at: 10 })], `${LINK}-fit`, 0],
      ['a single one handed out and not taken', 'single', [single({ url: `${LINK}-handed-out`, created_at: 90 })], `${LINK}-handed-out`, 0],
      ['a single one someone asked through', 'single', [single({ url: `${LINK}-asked`, created_at: 90, asked_by: ['Dani'] })], `${LINK}-made`, 1],
      ['a single one used', 'single', [single({ url: `${LINK}-used`, created_at: 90, used: true })], `${LINK}-made`, 1],
      ['a permanent one does not stand for a single one', 'single', [fit], `${LINK}-made`, 1],
      ['none handed out', 'permanent', [], `${LINK}-made`, 1],
      ['a list that cannot be read', 'permanent', new Error('No se pudieron leer tus enlaces.'), `${LINK}-made`, 1],
    ];
    for (const [name, kind, mine, shown, made] of cases) {
      const { clock, program, store } = storeWith({ pchat_list_my_links: mine, pchat_my_link: own({ kind, url: `${LINK}-made` }), pchat_qr_svg: QR });
      await clock.advanceTo(1000 * 1000);
      await store.links.openShare(kind);
      assert.equal(store.view().share.link.url, shown, name);
      assert.deepEqual(store.view().share.qr, QR, name);
      assert.equal(program.at('pchat_my_link').length, made, `${name}: links made`);
    }
  });

  test('five openings without anyone asking show one single link and list one', async () => {
    let made = 0;
    const { program, store } = storeWith({ pchat_my_link: () => own({ url: `${LINK}-${(made += 1)}`, created_at: made }), pchat_qr_svg: QR });
    program.answers.pchat_list_my_links = () => (made === 0 ? [] : [own({ url: `${LINK}-1`, created_at: 1 })]);
    for (let opening = 0; opening < 5; opening += 1) {
      await store.links.openShare();
      assert.equal(store.view().share.link.url, `${LINK}-1`, `opening ${opening + 1}`);
      store.links.closeShare();
    }
    assert.equal(program.at('pchat_my_link').length, 1);
    program.answers.pchat_list_my_links = [own({ url: `${LINK}-1`, created_at: 1, asked_by: ['Dani'] })];
    await store.links.openShare();
    assert.equal(store.view().share.link.url, `${LINK}-2`, 'once Dani asked through it, the next person gets another');
  });

  // A single link is for one person: copied or shared, it went to someone, and whoever opens "Mi
  // enlace" next for another friend gets another link: from the program's mark, or from the
  // page's own where the program could not keep it; a permanent link is given again.
  test('a single link copied or shared is not given again; the next opening makes another', async () => {
    const cases = [
      ['copied', (store) => store.links.copyLink(), null, true],
      ['shared', (store) => store.links.shareLink(), () => Promise.resolve(), true],
      ['copied, the mark refused', (store) => store.links.copyLink(), null, false],
    ];
    for (const [name, give, share, kept] of cases) {
      const links = [];
      const { clipboard, program, store } = storeWith({
        pchat_my_link: ({ kind }) => (links.unshift(own({ kind, url: `${LINK}-${kind}-${links.length + 1}`, expires_at: kind === 'single' ? 604800 : 0 })), links[0]),
        pchat_list_my_links: () => links.map((link) => ({ ...link })),
        pchat_mark_link_given: kept ? ({ url }) => ((links.find((link) => link.url === url).given = true), null) : new Error('No se pudieron leer tus enlaces.'),
        pchat_qr_svg: QR,
      });
      if (share) clipboard.share = share;
      await store.links.openShare();
      await give(store);
      assert.deepEqual(program.calls.filter((call) => call.name === 'pchat_mark_link_given').map((call) => call.args), [{ url: `${LINK}-single-1` }], name);
      store.links.closeShare();
      await store.links.openShare();
      assert.equal(store.view().share.link.url, `${LINK}-single-2`, `${name}: the next person gets another link`);
      assert.equal(linkFate(store.view().share.mine.find((link) => link.url === `${LINK}-single-1`), 0), 'dado · aún sin usar', `${name}: its row says so`);
      await store.links.chooseKind('permanent');
      await give(store);
      store.links.closeShare();
      await store.links.openShare('permanent');
      assert.equal(store.view().share.link.url, `${LINK}-permanent-3`, `${name}: a permanent link is given again`);
    }
  });

  test('reopened, the dialog passes over the permanent link it showed once the list says it was revoked', async () => {
    const shown = own({ url: `${LINK}-shown`, kind: 'permanent', expires_at: 0 });
    const { program, store } = storeWith({ pchat_list_my_links: [shown], pchat_my_link: own({ url: `${LINK}-made`, kind: 'permanent', expires_at: 0 }), pchat_qr_svg: QR });
    await store.links.openShare('permanent');
    store.links.closeShare();
    await store.links.openShare('permanent');
    assert.equal(store.view().share.link.url, `${LINK}-shown`, 'still fit');
    store.links.closeShare();
    program.answers.pchat_list_my_links = [];
    await store.links.openShare('permanent');
    assert.deepEqual([store.view().share.link.url, program.at('pchat_my_link').length], [`${LINK}-made`, 1], 'no longer listed (revoked elsewhere): not shown again');
  });

  test('a link handed out is revoked from the list; the one shown gives way to another; a refusal says so', async () => {
    const older = own({ url: `${LINK}-older`, kind: 'permanent', expires_at: 0, created_at: 10 });
    const shown = own({ url: `${LINK}-shown`, kind: 'permanent', expires_at: 0, created_at: 20 });
    const { program, store } = storeWith({ pchat_list_my_links: [shown, older], pchat_qr_svg: QR, pchat_revoke_link: null });
    await store.links.openShare('permanent');
    assert.deepEqual(store.view().share.mine.map((link) => link.url), [`${LINK}-shown`, `${LINK}-older`]);
    program.answers.pchat_revoke_link = () => {
      program.answers.pchat_list_my_links = [older];
      return null;
    };
    await store.links.revokeLink(`${LINK}-shown`);
    assert.deepEqual(program.calls.find((call) => call.name === 'pchat_revoke_link').args, { urlOrToken: `${LINK}-shown` });
    assert.deepEqual(store.view().share.mine.map((link) => link.url), [`${LINK}-older`]);
    assert.equal(store.view().share.link.url, `${LINK}-older`, 'the revoked link is no longer shown');
    assert.equal(store.view().notice, 'Enlace revocado: ya nadie puede pedirte chat con él');
    assert.equal(program.at('pchat_my_link').length, 0);

    program.answers.pchat_revoke_link = new Error('No encuentro ese enlace.');
    await store.links.revokeLink(`${LINK}-older`);
    assert.equal(store.view().notice, 'No se pudo revocar el enlace. Inténtalo de nuevo.');
    assert.deepEqual([store.view().share.revoking, store.view().share.link.url], ['', `${LINK}-older`]);
  });

  test('a link that arrives after the dialog closed is not shown in the next one', async () => {
    const { program, store } = storeWith({ pchat_my_link: own(), pchat_qr_svg: QR });
    program.hold('pchat_my_link');
    const first = store.links.openShare();
    store.links.closeShare();
    program.release('pchat_my_link');
    await first;
    assert.equal(store.view().share, null);
  });
});

describe('reading a link', () => {
  const LINK = 'corvetail://chat/AbC';
  const preview = (fields = {}) => ({ valid: true, reason: '', peer_id: '12D3KooWCarla', name: 'Carla', kind: 'single', expires_at: 900, existing_chat_id: '', ...fields });

  test('what is not a link is said where it came from: typed, the clipboard or a QR code', async () => {
    const { clipboard, program, store } = storeWith({});
    store.links.openReader();
    store.links.readText('hola, ¿qué tal?');
    assert.equal(store.view().reader.error, 'Eso no es un enlace de chat de Corvetail.');
    clipboard.held = 'corvetail://join/abc';
    await store.links.readClipboard();
    assert.equal(store.view().reader.error, 'No hay ningún enlace de chat copiado.');
    clipboard.held = new Error('NotAllowedError');
    await store.links.readClipboard();
    assert.equal(store.view().reader.error, 'No hay ningún enlace de chat copiado.');
    store.links.readCode('https://example.org');
    assert.equal(store.view().reader.error, 'Ese código no es de un chat de Corvetail.');
    assert.deepEqual(program.at('pchat_parse_link'), []);
  });

  test('the review of each answer: who it is, why it cannot be used, or their chat to open', async () => {
    const cases = [
      ['valid', preview(), '', true],
      ['expired', preview({ valid: false, reason: 'expired', existing_chat_id: 'c1' }), 'Este enlace ha caducado. Pídele uno nuevo.', false],
      ['own', preview({ valid: false, reason: 'self' }), 'Ese es tu propio enlace de chat.', false],
      ['bad signature', preview({ valid: false, reason: 'bad_signature' }), 'Este enlace no es válido.', false],
      ['no reason', { valid: false }, 'Este enlace no es válido.', false],
      ['refused', new Error('La aplicación aún está arrancando.'), 'No se pudo comprobar el enlace. Inténtalo de nuevo.', false],
    ];
    for (const [name, answer, error, startable] of cases) {
      const { clipboard, program, store } = storeWith({ pchat_parse_link: answer, pchat_request_from_link: { status: 'sent', chat_id: 'new' } });
      store.links.openReader();
      clipboard.held = `Mi enlace: ${LINK}.`;
      await store.links.readClipboard();
      assert.equal(store.view().reader, null, `${name}: the reader gives way to the review`);
      assert.deepEqual(program.calls.find((call) => call.name === 'pchat_parse_link').args, { url: LINK });
      assert.equal(store.view().review.error, error, name);
      assert.equal((await store.links.startFromReview()) !== null, startable, `${name}: "Empezar chat"`);
      if (name === 'expired') assert.equal(store.view().review.preview.existing_chat_id, 'c1');
    }
  });

  test('"Empezar chat" asks through the link and follows the request rules', async () => {
    const cases = [
      ['sent', { status: 'sent', chat_id: 'new' }, 'new', `Solicitud enviada a ${isolated('Carla')}`, null],
      ['existing', { status: 'existing', chat_id: 'c1' }, 'c1', '', null],
      ['own link', { status: 'unavailable', reason: 'self' }, null, '', 'Ese es tu propio enlace de chat.'],
      ['no nodes', { status: 'unavailable', reason: 'no_inbox_nodes' }, null, '', 'Ahora mismo no hay nodos disponibles para entregar la solicitud. Inténtalo en unos minutos.'],
      ['no inbox behind the link', { status: 'unavailable', reason: 'no_contact' }, null, '', `Ahora mismo no podemos pedirle chat a ${isolated('Carla')} con este enlace. Pídele uno nuevo.`],
      ['refused', new Error('Este enlace ha caducado. Pídele uno nuevo.'), null, '', 'No se pudo enviar la solicitud. Inténtalo de nuevo.'],
    ];
    for (const [name, answer, opened, notice, error] of cases) {
      const { program, store } = storeWith({ pchat_parse_link: preview(), pchat_request_from_link: answer, pchat_list_chats: [chat('c1')] });
      await store.load();
      store.links.openReader();
      await store.links.readText(`  ${LINK}  `);
      assert.equal(await store.links.startFromReview(), opened, name);
      assert.deepEqual(program.calls.find((call) => call.name === 'pchat_request_from_link').args, { url: LINK });
      assert.equal(store.view().notice, notice, name);
      assert.equal(store.view().review?.error ?? null, error, name);
      assert.equal(program.at('pchat_list_chats').length, name === 'sent' ? 2 : 1, `${name}: chat list reads`);
    }
  });

  test('while the program asks the busy nodes again the review says so, for that person only; the outcome clears it', async () => {
    for (const [name, answer, error] of [
      ['went out', { status: 'sent', chat_id: 'new' }, null],
      ['busy to the end', { status: 'unavailable', reason: 'no_inbox_nodes' }, 'Ahora mismo no hay nodos disponibles para entregar la solicitud. Inténtalo en unos minutos.'],
    ]) {
      const { program, store } = storeWith({ pchat_parse_link: preview(), pchat_request_from_link: answer });
      await store.load();
      store.links.openReader();
      await store.links.readText(LINK);
      store.onEvent('pchat-ask-retry', { peer_id: '12D3KooWCarla', wait: 4 });
      assert.equal(store.view().review.note, '', `${name}: nothing is asked yet`);
      program.hold('pchat_request_from_link');
      const starting = store.links.startFromReview();
      await settle();
      store.onEvent('pchat-ask-retry', { peer_id: '12D3KooWBeto', wait: 4 });
      assert.equal(store.view().review.note, '', `${name}: someone else's ask`);
      store.onEvent('pchat-ask-retry', { peer_id: '12D3KooWCarla', wait: 4 });
      assert.equal(store.view().review.note, `El buzón de ${isolated('Carla')} está saturado ahora mismo: lo volvemos a intentar en 4 segundos.`, name);
      store.onEvent('pchat-ask-retry', { peer_id: '12D3KooWCarla', wait: 1 });
      assert.equal(store.view().review.note, `El buzón de ${isolated('Carla')} está saturado ahora mismo: lo volvemos a intentar en 1 segundo.`, name);
      program.release('pchat_request_from_link');
      await starting;
      assert.equal(store.view().review?.note ?? '', '', `${name}: the note goes with the outcome`);
      assert.equal(store.view().review?.error ?? null, error, name);
    }
  });
});

describe('safety number and verification', () => {
  test('the groups shown, the verified mark taken from the answer, and a number that cannot be shown', async () => {
    const cases = [
      ['padded', { groups: ['12345', '678', '9', '1', '22222'], verified: true }, ['12345', '00678', '00009', '00001', '22222'], true, ''],
      ['no digits', { groups: [], verified: false }, [], false, 'No se pudo calcular el código de seguridad.'],
      ['refused', new Error('No encuentro ese chat.'), [], false, 'No se pudo calcular el código de seguridad.'],
    ];
    for (const [name, answer, groups, verified, error] of cases) {
      const { program, store } = storeWith({ pchat_list_chats: [chat('c1', { name: 'Carla' })], pchat_safety_number: answer });
      await store.load();
      await store.openInfo(store.view().chats[0]);
      assert.deepEqual(program.calls.at(-1).args, { chatId: 'c1' });
      assert.deepEqual(store.view().info.groups, groups, name);
      assert.equal(store.view().info.error, error, name);
      assert.equal(store.view().chats[0].verified, verified, `${name}: the chat's mark`);
    }
  });

  test('marking and unmarking say so; a failure keeps the mark', async () => {
    const { program, store } = storeWith({ pchat_list_chats: [chat('c1', { name: 'Carla' })], pchat_safety_number: { groups: ['1', '2', '3', '4', '5'], verified: false }, pchat_set_verified: null });
    await store.load();
    await store.openInfo(store.view().chats[0]);
    await store.setVerified(true);
    assert.deepEqual(program.calls.at(-1).args, { chatId: 'c1', verified: true });
    assert.deepEqual([store.view().info.verified, store.view().chats[0].verified, store.view().notice], [true, true, `${isolated('Carla')} verificado ✓`]);
    await store.setVerified(false);
    assert.equal(store.view().notice, 'Verificación quitada');
    program.answers.pchat_set_verified = new Error('No se pudo guardar el cambio. Inténtalo de nuevo.');
    await store.setVerified(true);
    assert.deepEqual([store.view().info.verified, store.view().info.error], [false, 'No se pudo guardar la verificación. Inténtalo de nuevo.']);
  });
});

describe('"Nuevo chat" from a group', () => {
  const group = (id, fields = {}) => ({ id, name: id, created_at: 1, last_msg_at: 0, ...fields });
  const person = (peer, fields = {}) => ({ peer_id: peer, name: peer, has_chat: false, blocked: false, ...fields });

  test('the groups by last activity without private chats; their people read three groups at a time', async () => {
    const { program, store } = storeWith({
      pchat_list_chats: [chat('c1')],
      list_groups: [group('g1', { last_msg_at: 10 }), group('c1', { last_msg_at: 99 }), group('g2', { last_msg_at: 30 }), group('g3'), group('g4', { created_at: 20 }), group('g5', { last_msg_at: 5 })],
      pchat_group_people: ({ groupId }) => (groupId === 'g3' ? Promise.reject('No se pudo leer la lista de personas del grupo. Inténtalo de nuevo.') : [person(`${groupId}-a`)]),
    });
    await store.load();
    program.hold('pchat_group_people');
    const opening = store.picker.open();
    await settle();
    assert.deepEqual(store.view().picker.groups.map((held) => held.id), ['g2', 'g4', 'g1', 'g5', 'g3']);
    assert.deepEqual(program.calls.filter((call) => call.name === 'pchat_group_people').map((call) => call.args.groupId), ['g2', 'g4', 'g1']);
    program.release('pchat_group_people');
    await opening;
    assert.equal(program.at('pchat_group_people').length, 5);
    assert.deepEqual(store.view().picker.people.g5, { list: [person('g5-a')], error: '' });
    assert.deepEqual(store.view().picker.people.g3, { list: [], error: NO_PEOPLE });
  });

  test('groups that cannot be read say so; people read after the picker closed are dropped', async () => {
    const failed = storeWith({ list_groups: new Error('sin grupos') });
    await failed.store.picker.open();
    assert.equal(failed.store.view().picker.error, NO_GROUPS);

    const { program, store } = storeWith({ list_groups: [group('g1'), group('g2'), group('g3'), group('g4')], pchat_group_people: [person('p')] });
    program.hold('pchat_group_people');
    const opening = store.picker.open();
    await settle();
    store.picker.close();
    program.release('pchat_group_people');
    await opening;
    assert.equal(store.view().picker, null);
    assert.equal(program.at('pchat_group_people').length, 3, 'no group is read once the picker closed');
  });

  test('contact status: asked once per person in view, four at a time, a failure counting as "unknown"', async () => {
    const answers = { p1: 'available', p2: 'not_accepting', p3: 'maybe', p4: new Error('x'), p5: 'available', p6: 'available' };
    const { program, store } = storeWith({
      list_groups: [group('g1')],
      pchat_group_people: [],
      pchat_contact_status: ({ peerId }) => (answers[peerId] instanceof Error ? Promise.reject(answers[peerId].message) : answers[peerId]),
    });
    await store.picker.open();
    program.hold('pchat_contact_status');
    for (const peer of Object.keys(answers)) store.picker.seen('g1', peer);
    store.picker.seen('g1', 'p1');
    await settle();
    assert.deepEqual(program.calls.filter((call) => call.name === 'pchat_contact_status').map((call) => call.args), ['p1', 'p2', 'p3', 'p4'].map((peerId) => ({ groupId: 'g1', peerId })));
    program.release('pchat_contact_status');
    await settle();
    await settle();
    assert.equal(program.at('pchat_contact_status').length, 6);
    assert.deepEqual(Object.keys(answers).map((peer) => store.picker.statusOf('g1', peer)), ['available', 'not_accepting', 'unknown', 'unknown', 'available', 'available']);
  });

  test('a search finds names whatever their accents and letter case', () => {
    for (const [name, typed] of [['Álvaro Muñoz', 'alvaro'], ['JOSÉ', 'jose'], ['Zoë', 'ZOE'], ['Ñandú', 'nandu']]) assert.ok(searchable(name).includes(searchable(typed)), `${name} / ${typed}`);
    assert.ok(!searchable('Ana').includes(searchable('Beto')));
  });

  test('choosing a person opens their chat, or the ask dialog with the group\'s name', async () => {
    const { store } = storeWith({ pchat_list_chats: [chat('c1', { peer_id: 'pc' })], list_groups: [group('g1', { name: 'Fotos' })], pchat_group_people: [] });
    await store.load();
    await store.picker.open();
    const fotos = store.view().picker.groups[0];
    assert.equal(store.pickPerson(fotos, person('pc')), 'c1');
    assert.equal(store.view().picker, null);
    await store.picker.open();
    assert.equal(store.pickPerson(fotos, person('pb', { name: 'Beto' })), null);
    assert.deepEqual([store.view().ask.peerId, store.view().ask.groupId, store.view().ask.groupName], ['pb', 'g1', 'Fotos']);
  });
});
