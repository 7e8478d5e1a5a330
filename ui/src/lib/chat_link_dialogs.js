// The chat store's link dialogs: handing out the user's own link (single or permanent, its QR
// code, copy and share, a new link, a new inbox, the links handed out with a way to revoke each)
// and reading someone else's (typed or pasted, from the clipboard, or a QR code read by the page)
// up to its review and "Empezar chat".
//
// `context` is the store's: `invoke`, `clock`, `warn`, `changed`, `showNotice`, `reloadSettings`,
// `settleRequest` (the rules of a request's outcome), `linkShown` (someone may now ask through the
// link shown) and `clipboard` {write, read, share?}. Each dialog opening has its own number: an
// answer for a dialog closed or opened again is dropped.
import { LINK_TEXTS, findChatLink, linkReusable, normaliseLinkPreview, normaliseOwnLink, normaliseQr, previewProblem, renewalProblem, standingLink } from './chat_links_logic.js';
import { FAILED_REQUEST, busyInboxText, normaliseList, normaliseRequestResult } from './chats_logic.js';

export const COPIED_MARK_MS = 1800;

export function createLinkDialogs(context) {
  const { invoke, clock, warn, changed, showNotice } = context;
  let openings = 0;
  let share = null; // {opening, kind, link, qr, busy, error, copied, mine, mineRead, revoking}
  let reader = null; // {opening, error}
  let review = null; // {opening, url, preview, busy, sending, error, note}
  let cached = {}; // kind → {link, qr}: the link last shown of each kind
  const givenHere = new Set(); // the links copied or shared from this page, given whatever the program kept
  let copiedTimer = null;
  const nowS = () => Math.floor(clock.now() / 1000);

  async function drawn(link) {
    let qr = null;
    try {
      qr = normaliseQr(await invoke('pchat_qr_svg', { text: link.url }));
    } catch (error) {
      warn('[CHATS] pchat_qr_svg:', error);
    }
    return { link, qr };
  }

  async function makeLink(kind) {
    const link = normaliseOwnLink(await invoke('pchat_my_link', { kind }));
    if (link.url === '') throw new Error('pchat_my_link sin enlace');
    cached[kind] = await drawn(link);
    return cached[kind];
  }

  /** The links handed out and not revoked, newest first; null when the list cannot be read. */
  async function readMine() {
    try {
      const mine = normaliseList(await invoke('pchat_list_my_links'), normaliseOwnLink);
      if (mine === null) throw new Error('pchat_list_my_links no devolvió una lista');
      return mine.filter((link) => link.url !== '').map((link) => (givenHere.has(link.url) ? { ...link, given: true } : link));
    } catch (error) {
      warn('[CHATS] pchat_list_my_links:', error);
      return null;
    }
  }

  /**
   * The link of `kind` to show and whether it was made now: the one held while it is still fit,
   * else the newest fit one among those handed out (made on another device too), else a new one.
   */
  async function linkToShow(kind, mine) {
    // The list says what became of the link held: used, asked through, given, or revoked (no longer listed).
    const held = cached[kind] && mine ? { ...cached[kind], link: mine.find((link) => link.url === cached[kind].link.url) } : cached[kind];
    if (linkReusable(held, nowS())) return { shown: held, made: false };
    const standing = standingLink(mine ?? [], kind, nowS());
    if (!standing) return { shown: await makeLink(kind), made: true };
    cached[kind] = await drawn(standing);
    return { shown: cached[kind], made: false };
  }

  /** Shows the link of `kind` in the open share dialog, made anew when `fresh`, with the list of links handed out. */
  async function showLink(kind, { fresh = false } = {}) {
    const asked = share?.opening;
    if (asked === undefined) return false;
    share = { ...share, kind, busy: true, error: '' };
    changed();
    let mine = share.mineRead ? share.mine : null;
    let shown = null;
    let made = fresh;
    try {
      if (!share.mineRead) mine = await readMine();
      if (fresh) shown = await makeLink(kind);
      else ({ shown, made } = await linkToShow(kind, mine));
    } catch (error) {
      warn('[CHATS] pchat_my_link:', error);
    }
    // A link made now joins the list.
    if (made && shown) mine = await readMine();
    if (share?.opening !== asked || share.kind !== kind) return false;
    share = { ...share, mine: mine ?? share.mine, mineRead: mine !== null };
    share = shown ? { ...share, link: shown.link, qr: shown.qr, busy: false } : { ...share, link: null, qr: null, busy: false, error: LINK_TEXTS.notPrepared };
    if (shown) context.linkShown?.();
    changed();
    return shown !== null;
  }

  function openShare(kind = 'single') {
    openings += 1;
    share = { opening: openings, kind, link: null, qr: null, busy: false, error: '', copied: false, mine: [], mineRead: false, revoking: '' };
    return showLink(kind);
  }

  /** Revokes one link handed out: nobody can ask through it any more; the one shown is replaced. */
  async function revokeLink(url) {
    const asked = share?.opening;
    if (asked === undefined || share.revoking) return;
    share = { ...share, revoking: url };
    changed();
    let revoked = true;
    try {
      await invoke('pchat_revoke_link', { urlOrToken: url });
    } catch (error) {
      warn('[CHATS] pchat_revoke_link:', error);
      revoked = false;
    }
    for (const kind of Object.keys(cached)) if (cached[kind]?.link.url === url) delete cached[kind];
    if (share?.opening !== asked) return;
    const mine = await readMine();
    if (share?.opening !== asked) return;
    share = { ...share, mine: mine ?? share.mine, revoking: '' };
    showNotice(revoked ? LINK_TEXTS.revoked : LINK_TEXTS.notRevoked);
    changed();
    if (revoked && share.link?.url === url) await showLink(share.kind);
  }

  function closeShare() {
    share = null;
    changed();
  }

  function markCopied() {
    if (copiedTimer !== null) clock.clearTimeout(copiedTimer);
    share = share && { ...share, copied: true };
    copiedTimer = clock.setTimeout(() => {
      copiedTimer = null;
      share = share && { ...share, copied: false };
      changed();
    }, COPIED_MARK_MS);
  }

  // A link copied or shared went to someone: a single-use one is then not given again, in this
  // page (whatever the program answers) nor, once the program keeps the mark, after a reload.
  function given(url) {
    givenHere.add(url);
    const mark = (link) => (link?.url === url ? { ...link, given: true } : link);
    for (const kind of Object.keys(cached)) cached[kind] = { ...cached[kind], link: mark(cached[kind].link) };
    if (share) share = { ...share, link: mark(share.link), mine: share.mine.map(mark) };
    invoke('pchat_mark_link_given', { url }).catch((error) => warn('[CHATS] pchat_mark_link_given:', error));
  }

  async function copyLink() {
    const url = share?.link?.url;
    if (!url) return;
    try {
      await context.clipboard.write(url);
      given(url);
      markCopied();
      showNotice(LINK_TEXTS.copied);
    } catch (error) {
      warn('[CHATS] copiar el enlace:', error);
      showNotice(LINK_TEXTS.notCopied);
    }
    changed();
  }

  /** The phone's share sheet where there is one; where it fails (not when the user closed it), the clipboard. */
  async function shareLink() {
    const url = share?.link?.url;
    if (!url) return;
    if (!context.clipboard.share) return copyLink();
    try {
      await context.clipboard.share({ title: LINK_TEXTS.shareTitle, text: url });
      given(url);
      changed();
    } catch (error) {
      if (error?.name === 'AbortError') return;
      warn('[CHATS] compartir el enlace:', error);
      await copyLink();
    }
  }

  async function newLink() {
    if (await showLink('single', { fresh: true })) showNotice(LINK_TEXTS.fresh);
    changed();
  }

  /** A new inbox: every link handed out stops working, and a new permanent link is shown; a refusal says why. */
  async function renewInbox() {
    if (!share || share.busy) return;
    share = { ...share, busy: true, error: '' };
    changed();
    try {
      await invoke('pchat_renew_inbox');
    } catch (error) {
      warn('[CHATS] pchat_renew_inbox:', error);
      share = share && { ...share, busy: false, error: renewalProblem(error) };
      changed();
      return;
    }
    cached = {};
    context.reloadSettings();
    if (await showLink('permanent', { fresh: true })) showNotice(LINK_TEXTS.renewed);
    changed();
  }

  function openReader() {
    openings += 1;
    reader = { opening: openings, error: '' };
    changed();
  }

  function readerProblem(error) {
    if (!reader) return;
    reader = { ...reader, error };
    changed();
  }

  function closeReader() {
    reader = null;
    changed();
  }

  /** A text the user typed or pasted; with a chat link in it, its review opens. */
  function readText(typed) {
    const url = findChatLink(typed);
    return url ? reviewLink(url) : readerProblem(LINK_TEXTS.notALink);
  }

  async function readClipboard() {
    let copied = '';
    try {
      copied = await context.clipboard.read();
    } catch (error) {
      warn('[CHATS] leer el portapapeles:', error);
    }
    const url = findChatLink(copied);
    return url ? reviewLink(url) : readerProblem(LINK_TEXTS.noneCopied);
  }

  /** What a QR code held, read by the camera or from an image. */
  function readCode(decoded) {
    const url = findChatLink(decoded);
    return url ? reviewLink(url) : readerProblem(LINK_TEXTS.notAChatCode);
  }

  async function reviewLink(url) {
    reader = null;
    openings += 1;
    const opening = openings;
    review = { opening, url, preview: null, busy: true, sending: false, error: '', note: '' };
    changed();
    let preview = null;
    try {
      preview = normaliseLinkPreview(await invoke('pchat_parse_link', { url }));
    } catch (error) {
      warn('[CHATS] pchat_parse_link:', error);
    }
    if (review?.opening !== opening) return;
    const error = preview === null ? LINK_TEXTS.notChecked : preview.valid ? '' : previewProblem(preview.reason);
    review = { ...review, preview, busy: false, error };
    changed();
  }

  function closeReview() {
    review = null;
    changed();
  }

  /** "Empezar chat": the request through the link; the answer is the chat to open, or null. */
  async function startFromReview() {
    const asked = review;
    if (!asked?.preview?.valid || asked.sending) return null;
    review = { ...asked, sending: true, error: '', note: '' };
    changed();
    let result = null;
    try {
      result = normaliseRequestResult(await invoke('pchat_request_from_link', { url: asked.url }));
    } catch (error) {
      warn('[CHATS] pchat_request_from_link:', error);
    }
    if (review?.opening !== asked.opening) return null;
    return context.settleRequest(result, asked.preview.name, {
      byLink: true,
      refuse: (error) => {
        review = { ...review, sending: false, error: error || FAILED_REQUEST, note: '' };
        changed();
      },
    });
  }

  /** "pchat-ask-retry": the program asks the owner's busy nodes again after `wait` seconds. */
  function askRetrying(payload) {
    if (!review?.sending || !payload?.peer_id || review.preview?.peer_id !== payload.peer_id) return;
    review = { ...review, note: busyInboxText(review.preview.name, payload.wait) };
    changed();
  }

  return {
    state: () => ({ share, reader, review }),
    closeAll() {
      reader = null;
      review = null;
    },
    openShare,
    closeShare,
    chooseKind: (kind) => showLink(kind),
    copyLink,
    shareLink,
    newLink,
    renewInbox,
    revokeLink,
    openReader,
    closeReader,
    readerProblem,
    readText,
    readClipboard,
    readCode,
    closeReview,
    startFromReview,
    askRetrying,
    stop() {
      if (copiedTimer !== null) clock.clearTimeout(copiedTimer);
    },
  };
}
