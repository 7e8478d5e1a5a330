// "Nuevo chat" from a group: the user's groups, newest activity first, and the people seen in
// each, read three groups at a time while the dialog is open; whether a person can be asked is
// read when the page shows them, at most four questions at once, a failure counting as "unknown".
//
// `context` is the store's: `invoke`, `warn`, `changed` and `chatIds` (the private chats, which
// are no groups to pick from). An answer for a picker closed or opened again is dropped.
import { normaliseContactStatus, normaliseGroupPerson, normaliseList } from './chats_logic.js';

export const PEOPLE_WORKERS = 3;
export const STATUS_CALLS = 4;
export const NO_GROUPS = 'No se pudieron cargar tus grupos.';
export const NO_PEOPLE = 'No se pudo cargar la lista de personas.';

const spanishNames = new Intl.Collator('es', { sensitivity: 'base' });
const lastActivity = (group) => (group.last_msg_at > 0 ? group.last_msg_at : group.created_at);
const groupsByActivity = (a, b) => lastActivity(b) - lastActivity(a) || spanishNames.compare(a.name, b.name);

function normaliseGroup(raw) {
  if (typeof raw !== 'object' || raw === null || typeof raw.id !== 'string' || raw.id === '') return null;
  const time = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
  return { id: raw.id, name: typeof raw.name === 'string' ? raw.name : '', last_msg_at: time(raw.last_msg_at), created_at: time(raw.created_at) };
}

export function createGroupPicker(context) {
  const { invoke, warn, changed } = context;
  let openings = 0;
  let picker = null; // {opening, groups, error, people: {groupId: {list, error}}, statuses: {groupId peerId: word}}
  let statusQueue = [];
  let statusCalls = 0;

  const current = (opening) => picker?.opening === opening;
  const update = (fields) => {
    picker = { ...picker, ...fields };
    changed();
  };

  async function loadPeople(opening, queue) {
    while (current(opening) && queue.length > 0) {
      const group = queue.shift();
      let list = null;
      try {
        list = normaliseList(await invoke('pchat_group_people', { groupId: group.id }), normaliseGroupPerson);
        if (list === null) throw new Error('pchat_group_people no devolvió una lista');
      } catch (error) {
        warn('[CHATS] pchat_group_people:', error);
      }
      if (!current(opening)) return;
      update({ people: { ...picker.people, [group.id]: list ? { list, error: '' } : { list: [], error: NO_PEOPLE } } });
    }
  }

  async function open() {
    openings += 1;
    const opening = openings;
    picker = { opening, groups: null, error: '', people: {}, statuses: {} };
    statusQueue = [];
    changed();
    let groups = null;
    try {
      groups = normaliseList(await invoke('list_groups'), normaliseGroup);
      if (groups === null) throw new Error('list_groups no devolvió una lista');
    } catch (error) {
      warn('[CHATS] list_groups:', error);
    }
    if (!current(opening)) return;
    if (groups === null) return update({ groups: [], error: NO_GROUPS });
    const chats = new Set(context.chatIds());
    const shown = groups.filter((group) => !chats.has(group.id)).sort(groupsByActivity);
    update({ groups: shown });
    const queue = [...shown];
    await Promise.all(Array.from({ length: PEOPLE_WORKERS }, () => loadPeople(opening, queue)));
  }

  function nextStatus() {
    while (statusCalls < STATUS_CALLS && statusQueue.length > 0) {
      const { opening, groupId, peerId, key } = statusQueue.shift();
      if (!current(opening)) continue;
      statusCalls += 1;
      invoke('pchat_contact_status', { groupId, peerId })
        .then(normaliseContactStatus, (error) => {
          warn('[CHATS] pchat_contact_status:', error);
          return 'unknown';
        })
        .then((status) => {
          statusCalls -= 1;
          if (current(opening)) update({ statuses: { ...picker.statuses, [key]: status } });
          nextStatus();
        });
    }
  }

  /** A person came into view: their contact status is asked once per opening. */
  function seen(groupId, peerId) {
    const key = `${groupId} ${peerId}`;
    if (!picker || key in picker.statuses) return;
    picker = { ...picker, statuses: { ...picker.statuses, [key]: 'asking' } };
    statusQueue.push({ opening: picker.opening, groupId, peerId, key });
    nextStatus();
    changed();
  }

  return {
    state: () => picker,
    open,
    close() {
      picker = null;
      statusQueue = [];
      changed();
    },
    seen,
    statusOf: (groupId, peerId) => picker?.statuses[`${groupId} ${peerId}`] ?? '',
  };
}
