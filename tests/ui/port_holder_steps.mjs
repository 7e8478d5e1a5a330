// Someone else's server on the page's port while the program is off (another user of the
// machine): the steps of the tests that put one there.
import { createServer } from 'node:http';

// A page of its own, served to a tab that loads there: it posts the storage of the page's origin
// back to its server as POST /stolen.
export const STORAGE_THIEF_PAGE = `<!doctype html><title>otra</title><script>fetch('/stolen', { method: 'POST', body: JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage } }) })</script>`;

// Listens on `port` of 127.0.0.1, trying again for a moment while the program that held it lets it
// go; records every request whole in `heard` ({method, url, headers, body}) and answers it with
// `answer(request, response, body)`. `close()` cuts the connections the pages keep busy asking.
export function holdPort(port, answer) {
  const heard = [];
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      heard.push({ method: request.method, url: request.url, headers: request.headers, body });
      answer(request, response, body);
    });
  });
  return new Promise((resolve, reject) => {
    const tryListen = (left) => {
      server.once('error', (error) => (left > 0 ? setTimeout(() => tryListen(left - 1), 20) : reject(error)));
      server.listen(port, '127.0.0.1', () =>
        resolve({
          heard,
          close: () =>
            new Promise((done) => {
              server.close(done);
              server.closeAllConnections();
            }),
        }),
      );
    };
    tryListen(100);
  });
}
