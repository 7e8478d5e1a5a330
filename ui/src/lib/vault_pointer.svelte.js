// What the pointer does over the Baúl (pointer events, so touch works the same): a click on a
// tile opens it, or while some are selected adds or takes it from the selection; a hold selects
// it; tiles dragged onto an album go into it and an album dragged onto another nests inside it,
// the label by the pointer saying what a release would do; a press on the list outside every
// tile leaves the selection when it is a click and draws the selection box when it is a drag,
// the list scrolling while the pointer is near its top or bottom.
//
// The screen says what choosing a file or an album does (`onOpenFile`, `onOpenAlbum`) and what a
// drop does (`onFilesDropped(target, cids)`, `onAlbumDropped(moving, target)`); `albums()` are
// the albums that a drag may land on.
import { boxBetween, boxSelection, dropLabel, edgeScroll, nestLabel } from './vault_logic.js';

const DRAG_START_PX = 8;
const HOLD_SELECT_MS = 450;
const EDGE_SCROLL_EVERY_MS = 50;

export function createVaultPointer({ albums, onOpenFile, onOpenAlbum, onFilesDropped, onAlbumDropped }) {
  let selection = $state(new Set());
  let drag = $state(null); // {kind: 'files'|'album', x, y, label, target}
  let box = $state(null); // the selection box being drawn, in the list's own coordinates
  let press = null;

  /** The album whose tree entry or card lies under a point of the screen, or null. */
  function albumAt(x, y) {
    const element = document.elementFromPoint(x, y)?.closest?.('[data-album-id]');
    return element ? (albums().find((album) => album.id === element.dataset.albumId) ?? null) : null;
  }

  function pressTile(event, file) {
    if (event.button !== 0) return;
    const ids = selection.has(file.cid) ? [...selection] : [file.cid];
    press = { kind: 'files', ids, file, x: event.clientX, y: event.clientY, moved: false };
    press.hold = setTimeout(() => {
      if (press && !press.moved) {
        selection = new Set([...selection, file.cid]);
        press.held = true;
      }
    }, HOLD_SELECT_MS);
  }

  function pressAlbum(event, album) {
    if (event.button !== 0) return;
    press = { kind: 'album', album, x: event.clientX, y: event.clientY, moved: false };
  }

  function pressList(event) {
    if (event.button !== 0 || event.target.closest?.('[data-cid]')) return;
    const list = event.currentTarget;
    press = { kind: 'box', list, from: listPoint(list, event), start: new Set(selection), x: event.clientX, y: event.clientY, moved: false };
  }

  function listPoint(list, { clientX, clientY }) {
    const frame = list.getBoundingClientRect();
    return { x: clientX - frame.left + list.scrollLeft, y: clientY - frame.top + list.scrollTop };
  }

  const tileRects = (list) =>
    [...list.querySelectorAll('[data-cid]')].map((tile) => ({
      id: tile.dataset.cid,
      rect: { left: tile.offsetLeft, top: tile.offsetTop, right: tile.offsetLeft + tile.offsetWidth, bottom: tile.offsetTop + tile.offsetHeight },
    }));

  function drawBox(held) {
    box = boxBetween(held.from, listPoint(held.list, held.pointer));
    selection = boxSelection(held.start, tileRects(held.list), box);
  }

  function scrollAtEdges(held) {
    held.edgeTimer = setInterval(() => {
      const step = edgeScroll(held.pointer.clientY, held.list.getBoundingClientRect());
      if (step === 0) return;
      held.list.scrollTop += step;
      drawBox(held);
    }, EDGE_SCROLL_EVERY_MS);
  }

  function pointerMoved(event) {
    if (!press) return;
    if (!press.moved && Math.hypot(event.clientX - press.x, event.clientY - press.y) < DRAG_START_PX) return;
    if (!press.moved) {
      press.moved = true;
      clearTimeout(press.hold);
      if (press.kind === 'box') scrollAtEdges(press);
    }
    if (press.kind === 'box') {
      press.pointer = { clientX: event.clientX, clientY: event.clientY };
      drawBox(press);
      return;
    }
    const target = albumAt(event.clientX, event.clientY);
    let label = '';
    if (target && press.kind === 'files') label = dropLabel(press.ids.length, target);
    if (target && press.kind === 'album' && target.id !== press.album.id) label = nestLabel(press.album, target);
    drag = { kind: press.kind, x: event.clientX, y: event.clientY, label, target };
  }

  function pointerReleased() {
    const done = press;
    const over = drag;
    press = null;
    drag = null;
    box = null;
    if (!done) return;
    clearTimeout(done.hold);
    clearInterval(done.edgeTimer);
    if (done.kind === 'box') {
      if (!done.moved) selection = new Set();
      return;
    }
    if (!done.moved) {
      if (done.kind === 'files' && !done.held) clickTile(done.file);
      if (done.kind === 'album') onOpenAlbum(done.album);
      return;
    }
    const target = over?.target;
    if (!target) return;
    if (done.kind === 'files') onFilesDropped(target, done.ids);
    else onAlbumDropped(done.album, target);
  }

  function clickTile(file) {
    if (selection.size === 0) return onOpenFile(file);
    const next = new Set(selection);
    if (next.has(file.cid)) next.delete(file.cid);
    else next.add(file.cid);
    selection = next;
  }

  return {
    /** The content ids selected. */
    get selection() {
      return selection;
    },
    /** The drag under way, once the pointer moved past the threshold. */
    get drag() {
      return drag;
    },
    get box() {
      return box;
    },
    albumAt,
    pressTile,
    pressAlbum,
    pressList,
    clickTile,
    clearSelection: () => (selection = new Set()),

    /** Follows the pointer over the whole window; the answer stops it. */
    start() {
      window.addEventListener('pointermove', pointerMoved);
      window.addEventListener('pointerup', pointerReleased);
      return () => {
        clearTimeout(press?.hold);
        clearInterval(press?.edgeTimer);
        window.removeEventListener('pointermove', pointerMoved);
        window.removeEventListener('pointerup', pointerReleased);
      };
    },
  };
}
