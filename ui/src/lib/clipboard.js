// Writing to the clipboard from the page; a page without clipboard access gets a failure text.
export async function copyText(text) {
  if (!navigator.clipboard?.writeText) throw 'el portapapeles no está disponible';
  await navigator.clipboard.writeText(text);
}
