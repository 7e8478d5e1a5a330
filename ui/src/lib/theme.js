// The theme: "theme-pref" holds "light" or "dark" when the user chose one; anything else means
// "auto", which follows the system.
const systemLight = () => window.matchMedia?.('(prefers-color-scheme: light)').matches === true;

export function storedThemePref() {
  let pref = null;
  try {
    pref = localStorage.getItem('theme-pref');
  } catch {
    // Storage can be refused; the system's theme then applies.
  }
  return pref === 'light' || pref === 'dark' ? pref : 'auto';
}

export const resolveTheme = (pref) => (pref === 'auto' ? (systemLight() ? 'light' : 'dark') : pref);

export function applyTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
}

/** Keeps the page on the system's theme while the choice is "auto"; calls onChange with the new theme. */
export function followSystemTheme(onChange) {
  window.matchMedia?.('(prefers-color-scheme: light)').addEventListener('change', () => {
    if (storedThemePref() !== 'auto') return;
    const theme = resolveTheme('auto');
    applyTheme(theme);
    onChange(theme);
  });
}
