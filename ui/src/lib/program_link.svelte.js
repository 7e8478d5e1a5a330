// The page's link to its program as the view shows it: lost or not (program_presence.js), from
// the program's heartbeat and its event stream.
import { listen, onStreamBroken } from './bridge.js';
import { reloadPage } from './page_reload.js';
import { createPresence } from './program_presence.js';
import { systemClock } from './refresher.js';

export const programLink = $state({ lost: false });

const presence = createPresence({
  clock: systemClock,
  onLost: () => (programLink.lost = true),
  onBack: () => (programLink.lost = false),
  reload: reloadPage,
});
listen('program-alive', presence.alive);
onStreamBroken(presence.streamBroken);
