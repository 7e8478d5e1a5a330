// The reference of bench/nostr_events: nostr-tools' verifyEvent over the same announcements,
// each read from its JSON line first, as the node reads them. Prints the best of three passes
// in milliseconds and how many events passed.
//   node nostr_events_reference.mjs <nostr-tools folder> <events.jsonl>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [tools, file] = process.argv.slice(2);
const { verifyEvent } = await import(pathToFileURL(join(tools, 'node_modules/nostr-tools/lib/esm/pure.js')));
const lines = readFileSync(file, 'utf8').split('\n').filter((line) => line.length > 0);
let best = Infinity;
let passed = 0;
for (let pass = 0; pass < 3; pass++) {
  const start = process.hrtime.bigint();
  passed = 0;
  for (const line of lines) if (verifyEvent(JSON.parse(line))) passed++;
  best = Math.min(best, Number(process.hrtime.bigint() - start) / 1e6);
}
console.log(`${best} ${passed}`);
