// The outside reference for inbox keys and items, independent of our C++ (inbox_items.mjs).
//
//   node reference.mjs <command> <file>
// reads one JSON object a line from <file> and answers one JSON line each:
//   xwing-public-key {"seed"}                  -> {"pk"}
//   seal             {"pk", "kind", "record"}  -> {"item"}
//   open             {"seed", "item"}          -> {"kind", "record"} or {"error"}
//   seal-message     {"key", "version", "chat_id", "message_id", "row", "body", "seed"} -> {"sealed", "signer"}
//   open-message     {"key", "chat_id", "message_id", "row", "sealed", "signer"} -> {"version", "body"} or {"error"}
// ("row" holds the row's public fields, `sender_peer_id` in hex.)
//   chat-request     {"pk", "requester_seed", "request"} -> {"item"}   (chat_request.mjs; the
//                    request's byte fields in hex, its other fields as they are)
// Every byte string is lower-case hex. Runs on Node.js 18 and later.
import { readFileSync } from 'node:fs';
import { sealedChatRequest } from './chat_request.mjs';
import { expandDecapsulationKey, open, seal } from './inbox_items.mjs';
import * as privateMessages from './private_messages.mjs';

const hex = (text) => Buffer.from(text, 'hex');
const BYTE_FIELDS = ['chat_id', 'chat_key', 'requester_pseudo', 'via_group_id', 'via_proof', 'reply_inbox_addr', 'reply_kem_pk'];
const requestFields = (request) =>
  Object.fromEntries(Object.entries(request).map(([name, value]) => [name, BYTE_FIELDS.includes(name) ? hex(value) : value]));
const commands = {
  'xwing-public-key': ({ seed }) => ({ pk: expandDecapsulationKey(hex(seed)).pk.toString('hex') }),
  seal: ({ pk, kind, record }) => ({ item: seal(hex(pk), kind, hex(record)).toString('hex') }),
  'chat-request': ({ pk, requester_seed, request }) => ({
    item: sealedChatRequest(hex(pk), hex(requester_seed), requestFields(request)).toString('hex'),
  }),
  open: ({ seed, item }) => {
    try {
      const opened = open(expandDecapsulationKey(hex(seed)), hex(item));
      return { kind: opened.kind, record: opened.record.toString('hex') };
    } catch (error) {
      return { error: String(error.message ?? error) };
    }
  },
  'seal-message': ({ key, version, chat_id, message_id, row, body, seed }) => ({
    sealed: privateMessages
      .seal({ key: hex(key), version, chatId: chat_id, messageId: message_id, row, body: hex(body), seed: hex(seed) })
      .toString('hex'),
    signer: privateMessages.peerIdOfSeed(hex(seed)).toString('hex'),
  }),
  'open-message': ({ key, chat_id, message_id, row, sealed, signer }) => {
    try {
      const opened = privateMessages.open({
        key: hex(key), chatId: chat_id, messageId: message_id, row, sealed: hex(sealed), signer: hex(signer),
      });
      return { version: opened.version, body: opened.body.toString('hex') };
    } catch (error) {
      return { error: String(error.message ?? error) };
    }
  },
};

const [command, file] = process.argv.slice(2);
if (!commands[command] || !file) {
  console.error('usage: node reference.mjs xwing-public-key|seal|open|seal-message|open-message|chat-request <file>');
  process.exit(2);
}
for (const line of readFileSync(file, 'utf8').split('\n')) {
  if (line.trim()) console.log(JSON.stringify(commands[command](JSON.parse(line))));
}
