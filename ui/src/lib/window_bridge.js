// The shell's window services the page asks for before the application has loaded.
import { invoke } from './bridge.js';

/** Asks the window to paint its own frame in the theme ("light", "dark" or "auto" for the system's). */
export function setWindowTheme(theme) {
  return invoke('plugin:window:set_theme', { theme });
}
