// The page's entry: layout and theme first, the splash over the boot layer, then the application
// module, loaded once the first frames are painted so the splash shows at once.
import './page.css';
import { isPhoneHost, isPhoneLayout } from './lib/platform.js';
import { applyTheme, followSystemTheme, resolveTheme, storedThemePref } from './lib/theme.js';
import { setWindowTheme } from './lib/window_bridge.js';
import { startSplash } from './splash.js';

const SPLASH_LINGER_MS = 300;
const SPLASH_FADE_MS = 380;

function prepareTheme() {
  const theme = resolveTheme(storedThemePref());
  applyTheme(theme);
  if (isPhoneHost()) return;
  const tellWindow = (value) => setWindowTheme(value).catch((error) => console.warn('[THEME] la ventana no cambió de tema:', error));
  tellWindow(theme);
  followSystemTheme(tellWindow);
}

function afterFirstFrames(fn) {
  let done = false;
  const once = () => {
    if (!done) {
      done = true;
      fn();
    }
  };
  requestAnimationFrame(() => requestAnimationFrame(once));
  setTimeout(once, 250);
}

if (isPhoneLayout()) document.documentElement.classList.add('is-mobile');
prepareTheme();

const boot = document.getElementById('boot');
let splash = null;
try {
  splash = startSplash(boot);
} catch (error) {
  console.warn('[SPLASH] no arranca, la app sigue sin ella:', error);
}

function leaveSplash() {
  setTimeout(() => {
    boot.classList.add('leaving');
    setTimeout(() => {
      splash?.stop();
      boot.remove();
    }, SPLASH_FADE_MS);
  }, SPLASH_LINGER_MS);
}

afterFirstFrames(async () => {
  const { startApp } = await import('./app.js');
  startApp(document.getElementById('app'), leaveSplash);
});
