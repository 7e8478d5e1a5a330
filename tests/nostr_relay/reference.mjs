// nostr-tools as the outside reference of the node's Nostr bytes. Reads one JSON value a line
// from the file named last and writes one answer a line:
//   node reference.mjs nip06 <file>      phrase text        -> {"secret": hex, "pubkey": hex}
//   node reference.mjs verify <file>     event              -> true | false (verifyEvent)
//   node reference.mjs finalize <file>   {secret, template} -> the signed event (finalizeEvent)
//   node reference.mjs hash <file>       event              -> its id (getEventHash)
//   node reference.mjs nip01 <file>      {secret, template} -> the event signed over NIP-01's text
//     nostr-tools' own serialisation writes control characters other than the seven NIP-01
//     names as JSON does ("\u0001"), where NIP-01 has every other character verbatim: this
//     command takes nostr-tools' text, puts those characters back as they are, and hashes and
//     signs it with the libraries nostr-tools hashes and signs with.
//   node reference.mjs pubkey <file>     secret hex         -> its x-only public key hex
//   node reference.mjs npub <file>       pubkey hex         -> its NIP-19 "npub1..." text
//   node reference.mjs publish <url> <file>   event         -> the relay's OK answer
import { readFileSync } from 'node:fs';
import { finalizeEvent, getEventHash, getPublicKey, serializeEvent, verifyEvent } from 'nostr-tools/pure';
import { privateKeyFromSeedWords } from 'nostr-tools/nip06';
import { npubEncode } from 'nostr-tools/nip19';
import { bytesToHex, hexToBytes } from "@noble/hashes/utils";
import { sha256 } from '@noble/hashes/sha256';
import { schnorr } from '@noble/curves/secp256k1';
import WebSocket from 'ws';

const [command, ...args] = process.argv.slice(2);
const lines = readFileSync(args[args.length - 1], 'utf8').split('\n').filter((line) => line.length > 0);
const values = lines.map((line) => JSON.parse(line));

function publish(url, events) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url);
    const answers = new Map();
    socket.on('error', reject);
    socket.on('open', () => events.forEach((event) => socket.send(JSON.stringify(['EVENT', event]))));
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString('utf8'));
      if (message[0] !== 'OK') return;
      answers.set(message[1], message);
      if (answers.size === events.length) {
        socket.close();
        resolve(events.map((event) => answers.get(event.id)));
      }
    });
  });
}

// Only escapes of JSON's own making are turned back: a "\\" pair is copied whole first.
function nip01Text(json) {
  return json.replace(/\\(u00[01][0-9a-f]|.)/g, (escape, body) =>
    body.length === 5 ? String.fromCharCode(parseInt(body.slice(1), 16)) : escape);
}

function nip01Event({ secret, template }) {
  const key = hexToBytes(secret);
  const event = { ...template, pubkey: getPublicKey(key) };
  const id = sha256(new TextEncoder().encode(nip01Text(serializeEvent(event))));
  return { ...event, id: bytesToHex(id), sig: bytesToHex(schnorr.sign(id, key)) };
}

const answers = {
  nip06: () => values.map((phrase) => {
    const secret = privateKeyFromSeedWords(phrase);
    return { secret: bytesToHex(secret), pubkey: getPublicKey(secret) };
  }),
  verify: () => values.map((event) => verifyEvent(event)),
  finalize: () => values.map(({ secret, template }) => finalizeEvent(template, hexToBytes(secret))),
  hash: () => values.map((event) => getEventHash(event)),
  nip01: () => values.map(nip01Event),
  pubkey: () => values.map((secret) => getPublicKey(hexToBytes(secret))),
  npub: () => values.map((pubkey) => npubEncode(pubkey)),
  publish: () => publish(args[0], values),
};
if (!answers[command]) {
  console.error(`unknown command ${command}`);
  process.exit(2);
}
for (const answer of await answers[command]()) console.log(JSON.stringify(answer));
