// The screens' pure logic, run by Node's own test runner: Explorar's list order, search box and
// join-link reading, invitation file names and previews; the group screen's merging, folding and
// sync-state rules; the media addresses.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { handClock, settle } from './hand_clock.mjs';
import { trackedWebCrypto } from './tracked_webcrypto.mjs';
import {
  acceptLabel,
  acceptOutcome,
  classifySearch,
  filterGroups,
  groupBadge,
  initiallyChosen,
  invitationFileName,
  offersAccept,
  packNotice,
  previewSummary,
  readDeepLink,
  recordOpening,
  relativeTime,
  sortGroups,
  tagsFromText,
} from '../../ui/src/lib/explore_logic.js';
import { exportInvitationFile } from '../../ui/src/lib/invitation_export.js';
import { INVITATION_FILE_MAX_BYTES, TOO_LARGE, notText, pickedInvitation, unreadable } from '../../ui/src/lib/invitation_import.js';
import { membersText } from '../../ui/src/lib/group_panels.js';
import {
  displayItems,
  emptyListText,
  fillRunning,
  isSendableMedia,
  listState,
  mergeMessages,
  mimeTypeFor,
  nextSyncState,
  openableLink,
  readShownSpan,
  refusedFilesText,
  reportTitle,
  sendFailureSummary,
  splitText,
} from '../../ui/src/lib/message_list.js';
import { givenUpMark, givenUpSends, noMediaText, notKeptText, syncNotice, unconfirmedText, waitingSendsText } from '../../ui/src/lib/conversation_lines.js';
import { PENDING_SENDS_KEY, createPendingSends, interruptedSendText } from '../../ui/src/lib/pending_sends.js';
import { DRAFTS_KEY, HAND_OVER_AFTER_MS, RETRY_FIRST_MS, RETRY_LONGEST_MS, SEALED_DRAFTS_KEY, SECRET_WAIT_MS, createDrafts } from '../../ui/src/lib/composer_drafts.js';
import { createPageSeal } from '../../ui/src/lib/page_seal.js';
import { createLiveBatches, LIVE_BATCH_MS } from '../../ui/src/lib/live_batches.js';
import { CALL_AGAIN_MS, OFFERED_AGAIN_MS, createTextSends, waitingMark } from '../../ui/src/lib/text_sends.js';
import { createKeptTexts } from '../../ui/src/lib/kept_texts.js';
import { mediaAddresses, thumbnailAddress } from '../../ui/src/lib/media_addresses.js';

const GID = '0123456789abcdef0123456789abcdef';

describe('Explorar', () => {
  test('groups: current first, then opened here, then newest created, then name ignoring case and accents', () => {
    const groups = [
      { id: 'a', name: 'Zeta', created_at: 5 },
      { id: 'b', name: 'árbol', created_at: 1 },
      { id: 'c', name: 'Abeto', created_at: 1 },
      { id: 'd', name: 'Opened', created_at: 0 },
      { id: 'e', name: 'Current', created_at: 0, is_current: true },
    ];
    assert.deepEqual(
      sortGroups(groups, { d: 10 }).map((group) => group.id),
      ['e', 'd', 'a', 'c', 'b'],
    );
    assert.deepEqual(filterGroups(groups, '  ZE ').map((group) => group.id), ['a']);
    assert.deepEqual(filterGroups([{ id: GID, name: 'x' }], '89abc').length, 1);
  });

  test('search box kinds', () => {
    const cases = [
      ['CORVETAIL://join/abc', 'deep-link'],
      ['corvetail://', 'filter'],
      [`{"format":"corve-invitation/1","groups":[]}`, 'invitation-text'],
      [`{${'x'.repeat(40)}}`, 'filter'], // 42 characters of braces without the format: only a filter
      [`12D3Koo${'A'.repeat(33)}`, 'peer-id'],
      [GID, 'group-id'],
      [GID.toUpperCase(), 'filter'],
      ['familia', 'filter'],
    ];
    for (const [text, kind] of cases) assert.equal(classifySearch(text), kind, text);
  });

  test('join links are read before the program sees them', () => {
    const full = `corvetail://join/${GID}?k=a&v=1&s=b&by=c&t=2`;
    const cases = [
      [full, 'invitation'],
      [`Corvetail://JOIN/${GID}?k=a&v=1&s=b`, 'group-id'],
      [`corvetail://join/${GID}?k=a&v=1&s=b&by=c&t=`, 'group-id'],
      [`corvetail://join/${GID}`, 'group-id'],
      [`corvetail://join/${'A_-9'.repeat(50)}`, 'invitation'],
      [`corvetail://join/${'A_-9'.repeat(50)}?x=1`, 'unknown'],
      [`corvetail://join/${'A'.repeat(199)}`, 'unknown'],
      ['corvetail://chat/tok', 'chat'],
      ['corvetail://other/x', 'unknown'],
    ];
    for (const [link, kind] of cases) assert.equal(readDeepLink(link).kind, kind, link);
  });

  test('invitation file names lose what file systems refuse', () => {
    const cases = [
      ['Amigos/del:barrio', 'invitacion-Amigosdelbarrio.corve'],
      ['  a   b  ', 'invitacion-a b.corve'],
      [' . . ', 'invitacion-grupo.corve'],
      ['x'.repeat(60), `invitacion-${'x'.repeat(50)}.corve`],
      ['fin...', 'invitacion-fin.corve'],
    ];
    for (const [name, file] of cases) assert.equal(invitationFileName(name), file, name);
  });

  test('relative times', () => {
    const cases = [
      [59, 'hace unos segundos'],
      [60, 'hace 1 min'],
      [3600 * 5, 'hace 5h'],
      [86400 * 2, 'hace 2 días'],
      [86400 * 65, 'hace 2 meses'],
    ];
    for (const [age, text] of cases) assert.equal(relativeTime(1000000 - age, 1000000), text);
  });

  test('a pack with one invalid signature and one deleted group: neither is chosen and the button counts the others', () => {
    const deleted = { group_id: 'dddddddd44', key_version: 1, signature_valid: true, group_deleted: true };
    const preview = {
      is_pack: true,
      groups: [
        { group_id: 'aaaaaaaa11', key_version: 2, signature_valid: true, already_member: true, already_saved: true },
        { group_id: 'bbbbbbbb22', key_version: 1, signature_valid: false },
        { group_id: 'cccccccc33', key_version: 1, signature_valid: true },
        deleted,
      ],
    };
    const chosen = initiallyChosen(preview);
    assert.deepEqual(chosen, ['aaaaaaaa11', 'cccccccc33']);
    assert.equal(offersAccept(preview), true);
    assert.equal(offersAccept({ is_pack: false, groups: [deleted] }), false, 'a deleted group alone offers no join');
    assert.equal(acceptLabel(preview, chosen.length, false), 'Guardar 2 grupos');
    assert.equal(acceptLabel(preview, 2, true), 'Guardando…');
    assert.equal(acceptLabel({ is_pack: false }, 1, false), 'Entrar al grupo');
    assert.equal(previewSummary(preview), '4 grupo(s); el primero aaaaaaaa v2, firma válida, ya miembro, ya guardado');
    assert.equal(previewSummary({ groups: [] }), 'sin grupos');
  });

  test('a group badge says "inside" only for a group still in the own list', () => {
    const cases = [
      [{ already_member: true, already_has_key: true }, 'ya estás dentro'],
      [{ already_member: true, already_has_key: false }, 'miembro'],
      [{ already_member: false, already_has_key: true }, null], // left: its key stays behind
      [{ already_member: false, already_has_key: false }, null],
    ];
    for (const [group, badge] of cases) assert.equal(groupBadge(group), badge, JSON.stringify(group));
  });

  test('exporting a file: the save dialog in the window, a download in a browser', async () => {
    const run = async (inWindow, dialogAnswer) => {
      const calls = [];
      const downloads = [];
      const invoke = async (name, args) => {
        calls.push({ name, args });
        if (name === 'plugin:dialog:save') return dialogAnswer;
        return { exported_count: 1, skipped: [], path: args.destPath ?? '', content: args.download ? '{"v":1}' : undefined };
      };
      const download = (fileName, text) => downloads.push({ fileName, text });
      const answer = await exportInvitationFile({ invoke, inWindow, download, groupIds: ['g'], fileName: 'invitacion-G.corve' });
      return { answer, calls, downloads };
    };
    const browser = await run(false);
    assert.deepEqual(browser.calls.map((call) => call.name), ['export_invitation'], 'no dialog in a browser');
    assert.equal(browser.calls[0].args.download, true);
    assert.deepEqual(browser.downloads, [{ fileName: 'invitacion-G.corve', text: '{"v":1}' }]);
    const window = await run(true, '/home/ana/G.corve');
    assert.deepEqual(window.calls.map((call) => call.name), ['plugin:dialog:save', 'export_invitation']);
    assert.equal(window.calls[1].args.destPath, '/home/ana/G.corve');
    assert.deepEqual(window.downloads, []);
    const closed = await run(true, null);
    assert.equal(closed.answer, null, 'a closed dialog exports nothing');
    assert.equal(closed.calls.length, 1);
  });

  test('a file picked in the browser: its text goes to the program, what cannot be an invitation is refused here', async () => {
    const file = (name, bytes, size = bytes.length) => ({ name, size, arrayBuffer: async () => Uint8Array.from(bytes).buffer });
    const text = (content) => [...new TextEncoder().encode(content)];
    const invitation = '\uFEFF{"format":"corvetail-invitation/v1","groups":[]}\n';
    assert.deepEqual(await pickedInvitation(file('vecinos.corve', text(invitation))), {
      kind: 'text',
      content: invitation.slice(1),
      fileName: 'vecinos.corve',
    }, 'read as the program reads it, its byte order mark left out');
    const refused = [
      ['foto.jpg', file('foto.jpg', [0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10]), notText('foto.jpg')],
      ['a text with a NUL', file('raro.txt', text('{"a":\u0000}')), notText('raro.txt')],
      ['too large', file('grande.corve', [0x7b], INVITATION_FILE_MAX_BYTES + 1), TOO_LARGE],
      ['gone from its place', { name: 'movido.corve', size: 3, arrayBuffer: async () => { throw new Error('NotReadableError'); } }, unreadable('movido.corve')],
    ];
    for (const [name, picked, said] of refused) await assert.rejects(pickedInvitation(picked), (failure) => failure === said, name);
  });

  test('accept outcomes', () => {
    const one = acceptOutcome([{ group_id: 'g', name: 'G', error: null, shelved: false }, { group_id: 'h', name: 'H', error: 'mal' }]);
    assert.deepEqual(one, { action: 'open', groupId: 'g', errors: ['H: mal'] });
    assert.equal(acceptOutcome([{ group_id: 'g', shelved: true }]).action, 'enter-saved');
    assert.deepEqual(acceptOutcome([{ group_id: 'g', shelved: true }, { group_id: 'h', shelved: true }]), {
      action: 'shelf',
      highlight: ['g', 'h'],
      errors: [],
    });
    assert.equal(acceptOutcome([{ name: 'X', error: 'firma' }]).action, 'stay');
  });

  test('pack notices, tags and the opening record', () => {
    assert.deepEqual(packNotice({ exported_count: 3, skipped: [] }, 3), { notice: 'Pack con 3 grupos guardado', log: null });
    assert.deepEqual(packNotice({ exported_count: 1, skipped: [{ group_id: 'abcdefghij' }, { group_id: '0123456789' }] }, 3), {
      notice: 'Pack con 1 de 3 grupos — 2 excluidos',
      log: '[INVITE] pack: 2 excluidos (abcdefgh, 01234567)',
    });
    assert.deepEqual(tagsFromText(' a, ,b ,'), ['a', 'b']);
    const held = recordOpening({ x: 50 }, 'y', 10);
    assert.ok(held.y > held.x, 'an opening is always newer than the ones before, whatever the clock says');
    const many = Object.fromEntries(Array.from({ length: 500 }, (_, i) => [`g${i}`, i + 1]));
    const trimmed = recordOpening(many, 'new', 1000);
    assert.equal(Object.keys(trimmed).length, 500);
    assert.ok(!('g0' in trimmed) && 'new' in trimmed);
  });
});

describe('group screen', () => {
  const message = (id, timestamp, extra = {}) => ({ id, timestamp, sender_peer_id: 'p', text: '', ...extra });

  test('merging keeps one copy of each id, ascending by timestamp, a second in arrival order', () => {
    const list = [message('b', 2), message('a', 1)].sort((x, y) => x.timestamp - y.timestamp);
    const { list: merged, added } = mergeMessages(list, [message('a', 1), message('Z', 2), message('c', 0), message('c', 0)]);
    assert.equal(added, 2);
    assert.deepEqual(merged.map((m) => m.id), ['c', 'a', 'b', 'Z'], 'Z came after b within their second');
    assert.equal(mergeMessages(list, []).list, list, 'an empty page changes nothing');
    const older = mergeMessages(list, [message('y', 1), message('x', 1)], { older: true }).list;
    assert.deepEqual(older.map((m) => m.id), ['y', 'x', 'a', 'b'], 'an older page goes before its second');
    const withdrawn = new Set(['Z']);
    assert.deepEqual(mergeMessages(list, [message('Z', 2), message('c', 0)], { withdrawn }).list.map((m) => m.id), ['c', 'a', 'b'], 'a withdrawn message a page still held stays out');
  });

  // A program's store as its page commands read it: Beto's texts n = 1…count, six a second, each
  // with a time-ordered id (so the display order is the order written), the rows `held` keeps.
  // Pages come oldest first; the page before a message that is not there starts after its second.
  const writtenId = (n) => {
    const ms = (1_700_000_000 + Math.floor(n / 6)) * 1000 + (n % 6) * 100;
    const hex = ms.toString(16).padStart(12, '0');
    return `${hex.slice(0, 8)}-${hex.slice(8)}-7000-8000-${String(n).padStart(12, '0')}`;
  };
  const written = (n) => message(writtenId(n), 1_700_000_000 + Math.floor(n / 6), { text: `texto ${n}` });
  const texts = (from, to) => Array.from({ length: to - from + 1 }, (_, at) => written(from + at));
  function programStore(rows) {
    return {
      newest: async (limit) => rows.slice(-limit),
      before: async (anchor, limit) => {
        const at = rows.findIndex((row) => row.id === anchor.id);
        const below = at >= 0 ? rows.slice(0, at) : rows.filter((row) => row.timestamp <= anchor.timestamp);
        return below.slice(-limit);
      },
    };
  }
  const numbers = (messages) => messages.map((m) => Number(m.text.slice(6)));

  test("rows the catch-up saved anywhere in the list's span show where they belong, and none from below it but the newest page's", async () => {
    const cases = [
      {
        what: 'a run saved below the newest page after newer texts came live',
        shown: [...texts(1, 232), ...texts(251, 300)],
        held: texts(1, 300),
        after: texts(1, 300),
      },
      {
        what: 'a run longer than a page, saved after the list was read',
        shown: [...texts(101, 120), ...texts(281, 300)],
        held: texts(1, 300),
        after: texts(101, 300),
      },
      {
        what: 'several runs, each in its own place',
        shown: [...texts(1, 10), ...texts(40, 60), ...texts(90, 120)],
        held: texts(1, 130),
        after: texts(1, 130),
      },
      {
        what: 'older rows saved below the oldest shown wait for the scroll',
        shown: texts(200, 300),
        held: texts(1, 300),
        after: texts(200, 300),
      },
      {
        what: 'a list shorter than a page: a text saved below its oldest shows at once, as no scroll would bring it',
        shown: texts(2, 3),
        held: texts(1, 3),
        after: texts(1, 3),
      },
      {
        what: 'rows below the oldest shown within the newest page show with it',
        shown: texts(21, 60),
        held: texts(1, 60),
        after: texts(11, 60),
      },
      {
        what: "the list's oldest withdrawn since: the read takes its second whole and stops below it",
        shown: [...texts(50, 60), ...texts(100, 110)],
        held: [...texts(1, 49), ...texts(51, 110)],
        after: texts(48, 110),
      },
      {
        what: 'the program holds less than the list shows (withdrawals)',
        shown: texts(1, 80),
        held: texts(41, 80),
        after: texts(1, 80),
      },
      { what: 'an empty list takes the newest page', shown: [], held: texts(1, 300), after: texts(251, 300) },
    ];
    for (const { what, shown, held, after } of cases) {
      const span = await readShownSpan(shown, { ...programStore(held), page: 50 });
      assert.deepEqual(numbers(mergeMessages(shown, span).list), numbers(after), what);
    }
  });

  // The display order's table, shared with the store's listing: each case's rows come live one by
  // one, or the first ones in a page of the program's (in the program's order) and the rest live.
  test('a second shows each writer\'s order, then the order messages came in', () => {
    const { cases } = JSON.parse(readFileSync(new URL('../data/display_order/cases.json', import.meta.url), 'utf8'));
    assert.ok(cases.length > 0);
    for (const { name, arrivals, shown } of cases) {
      const rows = arrivals.map(([id, timestamp]) => message(id, timestamp));
      let live = [];
      for (const row of rows) live = mergeMessages(live, [row]).list;
      assert.deepEqual(live.map((m) => m.id), shown, `${name}: live`);
      for (let split = 1; split < rows.length; split++) {
        const paged = new Set(arrivals.slice(0, split).map(([id]) => id));
        const page = shown.filter((id) => paged.has(id)).map((id) => rows.find((row) => row.id === id));
        const merged = mergeMessages(mergeMessages([], page).list, rows.slice(split)).list;
        assert.deepEqual(merged.map((m) => m.id), shown, `${name}: a page of ${split}, then live`);
      }
    }
  });

  test('a burst of live messages is merged and read a batch at a time', async () => {
    const clock = handClock();
    const batches = [];
    let marks = 0;
    let markDone = null;
    const live = createLiveBatches({
      onBatch: (batch) => batches.push(batch.length),
      markRead: () => {
        marks++;
        return new Promise((resolve) => (markDone = resolve));
      },
      clock,
    });
    for (let n = 0; n < 1500; n++) live.add(message(`m${n}`, 100));
    await clock.advanceTo(LIVE_BATCH_MS / 2);
    for (let n = 1500; n < 3000; n++) live.add(message(`m${n}`, 100));
    await clock.advanceTo(LIVE_BATCH_MS);
    assert.deepEqual(batches, [3000], 'one batch');
    assert.equal(marks, 1, 'read once');

    // While that mark runs, another batch and two more asks (a newest page, say) make one mark after it.
    live.add(message('late', 101));
    await clock.advanceTo(2 * LIVE_BATCH_MS);
    live.markRead();
    live.markRead();
    assert.deepEqual(batches, [3000, 1]);
    assert.equal(marks, 1, 'no second mark while one runs');
    markDone();
    await clock.advanceTo(3 * LIVE_BATCH_MS);
    assert.equal(marks, 2, 'one mark after it');
    markDone();

    // Another group opened: what was queued for the last one is dropped unmerged and unread.
    live.add(message('gone', 102));
    live.drop();
    await clock.advanceTo(10 * LIVE_BATCH_MS);
    assert.deepEqual(batches, [3000, 1]);
    assert.equal(marks, 2);
  });

  test('a group whose history has nobody to come from says so', () => {
    assert.match(syncNotice({ group_id: GID, state: 'unreachable', sources_asked: 0 }), /Nadie conectado tiene el historial/);
    for (const state of ['syncing', 'synced', 'empty']) assert.equal(syncNotice({ group_id: GID, state }), null, state);
    assert.equal(syncNotice(null), null);
  });

  test('a chat speaks of the chat and the other person, a group of the group', () => {
    const unreachable = { group_id: GID, state: 'unreachable' };
    const cases = [
      {
        chat: false,
        sync: 'Nadie conectado tiene el historial de este grupo: los mensajes que falten llegarán cuando se conecte alguien del grupo.',
        waiting: [[1, '1 envío espera a que se conecte alguien del grupo'], [3, '3 envíos esperan a que se conecte alguien del grupo']],
        notKept: [[1, '1 envío no llegó: los programas del grupo que respondieron no lo guardaron.'], [3, '3 envíos no llegaron: los programas del grupo que respondieron no los guardaron.']],
        unconfirmed: [[1, '1 envío sin confirmar: ningún programa del grupo ha dicho que lo tenga.'], [3, '3 envíos sin confirmar: ningún programa del grupo ha dicho que los tenga.']],
        marks: { not_kept: ['No llegó', 'Los programas del grupo que respondieron no lo guardaron'], unconfirmed: ['Sin confirmar', 'Ningún programa del grupo ha dicho que lo tenga'] },
        empty: 'Este grupo aún no tiene fotos ni vídeos.',
      },
      {
        chat: true,
        sync: 'Nadie conectado tiene el historial de este chat: los mensajes que falten llegarán cuando se conecte la otra persona.',
        waiting: [[1, '1 envío espera a que se conecte la otra persona'], [3, '3 envíos esperan a que se conecte la otra persona']],
        notKept: [[1, '1 envío no llegó: el programa de la otra persona no lo guardó.'], [3, '3 envíos no llegaron: el programa de la otra persona no los guardó.']],
        unconfirmed: [[1, '1 envío sin confirmar: el programa de la otra persona no ha dicho que lo tenga.'], [3, '3 envíos sin confirmar: el programa de la otra persona no ha dicho que los tenga.']],
        marks: { not_kept: ['No llegó', 'El programa de la otra persona no lo guardó'], unconfirmed: ['Sin confirmar', 'El programa de la otra persona no ha dicho que lo tenga'] },
        empty: 'Este chat aún no tiene fotos ni vídeos.',
      },
    ];
    for (const { chat, sync, waiting, notKept, unconfirmed, marks, empty } of cases) {
      assert.equal(syncNotice(unreachable, { chat }), sync);
      for (const [n, text] of waiting) assert.equal(waitingSendsText(n, { chat }), text);
      for (const none of [0, null, undefined, 'x']) assert.equal(waitingSendsText(none, { chat }), null, `${none} waiting`);
      for (const [n, text] of notKept) assert.equal(notKeptText(n, { chat }), text);
      for (const none of [0, null, undefined, 'x']) assert.equal(notKeptText(none, { chat }), null, `${none} given up`);
      for (const [n, text] of unconfirmed) assert.equal(unconfirmedText(n, { chat }), text);
      for (const none of [0, null, undefined, 'x']) assert.equal(unconfirmedText(none, { chat }), null, `${none} unconfirmed`);
      for (const [word, [text, title]] of Object.entries(marks)) assert.deepEqual(givenUpMark(word, { chat }), { text, title }, word);
      for (const none of [undefined, null, '', 'held']) assert.equal(givenUpMark(none, { chat }), null, `mark ${none}`);
      assert.equal(noMediaText({ chat }), empty);
    }
  });

  test('the sends the program gave up become one mark a text and a count of each word; anything else is left out', () => {
    const answer = {
      waiting: 2,
      given_up: [{ id: 'a', word: 'not_kept' }, { id: 'b', word: 'unconfirmed' }, { id: 'c', word: 'not_kept' }, { id: 'd', word: 'otra' }, { word: 'not_kept' }, null],
    };
    assert.deepEqual(givenUpSends(answer), { marks: { a: 'not_kept', b: 'unconfirmed', c: 'not_kept' }, notKept: 2, unconfirmed: 1 });
    for (const none of [null, {}, { given_up: 'a' }]) assert.deepEqual(givenUpSends(none), { marks: {}, notKept: 0, unconfirmed: 0 });
  });

  test('a group with nobody else in it says nobody is there to take the sends; a chat always waits for the other', () => {
    const cases = [
      [1, false, '1 envío no tiene quien lo reciba: no hay nadie más en el grupo'],
      [3, false, '3 envíos no tienen quien los reciba: no hay nadie más en el grupo'],
      [1, true, '1 envío espera a que se conecte la otra persona'],
    ];
    for (const [n, chat, text] of cases) assert.equal(waitingSendsText(n, { chat, alone: true }), text);
    assert.equal(waitingSendsText(0, { alone: true }), null);
  });

  test('a burst typed within one second shows in the order it was sent, live and after a reload', () => {
    const ids = Array.from({ length: 1000 }, (_, i) => `${(i * 7919) % 1000}`.padStart(3, '0') + Math.random().toString(36).slice(2));
    const burst = ids.map((id, i) => message(id, 100 + Math.floor(i / 6)));
    let live = [];
    for (const m of burst) live = mergeMessages(live, [m]).list;
    assert.deepEqual(live.map((m) => m.id), ids, 'live, one by one');
    let paged = mergeMessages([], burst.slice(500)).list;
    paged = mergeMessages(paged, burst.slice(0, 500), { older: true }).list;
    assert.deepEqual(paged.map((m) => m.id), ids, 'the newest page, then the older one');
  });

  test('media-only messages of one sender and second fold into grids of at most 12', () => {
    const media = (id, ts, extra) => message(id, ts, { media_cid: `m${id}`, ...extra });
    const messages = [
      media('1', 5),
      media('2', 5),
      media('3', 6),
      message('t', 6, { text: 'hola' }),
      ...Array.from({ length: 13 }, (_, i) => media(`g${i}`, 9)),
      media('x', 9, { sender_peer_id: 'other' }),
      message('p', 9, { media_type: 'application/x-corvetail-album-proposal', media_cid: 'pp' }),
      media('1', 5),
    ];
    const shape = displayItems(messages).map((item) => (item.kind === 'grid' ? item.messages.length : item.message.id));
    assert.deepEqual(shape, [2, '3', 't', 12, 'g12', 'x']);
  });

  test('sync state: other groups and lower revisions are ignored', () => {
    const held = { group_id: 'g', rev: 5, filling: true };
    assert.equal(nextSyncState(held, { group_id: 'g', rev: 4 }, 'g'), held);
    assert.equal(nextSyncState(held, { group_id: 'h', rev: 9 }, 'g'), held);
    assert.equal(nextSyncState(held, { group_id: 'g', rev: 5, filling: false }, 'g').filling, false);
    assert.equal(fillRunning({ filling: true, state: 'unreachable' }), false);
    assert.equal(fillRunning(held), true);
    assert.equal(listState({ count: 0, loading: true }), 'loading');
    assert.equal(listState({ count: 0, loading: false, pendingChat: false }), 'syncing');
  });

  test('an empty list says it syncs until the members met answered with nothing', () => {
    const cases = [
      { what: 'no sync state yet', sync: null, shown: 'syncing' },
      { what: 'still asking', sync: { state: 'syncing', messages: 0 }, shown: 'syncing' },
      { what: 'the members answered with nothing', sync: { state: 'empty', messages: 0 }, shown: 'none' },
      { what: 'synced with nothing', sync: { state: 'synced', messages: 0 }, shown: 'none' },
      { what: 'synced with messages the list has not read yet', sync: { state: 'synced', messages: 4 }, shown: 'syncing' },
      { what: 'a fill still running', sync: { state: 'empty', messages: 0, filling: true }, shown: 'syncing' },
    ];
    for (const c of cases) assert.equal(listState({ count: 0, loading: false, pendingChat: false, sync: c.sync }), c.shown, c.what);
    assert.equal(listState({ count: 0, loading: false, pendingChat: true, sync: { state: 'empty' } }), 'empty', 'a chat not accepted yet says so');
    assert.equal(listState({ count: 1, loading: false, sync: { state: 'empty' } }), 'messages');
    assert.equal(emptyListText(), 'Todavía no hay mensajes en este grupo.');
    assert.equal(emptyListText({ chat: true }), 'Todavía no hay mensajes en este chat.');
  });

  test('text parts: links, telephone numbers and plain text; only http and https open', () => {
    assert.deepEqual(splitText('mira https://a.b/c?d y llama al +34 612 345 678.'), [
      { kind: 'text', value: 'mira ' },
      { kind: 'link', value: 'https://a.b/c?d' },
      { kind: 'text', value: ' y llama al ' },
      { kind: 'phone', value: '+34 612 345 678' },
      { kind: 'text', value: '.' },
    ]);
    assert.deepEqual(splitText('<b>hola</b>'), [{ kind: 'text', value: '<b>hola</b>' }]);
    assert.equal(openableLink('https://a.b/x'), 'https://a.b/x');
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'corvetail://join/x', 'no es enlace']) assert.equal(openableLink(bad), null, bad);
  });

  test('report titles, media types and send failures', () => {
    assert.equal(reportTitle({ media_type: 'video/mp4' }), 'Reportar video');
    assert.equal(reportTitle({ media_type: 'image/png' }), 'Reportar foto');
    assert.equal(reportTitle({ text: 've a www.x.com' }), 'Reportar enlace');
    assert.equal(reportTitle({ text: 'tel 612-345-678' }), 'Reportar número de teléfono');
    assert.equal(reportTitle({ text: 'hola' }), 'Reportar mensaje');
    assert.equal(mimeTypeFor('/a/B.JPG'), 'image/jpeg');
    assert.equal(mimeTypeFor('clip.3gp'), 'video/3gpp');
    assert.equal(mimeTypeFor('notas.txt'), 'application/octet-stream');
    assert.equal(isSendableMedia('notas.txt'), false, 'a dropped text file is not sent');
    assert.equal(sendFailureSummary([]), null);
    assert.equal(
      sendFailureSummary([{ name: 'a.mp4', error: 'El archivo supera el máximo de 4 GiB' }]),
      'Error enviando 1 archivo(s): a.mp4 (El archivo supera el máximo de 4 GiB)',
    );
    assert.equal(
      sendFailureSummary([{ name: 'a.png', error: 'x' }, { name: 'b.mp4', error: 'y' }]),
      'Error enviando 2 archivo(s): a.png (x), b.mp4 (y)',
    );
  });

  test('files left out of a send are named with the reason', () => {
    assert.equal(refusedFilesText([]), null);
    const one = refusedFilesText(['setup.exe']);
    assert.match(one, /^«setup\.exe» no se envió: solo se pueden enviar fotos y vídeos \(jpg, jpeg, png, .*ogv\)\.$/);
    assert.match(refusedFilesText(['a.exe', 'b.zip']), /^2 archivos no se enviaron \(«a\.exe», «b\.zip»\): solo se pueden/);
  });

  // The tab's session storage, with every value ever written to it; and the page's seal, which
  // holds the program's secret (null: the program's window).
  const sessionMemory = () => {
    const held = new Map();
    const written = [];
    return { held, written, getItem: (k) => held.get(k) ?? null, setItem: (k, v) => held.set(k, v) && written.push(v), removeItem: (k) => held.delete(k) };
  };
  const sealing = () => {
    const { subtle, quiet } = trackedWebCrypto(handClock());
    const secret = new Uint8Array(randomBytes(32));
    const seal = (held = secret) => {
      const made = createPageSeal({ subtle, random: (n) => new Uint8Array(randomBytes(n)) });
      if (held) made.learn(held);
      return made;
    };
    return { quiet, seal };
  };

  test('a reload during a send names what it cut, once, in its own group; in a browser the names are kept sealed only', async () => {
    for (const where of ['a browser', "the program's window"]) {
      const { quiet, seal } = sealing();
      const storage = sessionMemory();
      const sealed = (page) => ({ seal: where === 'a browser' ? seal() : null, page });
      // The page that runs a batch, and the one loaded after it.
      const running = createPendingSends(storage, sealed('antes'));
      const pending = createPendingSends(storage, sealed('después'));
      await quiet();
      running.note('g', ['a.jpg', 'b.mp4']);
      await quiet();
      assert.deepEqual(await running.take('g'), [], `${where}: a batch the page still runs was cut by nothing`);
      assert.deepEqual(await pending.take('h'), [], `${where}: another group hears nothing`);
      assert.deepEqual(await pending.take('g'), ['a.jpg', 'b.mp4'], where);
      assert.deepEqual(await pending.take('g'), [], `${where}: told once`);
      running.note('g', ['b.mp4']);
      running.note('g', []);
      await quiet();
      assert.deepEqual(await pending.take('g'), [], `${where}: nothing left once every file is with the program`);
      running.note('g', ['a.jpg']);
      running.clear();
      await quiet();
      assert.deepEqual(await pending.take('g'), [], where);
      storage.held.set(PENDING_SENDS_KEY, '{roto');
      assert.deepEqual(await pending.take('g'), [], where);
      assert.equal(storage.held.size, 0, `${where}: what cannot be read goes`);
      running.note('g', ['a.jpg', 'b.mp4']);
      running.freeze();
      running.note('g', ['b.mp4']);
      running.clear();
      await quiet();
      assert.deepEqual(await pending.take('g'), ['a.jpg', 'b.mp4'], `${where}: what the page did while it went changes nothing`);
      const clear = storage.written.filter((value) => value.includes('a.jpg') || value.includes('b.mp4'));
      if (where === 'a browser') assert.deepEqual(clear, [], 'no name is written in the clear');
      else assert.ok(clear.length > 0, 'the window keeps them as they are');
    }
  });

  test("a page that holds no secret yet says nothing of a cut send and leaves it; one of an earlier version's, in the clear, goes", async () => {
    const { quiet, seal } = sealing();
    const storage = sessionMemory();
    const running = createPendingSends(storage, { seal: seal(), page: 'antes' });
    await quiet();
    running.note('g', ['a.jpg']);
    await quiet();
    const kept = storage.held.get(PENDING_SENDS_KEY);
    assert.ok(kept, 'the running page kept its batch');
    const secretless = seal(null);
    const next = createPendingSends(storage, { seal: secretless, page: 'después' });
    assert.deepEqual(await next.take('g'), [], 'nothing told without the secret');
    assert.equal(storage.held.get(PENDING_SENDS_KEY), kept, 'the record stays for the next opening');
    storage.held.set(PENDING_SENDS_KEY, JSON.stringify({ groupId: 'g', names: ['a.jpg'], page: 'antes' }));
    const another = createPendingSends(storage, { seal: seal(), page: 'después' });
    await quiet();
    assert.deepEqual(await another.take('g'), [], 'a record in the clear is not taken for a sealed one');
    assert.equal(storage.held.size, 0, 'and it goes');
  });

  test('what the group screen says of a cut send', () => {
    assert.equal(interruptedSendText([]), null);
    assert.equal(
      interruptedSendText(['olas.mp4']),
      'El envío se cortó al recargar la página: «olas.mp4» no llegó a enviarse. Vuelve a adjuntarlo.',
    );
    assert.equal(
      interruptedSendText(['a.jpg', 'b.mp4']),
      'El envío se cortó al recargar la página: 2 archivos no llegaron a enviarse («a.jpg», «b.mp4»). Vuelve a adjuntarlos.',
    );
  });
});

describe('composer drafts', () => {
  // The page's storage, with every value ever written to it: a word written once stays in the
  // browser's files after it is removed.
  const memory = () => {
    const held = new Map();
    const written = [];
    const setItem = (k, v) => held.set(k, v) && written.push(v);
    return { held, written, getItem: (k) => held.get(k) ?? null, setItem, removeItem: (k) => held.delete(k) };
  };
  // Whether none of `words` was ever written to `storage`, nor is held there.
  const wordless = (storage, words) => [...storage.written, ...storage.held.values()].every((value) => words.every((word) => !value.includes(word)));
  const UNREACHABLE = 'No hay conexión con el programa: no responde. Comprueba que sigue abierto e inténtalo de nuevo.';
  // The program as the page reaches it: its drafts, whether it answers (`down`), the conversations
  // that take none (`gone`), and the answer of each hand-over held back while `holding`.
  // It keeps the text typed last, by the time each comes with (`typedAt`; a draft set by the test
  // has none and gives way to any).
  const fakeProgram = () => {
    const program = { drafts: new Map(), typed: new Map(), down: false, gone: new Set(), holding: false, held: [], asked: [] };
    program.call = (name, { groupId, text, typedAt }) => {
      program.asked.push([name, groupId, text]);
      if (program.down) return Promise.reject(UNREACHABLE);
      if (name === 'get_composer_draft') return Promise.resolve(program.drafts.get(groupId) ?? '');
      const answer = () => {
        if (program.gone.has(groupId)) return false;
        if ((program.typed.get(groupId) ?? 0) > typedAt) return true;
        program.typed.set(groupId, typedAt);
        if (text) program.drafts.set(groupId, text);
        else program.drafts.delete(groupId);
        return true;
      };
      if (!program.holding) return Promise.resolve(answer());
      return new Promise((resolve) => program.held.push(() => resolve(answer())));
    };
    return program;
  };
  // The port's page secret of the account, as a proven start hands it over; and another account's.
  const SECRET = new Uint8Array(randomBytes(32));
  const OTHER_SECRET = new Uint8Array(randomBytes(32));
  // The loads of the page in one browser, over Node's WebCrypto; the clock lets its answers settle.
  const world = () => {
    const { subtle, clock } = trackedWebCrypto(handClock());
    const random = (n) => new Uint8Array(randomBytes(n));
    /** A load's seal, handed `secret` as a proven start hands it (null: it met none). */
    const seal = (secret = SECRET) => {
      const made = createPageSeal({ subtle, random });
      if (secret) made.learn(secret);
      return made;
    };
    return {
      clock,
      seal,
      load: (storage, program, held = seal()) => createDrafts({ storage, seal: held, call: program.call, timers: clock }),
      /** What the sealed copy in `storage` holds, opened under the account's secret. */
      async keptIn(storage) {
        const opener = createPageSeal({ subtle, random });
        await opener.learn(SECRET);
        return JSON.parse(await opener.openText(SEALED_DRAFTS_KEY, storage.held.get(SEALED_DRAFTS_KEY)));
      },
    };
  };
  const quiet = (run) => async () => {
    const warn = console.warn;
    console.warn = () => {};
    try {
      await run();
    } finally {
      console.warn = warn;
    }
  };

  test('a draft goes to the program a moment after the last keystroke, and the page keeps no words of it', async () => {
    const { clock, load } = world();
    const storage = memory();
    const program = fakeProgram();
    const typing = load(storage, program);
    typing.keep('g', 'Borrador del grupo');
    await clock.advanceTo(300);
    typing.keep('g', 'Borrador del grupo: traigo la tarta');
    typing.keep('c', 'Borrador del chat: mañana te cuento');
    await clock.advanceTo(300 + HAND_OVER_AFTER_MS - 1);
    assert.equal(program.drafts.size, 0, 'nothing goes while the person types');
    await clock.advanceTo(300 + HAND_OVER_AFTER_MS);
    assert.deepEqual([...program.drafts], [['g', 'Borrador del grupo: traigo la tarta'], ['c', 'Borrador del chat: mañana te cuento']]);
    assert.ok(wordless(storage, ['Borrador']), "the page's storage never held the words");
    assert.equal(storage.held.size, 0, 'nothing is kept of what the program took');
    // Another load of the page, on any address: the program's drafts come back.
    const reloaded = load(memory(), program);
    assert.equal(await reloaded.shown('g'), 'Borrador del grupo: traigo la tarta');
    assert.equal(await reloaded.shown('c'), 'Borrador del chat: mañana te cuento');
    assert.equal(await reloaded.shown('otro'), '');
  });

  test('while the program cannot take it, the text waits in the page, sealed only, and goes over once the program answers', quiet(async () => {
    const TEXT = 'Te escribo aunque el programa esté parado';
    for (const later of ['this load', 'the next load']) {
      const { clock, load, keptIn } = world();
      const storage = memory();
      const program = fakeProgram();
      program.down = true;
      const typing = load(storage, program);
      await clock.advanceTo(0);
      typing.keep('g', TEXT);
      await clock.advanceTo(HAND_OVER_AFTER_MS);
      assert.deepEqual([...storage.held.keys()], [SEALED_DRAFTS_KEY], `${later}: the page keeps one sealed copy, nothing else`);
      assert.ok(wordless(storage, [TEXT, 'esté parado']), `${later}: no word of it is written in the clear`);
      assert.deepEqual(await keptIn(storage), { g: { text: TEXT, at: 0 } }, `${later}: the sealed copy opens under the secret`);
      assert.equal(await typing.shown('g'), TEXT, later);
      program.down = false;
      if (later === 'this load') await clock.advanceTo(HAND_OVER_AFTER_MS + RETRY_FIRST_MS);
      else {
        load(storage, program);
        await clock.advanceTo(HAND_OVER_AFTER_MS + 1);
      }
      assert.equal(program.drafts.get('g'), TEXT, later);
      assert.equal(storage.held.size, 0, `handed over in ${later}, the sealed copy goes`);
    }
  }));

  // She had a draft; with the program off she typed over it, and that load of the page kept it
  // sealed. The next load opens it only once a proven start handed the secret, hands it over and
  // opens with the text typed last, hers or one the program took since.
  test('a text kept while the program was off comes back at the next load only under the secret, unless the program took a later one', quiet(async () => {
    const OFF = 'Escrito con el programa parado: llego tarde';
    const OLDER = ['Borrador del grupo: traigo la tarta', 500];
    const LATER = ['Escrito en la ventana: voy en bici', 5000];
    const cases = [
      { what: 'the secret handed: the older draft the program held gives way', held: OLDER, secret: 'now', shown: OFF, stays: false },
      { what: 'the secret handed: a text the program took later stays', held: LATER, secret: 'now', shown: LATER[0], stays: false },
      { what: 'the secret handed, the program off again: the page shows its own', held: LATER, down: true, secret: 'now', shown: OFF, stays: true },
      { what: "the program's secret comes a moment after the conversation opens", held: OLDER, secret: 'later', shown: OFF, stays: false },
      { what: 'no secret, the program off: the page shows nothing of it', held: OLDER, down: true, secret: null, shown: '', stays: true },
      { what: 'a program that hands no secret: its own draft, after a moment', held: OLDER, secret: null, shown: OLDER[0], stays: true },
      { what: "another account's secret: the kept text does not open, and goes", held: OLDER, secret: 'other', shown: OLDER[0], stays: false },
    ];
    for (const c of cases) {
      const { clock, load, seal, keptIn } = world();
      const storage = memory();
      // The load that kept it, left with its program off: it reaches no program after.
      const off = fakeProgram();
      off.down = true;
      await clock.advanceTo(1000);
      load(storage, off).keep('g', OFF);
      await clock.advanceTo(1000 + HAND_OVER_AFTER_MS);
      const program = fakeProgram();
      program.drafts.set('g', c.held[0]);
      program.typed.set('g', c.held[1]);
      program.down = Boolean(c.down);
      const handed = seal({ now: SECRET, other: OTHER_SECRET }[c.secret] ?? null);
      const next = load(storage, program, handed);
      // The proven start handed its secret as the page loaded (and went, for the program off again).
      if (c.secret === 'now') await clock.advanceTo(clock.now());
      const showing = next.shown('g');
      if (c.secret === 'later') {
        await clock.advanceTo(clock.now() + 1000);
        handed.learn(SECRET);
      }
      await clock.advanceTo(clock.now() + SECRET_WAIT_MS + HAND_OVER_AFTER_MS);
      assert.equal(await showing, c.shown, c.what);
      assert.equal(storage.held.has(SEALED_DRAFTS_KEY), c.stays, `${c.what}: whether the sealed copy stays`);
      if (c.stays) assert.deepEqual(await keptIn(storage), { g: { text: OFF, at: 1000 } }, `${c.what}: the sealed copy is whole`);
      if (!c.down) assert.equal(program.drafts.get('g'), c.secret === 'now' || c.secret === 'later' ? c.shown : OLDER[0], `${c.what}: the program keeps the text typed last`);
      assert.ok(wordless(storage, [OFF]), `${c.what}: nothing in the clear`);
    }
  }));

  test('a page that met no proven start keeps what is typed in memory only, and seals it once it meets one', quiet(async () => {
    const { clock, load, seal, keptIn } = world();
    const storage = memory();
    const program = fakeProgram();
    program.down = true;
    const handed = seal(null);
    const typing = load(storage, program, handed);
    typing.keep('g', 'Escrito sin secreto');
    await clock.advanceTo(HAND_OVER_AFTER_MS + RETRY_FIRST_MS);
    assert.deepEqual(storage.written, [], 'nothing is written without the secret');
    assert.equal(await typing.shown('g'), 'Escrito sin secreto');
    handed.learn(SECRET);
    await clock.advanceTo(clock.now() + 1);
    assert.deepEqual(await keptIn(storage), { g: { text: 'Escrito sin secreto', at: 0 } });
    assert.ok(wordless(storage, ['sin secreto']));
  }));

  // What a page left before its hand-over kept, and what earlier versions of the page kept in the
  // clear: nothing of it shows before the secret; with it, it is kept sealed, the clear copy goes,
  // and it goes over to the program once it answers.
  test('a page left within the pause, and a copy in the clear of an earlier version, go over under the secret', quiet(async () => {
    for (const [left, texts] of [
      ['a page left within the pause', null],
      ['an earlier version of the page, the text alone', { g: 'escrito antes', c: '' }],
      ['an earlier version of the page, with the time', { g: { text: 'escrito antes', at: 7 } }],
      ['an unreadable copy', '{roto'],
    ]) {
      const { clock, load, seal, keptIn } = world();
      const storage = memory();
      const program = fakeProgram();
      program.down = true;
      if (texts === null) {
        const off = fakeProgram();
        off.down = true;
        load(storage, off).keep('g', 'escrito antes');
        await clock.advanceTo(1);
      } else storage.held.set(DRAFTS_KEY, typeof texts === 'string' ? texts : JSON.stringify(texts));
      const copy = storage.held.get(DRAFTS_KEY);
      const handed = seal(null);
      const next = load(storage, program, handed);
      assert.equal(await next.shown('g'), '', `${left}: nothing of it shows before the secret`);
      assert.equal(storage.held.get(DRAFTS_KEY), copy, `${left}: before the secret the copy is left as it is`);
      handed.learn(SECRET);
      await clock.advanceTo(clock.now() + 1);
      assert.equal(storage.held.has(DRAFTS_KEY), false, `${left}: no copy in the clear is left`);
      if (texts !== '{roto') {
        assert.equal((await keptIn(storage)).g.text, 'escrito antes', `${left}: kept sealed while the program is off`);
        assert.equal(await next.shown('g'), 'escrito antes', left);
      } else assert.equal(storage.held.size, 0, `${left}: nothing to keep`);
      assert.ok(wordless(storage, ['escrito antes']), `${left}: written only sealed`);
      program.drafts.set('c', 'se vacía');
      program.down = false;
      await clock.advanceTo(clock.now() + RETRY_LONGEST_MS);
      assert.equal(storage.held.size, 0, `${left}: handed over, nothing is left in the page's storage`);
      if (texts !== '{roto') assert.equal(program.drafts.get('g'), 'escrito antes', left);
      if (texts?.c === '') assert.equal(program.drafts.has('c'), false, `${left}: an emptied composer empties the program's draft`);
    }
  }));

  test('in the program\'s window (no seal) nothing is kept, and an earlier copy in the clear goes over at once', quiet(async () => {
    const clock = handClock();
    const storage = memory();
    const program = fakeProgram();
    storage.held.set(DRAFTS_KEY, JSON.stringify({ g: { text: 'escrito antes', at: 7 } }));
    const drafts = createDrafts({ storage, seal: null, call: program.call, timers: clock });
    assert.equal(await drafts.shown('g'), 'escrito antes');
    program.down = true;
    drafts.keep('c', 'en la ventana');
    await clock.advanceTo(HAND_OVER_AFTER_MS + RETRY_FIRST_MS);
    assert.equal(program.drafts.get('g'), 'escrito antes');
    assert.equal(storage.held.size, 0);
    assert.deepEqual(storage.written, []);
  }));

  // Refused while the person looked at another conversation: the texts come back to their own
  // conversation's draft, before what it held, and no text twice.
  test('texts the program refused come back to their draft, in the order sent', async () => {
    const cases = [
      { what: 'the draft still holds the last one sent', held: 'dos ', back: ['uno', 'dos'], draft: 'uno\ndos' },
      { what: 'a draft typed since', held: 'escrito después', back: ['uno', 'dos'], draft: 'uno\ndos\nescrito después' },
      { what: 'an empty draft', held: '', back: ['uno'], draft: 'uno' },
    ];
    for (const c of cases) {
      const { clock, load } = world();
      const program = fakeProgram();
      const drafts = load(memory(), program);
      program.drafts.set('g', c.held);
      await drafts.shown('g');
      drafts.putBack('g', c.back);
      await clock.advanceTo(HAND_OVER_AFTER_MS);
      assert.equal(program.drafts.get('g'), c.draft, c.what);
      assert.equal(await drafts.shown('g'), c.draft, c.what);
    }
  });

  test('one hand-over at a time: the program ends with the last text typed', async () => {
    const { clock, load } = world();
    const program = fakeProgram();
    program.holding = true;
    const drafts = load(memory(), program);
    drafts.keep('g', 'a');
    await clock.advanceTo(HAND_OVER_AFTER_MS);
    drafts.keep('g', 'ab');
    await clock.advanceTo(3 * HAND_OVER_AFTER_MS);
    assert.equal(program.held.length, 1, 'the second text waits for the first answer');
    assert.equal(await drafts.shown('g'), 'ab', 'the composer opens with what was typed last');
    program.holding = false;
    program.held.shift()();
    await clock.advanceTo(4 * HAND_OVER_AFTER_MS);
    assert.equal(program.drafts.get('g'), 'ab');
  });

  test('a conversation that takes no draft any more (left, deleted, blocked) drops the text', async () => {
    const { clock, load } = world();
    const storage = memory();
    const program = fakeProgram();
    program.gone.add('c');
    storage.held.set(DRAFTS_KEY, JSON.stringify({ c: 'Borrador del chat: mañana te cuento' }));
    load(storage, program);
    await clock.advanceTo(60000);
    assert.equal(storage.held.size, 0);
    assert.equal(program.asked.filter(([name]) => name === 'set_composer_draft').length, 1, 'it is not offered again');
  });

  test('storage that is broken, full or absent never fails the composer, and the program keeps the draft', quiet(async () => {
    const full = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); }, removeItem: () => {} };
    const refusing = { getItem: () => { throw new Error('SecurityError'); }, setItem: () => { throw new Error('SecurityError'); }, removeItem: () => {} };
    for (const [kind, storage] of [['full', full], ['refusing', refusing], ['absent', null]]) {
      const { clock, load } = world();
      const program = fakeProgram();
      const drafts = load(storage, program);
      program.down = true;
      await clock.advanceTo(0);
      assert.doesNotThrow(() => drafts.keep('g', 'texto largo'), kind);
      await clock.advanceTo(HAND_OVER_AFTER_MS);
      program.down = false;
      await clock.advanceTo(HAND_OVER_AFTER_MS + RETRY_FIRST_MS);
      assert.equal(program.drafts.get('g'), 'texto largo', kind);
    }
  }));
});

describe('texts sent while the program does not answer', () => {
  const GONE = 'No hay conexión con el programa: no responde. Comprueba que sigue abierto e inténtalo de nuevo.';
  // A program that takes every call and answers none while `frozen`, answering them once it
  // wakes, or breaking them off when it is killed; `gone`, it refuses every call at once. It
  // keeps the send ids it sent, as the program does, and answers one again with its message;
  // with a `refusal`, it refuses every call with it.
  // `taken` lists the texts it was handed, each as often as it was; `sent` those it sent.
  const sleepyProgram = () => {
    const program = { frozen: false, gone: false, taken: [], sent: [], held: [], bySendId: new Map(), nextId: 1 };
    const answer = (groupId, text, sendId) => {
      if (program.bySendId.has(sendId)) return program.bySendId.get(sendId);
      const message = { id: `m${program.nextId++}`, group_id: groupId, text, is_own: true, timestamp: 100 };
      program.bySendId.set(sendId, message);
      program.sent.push(text);
      return message;
    };
    program.call = (name, { groupId, text, sendId }) => {
      assert.equal(name, 'send_message');
      assert.match(sendId, /^[0-9a-f]{32}$/);
      if (program.gone) return Promise.reject(GONE);
      if (program.refusal) return Promise.reject(program.refusal);
      program.taken.push(text);
      if (!program.frozen) return Promise.resolve(answer(groupId, text, sendId));
      return new Promise((resolve, reject) =>
        program.held.push({ from: program.caller, answer: () => resolve(answer(groupId, text, sendId)), lost: () => answer(groupId, text, sendId), cut: () => reject(GONE) }),
      );
    };
    // Woken, it carries out every call it took; an answer reaches a page only if it is still there.
    program.wake = async ({ to = null } = {}) => {
      program.frozen = false;
      for (const call of program.held.splice(0)) {
        if (to === null || call.from === to) call.answer();
        else call.lost();
      }
      await settle();
    };
    program.kill = async ({ startedAgain }) => {
      program.frozen = false;
      program.gone = !startedAgain;
      for (const call of program.held.splice(0)) call.cut();
      await settle();
    };
    return program;
  };
  const random = (n) => new Uint8Array(randomBytes(n));
  // The outcomes the page hears, by conversation; a screen that shows `showing` takes its refusals.
  const followed = (sends, showing = null) => {
    const heard = { sent: [], refused: [], back: [] };
    sends.follow({
      sent: (groupId, message) => heard.sent.push([groupId, message?.text ?? null]),
      refused: (groupId, refusal) => groupId === showing && heard.refused.push([groupId, refusal]) > 0,
    });
    return heard;
  };
  const load = (program, fields = {}) => {
    const back = [];
    const sends = createTextSends({ call: program.call, random, now: () => 100000, putBack: (groupId, texts) => back.push([groupId, texts]), ...fields });
    return { sends, back };
  };
  const texts = (sends, groupId, shown) => sends.waitingIn(groupId, shown).map((entry) => entry.text);

  test('a text sent to a frozen program waits, shown so, and goes with its one call once the program wakes', async () => {
    const program = sleepyProgram();
    const { sends } = load(program);
    const heard = followed(sends);
    program.frozen = true;
    sends.send('g', { text: 'Ana escribió con el programa dormido', typed: 'Ana escribió con el programa dormido ' });
    sends.send('g', { text: 'y otra vez' });
    await settle();
    assert.deepEqual(texts(sends, 'g'), ['Ana escribió con el programa dormido', 'y otra vez'], 'both wait on the list');
    assert.deepEqual(texts(sends, 'otro'), []);
    assert.deepEqual(program.taken, ['Ana escribió con el programa dormido'], 'one call at a time: the second waits for the first');
    assert.equal(sends.holds('g', 'Ana escribió con el programa dormido '), true, 'an opening composer does not offer it again');
    assert.equal(sends.holds('otro', 'Ana escribió con el programa dormido '), false);
    await program.wake();
    await settle();
    assert.deepEqual(heard.sent, [['g', 'Ana escribió con el programa dormido'], ['g', 'y otra vez']]);
    assert.deepEqual(program.taken, ['Ana escribió con el programa dormido', 'y otra vez'], 'each once, in the order sent');
    assert.deepEqual(texts(sends, 'g'), [], 'answered, nothing waits');
    assert.equal(sends.holds('g', 'y otra vez'), false);
  });

  test("the waiting mark's words say what will happen", () => {
    assert.deepEqual(waitingMark(false), { text: 'Enviando…', title: 'El programa aún no ha respondido' });
    assert.equal(waitingMark(true).text, 'Esperando al programa');
    assert.match(waitingMark(true, { kept: true }).title, /una sola vez en cuanto responda.*Si cierras esta página antes, saldrá cuando vuelvas a abrirla/);
    assert.match(waitingMark(true).title, /si esta página sigue abierta/, 'kept in memory only, it goes only with this page');
  });

  // Its call cut (the program killed, or started again by itself), a text is offered once more
  // under its send id a moment later.
  test('a text whose call was cut goes to a program started again, once; a program gone refuses it, with the later ones of its conversation', async () => {
    for (const startedAgain of [false, true]) {
      const clock = handClock();
      const program = sleepyProgram();
      const { sends, back } = load(program, { timers: clock });
      const heard = followed(sends, 'g');
      program.frozen = true;
      sends.send('g', { text: 'uno', reply: { id: 'r1', text: 'antes', sender_name: 'Beto' } });
      sends.send('g', { text: 'dos' });
      sends.send('c', { text: 'al chat' });
      sends.send('g', { text: 'tres' });
      await settle();
      await program.kill({ startedAgain });
      await clock.advanceTo(CALL_AGAIN_MS - 1);
      assert.deepEqual([heard.sent, heard.refused], [[], []], 'nothing is settled before the call is made once more');
      await clock.advanceTo(3 * CALL_AGAIN_MS);
      const what = startedAgain ? 'started again' : 'gone';
      if (startedAgain) {
        assert.deepEqual(heard.sent, [['g', 'uno'], ['g', 'dos'], ['c', 'al chat'], ['g', 'tres']], `${what}: each goes, in the order sent`);
        assert.deepEqual(program.sent, ['uno', 'dos', 'al chat', 'tres'], `${what}: each once`);
        assert.deepEqual([heard.refused, back], [[], []]);
      } else {
        assert.deepEqual(heard.refused, [['g', { failure: GONE, texts: ['uno', 'dos', 'tres'], reply: { id: 'r1', text: 'antes', sender_name: 'Beto', media_filename: '' } }]], `${what}: to the screen that shows it`);
        assert.deepEqual(back, [['c', ['al chat']]], 'the chat tried its own, and no screen shows it: back to its draft');
        assert.deepEqual(program.sent, [], `${what}: nothing went`);
      }
      assert.deepEqual([...texts(sends, 'g'), ...texts(sends, 'c')], [], `${what}: nothing still shows waiting`);
    }
  });

  test('a refusal of the program itself is not asked again', async () => {
    const program = { taken: 0, call: () => ((program.taken += 1), Promise.reject('Has bloqueado este chat: no se puede enviar nada.')) };
    const { sends, back } = load(program);
    sends.send('c', { text: 'hola' });
    await settle();
    assert.equal(program.taken, 1);
    assert.deepEqual(back, [['c', ['hola']]]);
  });

  test("a waiting text's bubble goes once the list shows its message, one bubble for each message", async () => {
    const program = sleepyProgram();
    const { sends } = load(program);
    program.frozen = true;
    const before = { id: 'viejo', text: 'vale', is_own: true, timestamp: 90 };
    sends.send('g', { text: 'vale', shown: [before] });
    sends.send('g', { text: 'vale', shown: [before] });
    await settle();
    const live = (id, fields = {}) => ({ id, text: 'vale', is_own: true, timestamp: 100, ...fields });
    const cases = [
      { what: 'the same words already on the list when sent', shown: [before], waiting: 2 },
      { what: 'a live copy of the first', shown: [before, live('m1')], waiting: 1 },
      { what: 'both came', shown: [before, live('m1'), live('m2')], waiting: 0 },
      { what: "another person's same words", shown: [live('suyo', { is_own: false })], waiting: 2 },
      { what: 'own words older than the send', shown: [live('antiguo', { timestamp: 50 })], waiting: 2 },
    ];
    for (const c of cases) assert.equal(sends.waitingIn('g', c.shown).length, c.waiting, c.what);
  });

  // The page's local storage, as the tabs of one origin share it, with every value written to it.
  const sharedStorage = () => {
    const held = new Map();
    const written = [];
    return {
      held,
      written,
      get length() {
        return held.size;
      },
      key: (at) => [...held.keys()][at] ?? null,
      getItem: (name) => held.get(name) ?? null,
      setItem: (name, value) => held.set(name, value) && written.push(value),
      removeItem: (name) => held.delete(name),
    };
  };
  const SECRET = new Uint8Array(randomBytes(32));
  // The loads of the page in one browser, over Node's WebCrypto: each with its seal, its kept
  // texts and its sends, its calls marked as its own; `meet()` hands it the account's secret, as
  // a proven start does, and `beat()` is a heartbeat of its program.
  const browser = (program) => {
    const { subtle, quiet } = trackedWebCrypto(handClock());
    const storage = sharedStorage();
    const open = (name, { at = 100000, showing = null } = {}) => {
      const seal = createPageSeal({ subtle, random });
      const { sends, back } = load({ call: (...args) => ((program.caller = name), program.call(...args)) }, { kept: createKeptTexts({ storage, seal }), now: () => at });
      seal.onSecret(() => sends.offerKept());
      const settled = async () => {
        await quiet();
        await settle();
        await quiet();
      };
      return { name, sends, back, heard: followed(sends, showing), meet: () => (seal.learn(SECRET), settled()), beat: () => (sends.offerKept(), settled()) };
    };
    return { storage, open, quiet };
  };
  const WORDS = 'Ana escribió dormida y recargó';

  test('a text whose page went while the program slept goes once and shows sent in the page that comes back', async () => {
    for (const taken of [true, false]) {
      const what = taken ? 'a reload: the program had its call' : 'a closed tab: its call never left the browser';
      const program = sleepyProgram();
      const tab = browser(program);
      const first = tab.open('first');
      await first.meet();
      program.frozen = true;
      first.sends.send('g', { text: WORDS });
      await tab.quiet();
      assert.equal(tab.storage.held.size, 1, `${what}: kept for the next load`);
      assert.ok([...tab.storage.written, ...tab.storage.held.values()].every((value) => !value.includes('Ana escribió')), `${what}: sealed, never in the clear`);
      if (!taken) program.held.splice(0);
      await program.wake({ to: 'next' });
      const next = tab.open('next');
      await next.meet();
      assert.deepEqual(program.sent, [WORDS], `${what}: sent once`);
      assert.deepEqual(next.heard.sent, [['g', WORDS]], `${what}: the page that came back hears it went, with its message`);
      assert.deepEqual(texts(next.sends, 'g'), [], `${what}: nothing waits`);
      assert.equal(tab.storage.held.size, 0, `${what}: nothing kept once answered`);
      assert.deepEqual(next.back, [], `${what}: nothing comes back to the draft`);
    }
  });

  test("another tab offers a text its own tab left, and each tab's text goes once", async () => {
    for (const closed of [true, false]) {
      const what = closed ? 'its tab closed' : 'its tab still open';
      const program = sleepyProgram();
      const tab = browser(program);
      const [own, other] = [tab.open('own'), tab.open('other')];
      await own.meet();
      await other.meet();
      program.frozen = true;
      own.sends.send('g', { text: WORDS });
      await tab.quiet();
      if (closed) {
        program.held.splice(0);
      }
      // Still asleep, the other tab shows it waiting: it is, and it will go.
      await other.beat();
      assert.deepEqual(texts(other.sends, 'g'), [WORDS], `${what}: the other tab shows it waiting`);
      await program.wake();
      await other.beat();
      await tab.quiet();
      assert.deepEqual(program.sent, [WORDS], `${what}: sent once`);
      assert.deepEqual(other.heard.sent, [['g', WORDS]], `${what}: the other tab shows it sent`);
      if (!closed) assert.deepEqual(own.heard.sent, [['g', WORDS]], `${what}: and so does its own`);
      assert.equal(tab.storage.held.size, 0, `${what}: nothing kept once answered`);
    }
  });

  test('a text kept more than a week without an answer comes back to its draft, and a refused one is kept no more', async () => {
    const program = sleepyProgram();
    const tab = browser(program);
    const old = tab.open('old', { at: 100000 });
    await old.meet();
    program.frozen = true;
    old.sends.send('g', { text: WORDS });
    await tab.quiet();
    program.held.splice(0);
    program.taken.length = 0;
    program.frozen = false;
    const late = tab.open('late', { at: 100000 + OFFERED_AGAIN_MS + 1 });
    await late.meet();
    assert.deepEqual(program.taken, [], 'not offered again: the program may have forgotten whether it sent it');
    assert.deepEqual(late.back, [['g', [WORDS]]]);
    assert.equal(tab.storage.held.size, 0);

    const refusing = tab.open('refusing');
    await refusing.meet();
    program.refusal = 'Este grupo ya no existe: quien lo creó lo borró. Tu envío no salió.';
    refusing.sends.send('g', { text: 'no sale' });
    await tab.quiet();
    assert.deepEqual(refusing.back, [['g', ['no sale']]]);
    assert.equal(tab.storage.held.size, 0, 'a refused text is back in the draft, not kept to go');
  });

  // The program refuses a call under a kept send id that is no repeat of its send, and one whose
  // id it cannot keep: offered again by the next load, the text comes back with the program's
  // words to the screen that shows its conversation, or else to its draft, the words kept for
  // the conversation's next opening, and it is kept no more.
  test('a text offered again and refused comes back with the words, to its screen or its draft', async () => {
    const refusal = 'Este envío ya salió con otro texto, «hola»: este no salió. Pulsa Enviar para mandarlo.';
    for (const showing of ['g', null]) {
      const program = sleepyProgram();
      const tab = browser(program);
      const first = tab.open('first');
      await first.meet();
      program.frozen = true;
      first.sends.send('g', { text: WORDS });
      await tab.quiet();
      program.held.splice(0);
      program.frozen = false;
      program.refusal = refusal;
      const next = tab.open('next', { showing });
      await next.meet();
      const told = next.heard.refused.map(([groupId, { failure, texts: back }]) => [groupId, failure, back]);
      assert.deepEqual(told, showing ? [['g', refusal, [WORDS]]] : [], `shown in ${showing}`);
      assert.deepEqual(next.back, showing ? [] : [['g', [WORDS]]], `shown in ${showing}`);
      assert.equal(next.sends.takeUntold('g'), showing ? null : refusal, `the words for the next opening, shown in ${showing}`);
      assert.equal(next.sends.takeUntold('g'), null, 'said once');
      assert.deepEqual(texts(next.sends, 'g'), [], 'nothing waits');
      assert.equal(tab.storage.held.size, 0, 'kept no more');
    }
  });

  test('a text sent before the page holds its secret waits in memory and is sealed once it comes', async () => {
    const program = sleepyProgram();
    const tab = browser(program);
    const page = tab.open('page');
    program.frozen = true;
    page.sends.send('g', { text: WORDS });
    await tab.quiet();
    assert.equal(tab.storage.held.size, 0, 'no secret, nothing written');
    await page.meet();
    assert.equal(tab.storage.held.size, 1, 'sealed as the secret came');
    await page.beat();
    assert.deepEqual(texts(page.sends, 'g'), [WORDS], 'found kept, it is not taken for another tab\'s: shown once, not twice');
    await program.wake();
    await tab.quiet();
    assert.deepEqual(program.sent, [WORDS]);
    assert.equal(tab.storage.held.size, 0);
  });
});

describe('media addresses', () => {
  test('addresses on the media server, with the cache-bust suffix', () => {
    const at = mediaAddresses('http://127.0.0.1:9', 2);
    assert.equal(at.media('c'), 'http://127.0.0.1:9/media/c?v=2');
    assert.equal(at.thumbHq('c'), 'http://127.0.0.1:9/thumb_hq/c?v=2');
    assert.equal(at.hls('c'), 'http://127.0.0.1:9/hls/c/playlist.m3u8');
    assert.equal(mediaAddresses('').media('c'), '', 'no base yet, no address');
  });

  test('thumbnail choice', () => {
    const base = 'http://h';
    const cases = [
      [{ media_cid: 'm', thumb_data_b64: 'QUJD', thumb_cid: 't' }, {}, 'data:image/jpeg;base64,QUJD'],
      [{ media_cid: 'm', thumb_cid: 't' }, { onDisk: true, large: true }, 'http://h/thumb_hq/m'],
      [{ media_cid: 'm', thumb_cid: 't' }, { derivedLocally: true }, 'http://h/thumb/m'],
      [{ media_cid: 'm', thumb_cid: 't' }, {}, 'http://h/media/t'],
      [{ media_cid: 'm' }, { bust: 1 }, 'http://h/thumb/m?v=1'],
      // The thumbnail object's own counter: it changes when that object arrives.
      [{ media_cid: 'm', thumb_cid: 't' }, { bust: 4, thumbBust: 1 }, 'http://h/media/t?v=1'],
    ];
    for (const [item, options, address] of cases) assert.equal(thumbnailAddress(item, { base, ...options }), address);
  });
});

describe('group header', () => {
  test('one member is singular', () => {
    assert.equal(membersText(1), '1 miembro');
    assert.equal(membersText(0), '0 miembros');
    assert.equal(membersText(7), '7 miembros');
  });
});
