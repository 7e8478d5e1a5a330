// The reference of bench/inbox_items: the same items opened by @noble/post-quantum's ML-KEM-768
// with node:crypto's X25519, SHA-3, HKDF and ChaCha20-Poly1305 (tests/inbox_crypto), the key
// expanded once beforehand as ours is. Prints the best of three passes in milliseconds and how
// many items opened.
//   node inbox_items_reference.mjs <tests/inbox_crypto folder> <seed hex> <items file, hex lines>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [tools, seed, file] = process.argv.slice(2);
const { expandDecapsulationKey, open } = await import(pathToFileURL(join(tools, 'inbox_items.mjs')));
const items = readFileSync(file, 'utf8').split('\n').filter((line) => line.length > 0).map((line) => Buffer.from(line, 'hex'));
const keys = expandDecapsulationKey(Buffer.from(seed, 'hex'));
let best = Infinity;
let opened = 0;
for (let pass = 0; pass < 3; pass++) {
  const start = process.hrtime.bigint();
  opened = 0;
  for (const item of items) {
    try {
      open(keys, item);
      opened++;
    } catch {
      // counted as not opened
    }
  }
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
}
console.log(`${best} ${opened}`);
