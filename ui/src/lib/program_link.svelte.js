// The page's link to its program as the view shows it: lost or not (program_presence.js), from
// the program's heartbeat and its event stream, and why its address cannot call the program at
// all, when it cannot (bridge.js onAddressTrouble; the page then says that, and not that it lost
// its program), and whether the program follows this page to its next start (bridge.js
// onFollowed). Each change of the first goes to the interface's log too, which a lost program
// reads once it answers again. The calls the page makes by itself are held while the program is
// lost (regular_road.js), the line that says so among them.
import { listen, onAddressTrouble, onFollowed, onStreamBroken } from './bridge.js';
import { debugLog } from './diagnostics.js';
import { reloadPage } from './page_reload.js';
import { createPresence } from './program_presence.js';
import { systemClock } from './refresher.js';
import { regularRoad } from './regular_road.js';

export const programLink = $state({ lost: false, address: null, follows: true });

const presence = createPresence({
  clock: systemClock,
  onLost: () => {
    programLink.lost = true;
    regularRoad.lost();
    debugLog('[PROGRAMA] la página perdió el programa');
  },
  onBack: () => {
    programLink.lost = false;
    regularRoad.back();
    debugLog('[PROGRAMA] la página volvió a encontrar el programa');
  },
  reload: () => {
    debugLog('[PROGRAMA] otro arranque del programa, o eventos perdidos: la página se carga de nuevo');
    reloadPage();
  },
});
listen('program-alive', presence.alive);
onStreamBroken(presence.streamBroken);
onAddressTrouble((why) => (programLink.address = why));
onFollowed((follows) => (programLink.follows = follows));
