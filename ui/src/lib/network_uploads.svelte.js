// The own files on their way to storage nodes (the program's snapshot, kept fresh by a poller on
// "network-uploads") and the sends still being prepared ("upload-progress"), shared by the
// uploads indicator and the close prompt. The root view starts it once.
import { invoke, listen } from './bridge.js';
import { startPoller } from './poller.js';
import { isNewerSnapshot } from './uploads_indicator.js';

let snapshot = $state(null);
let sends = $state([]);
let poller = null;

export const networkUploads = {
  get snapshot() {
    return snapshot;
  },
  get sends() {
    return sends;
  },
  /** Asks the program for its snapshot now (a close prompt wants it current). */
  refresh() {
    poller?.refresh();
  },
  /** Starts following; resolves nothing, returns the action that stops it. */
  start() {
    poller = startPoller({
      command: 'get_network_uploads',
      event: 'network-uploads',
      label: 'network-uploads',
      onState: (record) => {
        if (isNewerSnapshot(snapshot, record)) snapshot = record;
      },
    });
    let stopped = false;
    let stopSends = null;
    listen('upload-progress', (list) => Array.isArray(list) && (sends = list)).then((off) => (stopped ? off() : (stopSends = off)));
    const following = poller;
    return () => {
      stopped = true;
      following.stop();
      stopSends?.();
    };
  },
  /** Stops one send being prepared; the program drops it from "upload-progress" once it stopped. */
  cancel(uploadId) {
    return invoke('cancel_upload', { uploadId });
  },
};
