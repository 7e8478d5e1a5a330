// A short notice that goes away on its own after `ms`; a newer one replaces it. Shown without
// `ms` it lasts (a failure the person must not miss) until a newer one or `clear()`.
export function createNotice() {
  let text = $state('');
  let lasting = $state(false);
  let timer = null;
  return {
    get text() {
      return text;
    },
    /** True while the notice shown stays until it is closed. */
    get lasting() {
      return lasting;
    },
    show(message, ms) {
      clearTimeout(timer);
      text = message;
      lasting = ms === undefined;
      if (!lasting) timer = setTimeout(() => (text = ''), ms);
    },
    clear() {
      clearTimeout(timer);
      text = '';
      lasting = false;
    },
  };
}
