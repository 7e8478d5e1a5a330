// What Explorar decides without touching the page: the order and filter of the group list, what a
// text pasted into the search box is, reading a join link before asking the program, the file name
// proposed for an invitation, the relative times of the rows and the lines the preview shows.
import { counted } from './spanish_numbers.js';

const GROUP_ID = /^[0-9a-f]{32}$/;
const COMPACT_INVITATION = /^[A-Za-z0-9_-]{200,}$/;
const LINK_PARAMS = ['k', 'v', 's', 'by', 't'];

const spanishCollator = new Intl.Collator('es', { sensitivity: 'base' });

/** Current group first, then most recently opened here, then newest created, then by name. */
export function sortGroups(groups, openedAt = {}) {
  return [...groups].sort((a, b) => {
    if (Boolean(a.is_current) !== Boolean(b.is_current)) return a.is_current ? -1 : 1;
    const opened = (openedAt[b.id] ?? 0) - (openedAt[a.id] ?? 0);
    if (opened !== 0) return opened;
    const created = (b.created_at ?? 0) - (a.created_at ?? 0);
    if (created !== 0) return created;
    return spanishCollator.compare(a.name ?? '', b.name ?? '');
  });
}

export function filterGroups(groups, search) {
  const needle = search.trim().toLowerCase();
  if (needle === '') return groups;
  return groups.filter((group) => (group.name ?? '').toLowerCase().includes(needle) || (group.id ?? '').includes(needle));
}

/**
 * What the search box holds: 'deep-link', 'invitation-text', 'peer-id', 'group-id' or 'filter'.
 * A deep link that turns out to carry only a group id is recognised later, by readDeepLink.
 */
export function classifySearch(raw) {
  const text = raw.trim();
  if (text.length > 12 && text.toLowerCase().startsWith('corvetail://')) return 'deep-link';
  if (text.length > 40 && text.startsWith('{') && text.includes('corve-invitation/1')) return 'invitation-text';
  if (text.length >= 40 && text.startsWith('12D3Koo')) return 'peer-id';
  if (GROUP_ID.test(text)) return 'group-id';
  return 'filter';
}

/** Reads a link locally: {kind: 'chat' | 'invitation' | 'group-id' | 'unknown', groupId?}. */
export function readDeepLink(url) {
  const text = url.trim();
  if (/^corvetail:\/\/chat\//i.test(text)) return { kind: 'chat' };
  const rest = text.replace(/^corvetail:\/\//i, '');
  const cut = rest.search(/[?#]/);
  const path = cut === -1 ? rest : rest.slice(0, cut);
  const segments = path.split('/');
  if ((segments[0] ?? '').toLowerCase() !== 'join') return { kind: 'unknown' };
  const second = segments[1] ?? '';
  if (GROUP_ID.test(second)) {
    const query = cut === -1 ? '' : rest.slice(cut + 1).split('#')[0];
    const params = new URLSearchParams(rest[cut] === '?' ? query : '');
    const complete = LINK_PARAMS.every((name) => (params.get(name) ?? '') !== '');
    return complete ? { kind: 'invitation', groupId: second } : { kind: 'group-id', groupId: second };
  }
  if (cut === -1 && COMPACT_INVITATION.test(second)) return { kind: 'invitation' };
  return { kind: 'unknown' };
}

export const DEEP_LINK_KIND_LABEL = {
  chat: 'enlace de chat',
  invitation: 'con invitación',
  'group-id': 'solo el identificador',
  unknown: 'formato no reconocido',
};

/** The file name a save dialog proposes for one group's invitation. */
export function invitationFileName(name) {
  let clean = String(name ?? '')
    .replace(/[\\/:*?"<>|]/g, '')
    .replace(/\s+/g, ' ')
    .replace(/[.\s]+$/, '')
    .slice(0, 50)
    .trim();
  if (clean === '') clean = 'grupo';
  return `invitacion-${clean}.corve`;
}

export const packFileName = (count) => `pack-${count}grupos.corve`;

export function relativeTime(thenSeconds, nowSeconds) {
  const age = Math.max(0, nowSeconds - thenSeconds);
  if (age < 60) return 'hace unos segundos';
  if (age < 3600) return `hace ${Math.floor(age / 60)} min`;
  if (age < 86400) return `hace ${Math.floor(age / 3600)}h`;
  if (age < 30 * 86400) return `hace ${counted(Math.floor(age / 86400), 'día', 'días')}`;
  return `hace ${counted(Math.floor(age / (30 * 86400)), 'mes', 'meses')}`;
}

/** The diagnostic summary of an invitation preview. */
export function previewSummary(preview) {
  const groups = preview?.groups ?? [];
  if (groups.length === 0) return 'sin grupos';
  const first = groups[0];
  const facts = [
    first.already_member && 'ya miembro',
    first.already_has_key && 'ya con su clave',
    first.already_saved && 'ya guardado',
  ].filter(Boolean);
  const signature = first.signature_valid ? 'firma válida' : 'firma NO válida';
  const head = `${groups.length} grupo(s); el primero ${String(first.group_id).slice(0, 8)} v${first.key_version}, ${signature}`;
  return facts.length ? `${head}, ${facts.join(', ')}` : head;
}

/**
 * Whether a group of a preview can be taken: its signature holds, and its creator's deletion is
 * not kept here (the program refuses to join a group that no longer exists).
 */
export const choosable = (group) => Boolean(group.signature_valid) && !group.group_deleted;

/** The ids a preview starts with chosen: every group that can be taken. */
export const initiallyChosen = (preview) => (preview?.groups ?? []).filter(choosable).map((group) => group.group_id);

/** Whether the preview offers its button: not when every group of it no longer exists. */
export const offersAccept = (preview) => (preview?.groups ?? []).some((group) => !group.group_deleted);

export function acceptLabel(preview, chosenCount, busy) {
  if (preview?.is_pack) return busy ? 'Guardando…' : `Guardar ${counted(chosenCount, 'grupo', 'grupos')}`;
  return busy ? 'Entrando…' : 'Entrar al grupo';
}

/**
 * The badge of one group in an invitation preview. Leaving a group removes it from the own list
 * but keeps its keys: a key alone says nothing about being inside now.
 */
export function groupBadge(group) {
  if (!group.already_member) return null;
  return group.already_has_key ? 'ya estás dentro' : 'miembro';
}

/** What to do with the accept results: 'stay' (nothing joined), 'enter-saved', 'open' or 'shelf'. */
export function acceptOutcome(results) {
  const joined = (results ?? []).filter((result) => !result.error);
  const errors = (results ?? []).filter((result) => result.error).map((result) => `${result.name}: ${result.error}`);
  if (joined.length === 0) return { action: 'stay', errors };
  if (joined.length === 1) return { action: joined[0].shelved ? 'enter-saved' : 'open', groupId: joined[0].group_id, errors };
  return { action: 'shelf', highlight: joined.filter((result) => result.shelved).map((result) => result.group_id), errors };
}

export function packNotice(answer, total) {
  const skipped = answer?.skipped ?? [];
  if (skipped.length === 0) return { notice: `Pack con ${counted(answer?.exported_count ?? total, 'grupo', 'grupos')} guardado`, log: null };
  const ids = skipped.map((id) => String(id?.group_id ?? id).slice(0, 8)).join(', ');
  return {
    notice: `Pack con ${answer.exported_count} de ${counted(total, 'grupo', 'grupos')} — ${counted(skipped.length, 'excluido', 'excluidos')}`,
    log: `[INVITE] pack: ${skipped.length} excluidos (${ids})`,
  };
}

export const tagsFromText = (text) =>
  String(text ?? '')
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag !== '');

/** Records an opening in "group-opened-at": strictly increasing times, the newest 500 kept. */
export function recordOpening(openedAt, groupId, now) {
  const latest = Math.max(0, ...Object.values(openedAt));
  const next = { ...openedAt, [groupId]: Math.max(now, latest + 1) };
  const ids = Object.keys(next).sort((a, b) => next[b] - next[a]);
  return Object.fromEntries(ids.slice(0, 500).map((id) => [id, next[id]]));
}
