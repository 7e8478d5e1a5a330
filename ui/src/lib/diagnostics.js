// Diagnostic lines go to the program's log through js_debug_log, as calls the page makes by
// itself: a program that does not answer gets them once it answers again, in the order the page
// said them (a log that says the program was lost after it says it was found again misleads
// whoever reads it). A failure to send one is ignored, since there is nowhere better to report it.
import { inOrder } from './regular_calls.js';
import { regularCall } from './regular_road.js';

const say = inOrder((msg) => regularCall('js_debug_log', { msg }));

export function debugLog(msg) {
  say(String(msg));
}

// A rejection's reason may carry user data (a message, a phrase): only its kind and length leave
// the page.
export function describeRejection(reason) {
  if (reason === undefined || reason === null) return 'sin motivo (0 caracteres)';
  if (typeof reason === 'string') return `texto (${reason.length} caracteres)`;
  if (reason instanceof Error) return `${reason.name} (${String(reason.message).length} caracteres)`;
  return `${typeof reason} (${String(reason).length} caracteres)`;
}

export function armErrorReporters() {
  window.addEventListener('error', (event) => {
    debugLog(`[JS-ERROR] ${event.message} @ ${event.filename}:${event.lineno}`);
  });
  window.addEventListener('unhandledrejection', (event) => {
    debugLog(`[JS-REJECTION] ${describeRejection(event.reason)}`);
  });
  debugLog('[INIT] registro de la interfaz armado');
}
