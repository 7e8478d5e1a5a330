// A short notice that goes away on its own; a newer one replaces it.
export function createNotice() {
  let text = $state('');
  let timer = null;
  return {
    get text() {
      return text;
    },
    show(message, ms) {
      clearTimeout(timer);
      text = message;
      timer = setTimeout(() => (text = ''), ms);
    },
  };
}
