// One record holding a CryptoKey, kept in the origin's IndexedDB ("corvetail", store "keys"): the
// browser keeps a key there as the key itself, so a key made non-extractable is stored, used and
// never read back as bytes. Each call opens the database and closes it again. Rejects when the browser gives no
// IndexedDB (a locked-down profile) or refuses the write.
const DATABASE = 'corvetail';
const STORE = 'keys';

function opened(indexedDB) {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function inStore(indexedDB, mode, act) {
  const database = await opened(indexedDB);
  try {
    return await new Promise((resolve, reject) => {
      const transaction = database.transaction(STORE, mode);
      const request = act(transaction.objectStore(STORE));
      transaction.oncomplete = () => resolve(request.result);
      transaction.onerror = () => reject(transaction.error);
      transaction.onabort = () => reject(transaction.error);
    });
  } finally {
    database.close();
  }
}

/** `{get(), put(record)}` for the record named `name` in `indexedDB` (the page's). */
export function indexedDbKeyStore(indexedDB, name) {
  return {
    async get() {
      const record = await inStore(indexedDB, 'readonly', (store) => store.get(name));
      return record ?? null;
    },
    put: (record) => inStore(indexedDB, 'readwrite', (store) => store.put(record, name)),
  };
}
