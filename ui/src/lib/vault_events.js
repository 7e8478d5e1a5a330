// The program's events the Baúl follows while it is shown: thumbnails fetched from peers
// ("thumbs-batch"), a file whole on this device ("media-ready", by its content id), a change of
// the vault made on another device of the account (reloaded a moment later, a burst once) and,
// in the program's window, a drop from the desktop as its paths ("file-drop"). The answer stops
// them all, those whose listening is still being set up too.
import { followVaultChanges } from './vault_logic.js';

const idOf = (payload) => (typeof payload === 'string' ? payload : payload?.cid);

export function followVaultEvents(listen, { thumbsArrived, mediaReady, reload, fileDropped }) {
  const vaultChanges = followVaultChanges(reload);
  const stops = [];
  let stopped = false;

  (async () => {
    for (const [name, handler] of [
      ['thumbs-batch', (payload) => thumbsArrived(payload?.thumbs)],
      ['media-ready', (payload) => mediaReady(idOf(payload))],
      ['account-changed', (areas) => vaultChanges.changed(areas)],
      ['file-drop', fileDropped],
    ]) {
      if (stopped) return;
      const stop = await listen(name, handler);
      if (stopped) stop();
      else stops.push(stop);
    }
  })();

  return () => {
    stopped = true;
    for (const stop of stops) stop();
    vaultChanges.stop();
  };
}
