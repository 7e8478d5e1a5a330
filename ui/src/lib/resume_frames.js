// Stills of the frame where a video was left, shown as its poster when it will resume there. They
// live in the IndexedDB database "corvetail-resume-frames" (store "frames", keyed by `cid`,
// records {cid, t, at, blob}) and, at most 300 of them, in memory. A page without IndexedDB
// simply shows no stills.
import { FRAMES_KEPT, frameStillValid, frameWanted } from './viewer_logic.js';

const DB_NAME = 'corvetail-resume-frames';
const STORE = 'frames';
const CAPTURE_LIMIT_MS = 10000;
const STILL_WIDTH = 480;
const STILL_QUALITY = 0.7;

const frames = new Map(); // cid -> {cid, t, at, blob, url}
let database = null;

function request(op) {
  return new Promise((resolve, reject) => {
    op.onsuccess = () => resolve(op.result);
    op.onerror = () => reject(op.error);
  });
}

async function open() {
  if (database || typeof indexedDB === 'undefined') return database;
  const opening = indexedDB.open(DB_NAME, 1);
  opening.onupgradeneeded = () => opening.result.createObjectStore(STORE, { keyPath: 'cid' });
  database = await request(opening);
  return database;
}

const store = (mode) => database.transaction(STORE, mode).objectStore(STORE);

function forget(cid) {
  const held = frames.get(cid);
  if (held?.url) URL.revokeObjectURL(held.url);
  frames.delete(cid);
  if (database) store('readwrite').delete(cid);
}

function keep(frame) {
  frames.set(frame.cid, { ...frame, url: URL.createObjectURL(frame.blob) });
  while (frames.size > FRAMES_KEPT) {
    const oldest = [...frames.values()].sort((a, b) => a.at - b.at)[0];
    forget(oldest.cid);
  }
}

/** Loads the stored stills, deleting those whose video has no saved position near theirs. */
export async function loadResumeFrames(savedPosition) {
  try {
    if (!(await open())) return;
    for (const frame of await request(store('readonly').getAll())) {
      if (frameStillValid(frame, savedPosition(frame.cid))) keep(frame);
      else store('readwrite').delete(frame.cid);
    }
  } catch (error) {
    console.warn('[RESUME] fotogramas:', error);
  }
}

/** The still to show for a video that will resume at `position`, or ''. */
export function resumePoster(cid, position) {
  const frame = frames.get(cid);
  return frame && position > 0 && frameStillValid(frame, { t: position }) ? frame.url : '';
}

/** Draws the frame at `position` of the local file at `address` and keeps it. */
export async function captureResumeFrame(cid, address, position) {
  if (!address || !frameWanted(frames.get(cid), position)) return;
  const video = document.createElement('video');
  video.muted = true;
  video.preload = 'auto';
  video.src = address;
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('tiempo agotado')), CAPTURE_LIMIT_MS);
      video.onloadeddata = () => (video.currentTime = position);
      video.onseeked = () => (clearTimeout(timer), resolve());
      video.onerror = () => (clearTimeout(timer), reject(new Error('no se pudo leer')));
    });
    const width = Math.min(STILL_WIDTH, video.videoWidth);
    const height = Math.round((video.videoHeight * width) / Math.max(video.videoWidth, 1));
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    canvas.getContext('2d').drawImage(video, 0, 0, width, height);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', STILL_QUALITY));
    if (!blob) return;
    const frame = { cid, t: position, at: Date.now(), blob };
    keep(frame);
    if (await open()) store('readwrite').put(frame);
  } catch (error) {
    console.warn('[RESUME] fotograma de', cid.slice(0, 16), error?.message ?? error);
  } finally {
    video.removeAttribute('src');
    video.load();
  }
}
