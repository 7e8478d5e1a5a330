// Writing to the clipboard from the page; a page without clipboard access gets a failure text.
export async function copyText(text) {
  if (!navigator.clipboard?.writeText) throw 'el portapapeles no está disponible';
  await navigator.clipboard.writeText(text);
}

/** The clipboard, else a hidden text field copied the old way (web views that refuse the clipboard). */
export async function copyTextOrSelect(text) {
  try {
    await copyText(text);
    return;
  } catch (error) {
    const field = document.createElement('textarea');
    field.value = text;
    field.setAttribute('readonly', '');
    field.style.position = 'fixed';
    field.style.opacity = '0';
    document.body.append(field);
    field.select();
    const copied = document.execCommand('copy');
    field.remove();
    if (!copied) throw error;
  }
}

/** The text on the clipboard; fails where the page may not read it. */
export async function pasteText() {
  if (!navigator.clipboard?.readText) throw 'el portapapeles no está disponible';
  return navigator.clipboard.readText();
}
