// A call to the program over its loopback server, as the page makes it in a browser: a POST
// with the token of the start the page took, answered with the command's JSON or refused with the program's own
// sentence. When the program cannot be reached (stopped, restarting) or its answer breaks off,
// the browser says so only in its own English, each browser in its words ("Failed to fetch",
// "Load failed", "NetworkError when attempting to fetch resource."), and an unreadable answer
// comes with the engine's parser message: the page says each in Spanish, as every other line.

export const CONNECTION_LOST = 'No hay conexión con el programa';

export const CALL_FAILURES = {
  unreachable: `${CONNECTION_LOST}: no responde. Comprueba que sigue abierto e inténtalo de nuevo.`,
  cut: `${CONNECTION_LOST}: su respuesta se cortó. Inténtalo de nuevo.`,
  unreadable: 'El programa dio una respuesta que no se puede leer. Inténtalo de nuevo.',
};

/**
 * POSTs `body` to `path` through `fetchImpl` and resolves with the answer's text; rejects with
 * the program's text when it refused, or with one of CALL_FAILURES.
 */
export async function postToProgram(fetchImpl, path, { token, contentType, body }) {
  let response;
  try {
    response = await fetchImpl(path, { method: 'POST', headers: { 'Content-Type': contentType, 'X-Corvetail-Token': token }, body });
  } catch {
    throw CALL_FAILURES.unreachable;
  }
  let text;
  try {
    text = await response.text();
  } catch {
    throw CALL_FAILURES.cut;
  }
  if (!response.ok) throw text;
  return text;
}

// A file is read as it streams, and browsers refuse to read one that changed on disk after it was
// chosen (a log still being written, a photo edited meanwhile): that fetch fails as a lost program
// does, but it is the file that needs choosing again.
export const fileChanged = (name) => `No se puede leer «${name}»: cambió o dejó de estar después de elegirlo. Elígelo otra vez.`;

const readable = (file) => file.slice(0, 1).arrayBuffer().then(() => true, () => false);

/** Streams `file` to `path` as postToProgram does; rejects with fileChanged when it can no longer be read. */
export async function uploadToProgram(fetchImpl, path, { token, file }) {
  try {
    return await postToProgram(fetchImpl, path, { token, contentType: 'application/octet-stream', body: file });
  } catch (failure) {
    if (failure === CALL_FAILURES.unreachable && !(await readable(file))) throw fileChanged(file.name);
    throw failure;
  }
}

/** The JSON of an answer's text: null for an empty answer. */
export function answerValue(text) {
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    throw CALL_FAILURES.unreadable;
  }
}
