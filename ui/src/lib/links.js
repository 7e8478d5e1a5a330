// Addresses outside the program, opened with the system's browser. Both are deployment data:
// set them to the published download page and help channel before a release.
import { invoke } from './bridge.js';

export const DOWNLOAD_PAGE_URL = 'https://corvetail.app/descargar';
export const HELP_CHANNEL_URL = 'https://t.me/corvetail';

export function openWithSystem(url) {
  invoke('plugin:opener:open_url', { url }).catch((error) => console.warn('[LINK] no se pudo abrir:', error));
}
