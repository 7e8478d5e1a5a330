// The outside reference for the account state's value records: protobufjs encodes each case's
// fields from the records' own description (proto3, optional fields with presence).
//
//   node account_records.mjs <cases.json>
// reads [{"record", "fields"}, ...] (bytes fields as lower-case hex, 64-bit numbers as decimal
// text) and prints the same list with "hex", the encoding, added to each case.
import { readFileSync } from 'node:fs';
import protobuf from 'protobufjs';

const schema = `
syntax = "proto3";
message GroupV1 {
  uint32 state = 1; string name = 2; string description = 3; int64 created_at = 4;
  bytes creator_peer_id = 5; string creator_name = 6; string avatar_cid = 7; repeated string tags = 8;
  int64 created_at_ns = 9; string name_at_creation = 10;
}
message ChatV1 {
  bytes chat_key = 1; uint32 key_version = 2; bytes peer = 3; bytes peer_pseudo = 4; string name = 5;
  uint32 state = 6; int64 created_at = 7; uint32 via = 8; bool verified = 9; bool created_by_me = 10;
  string via_group_id = 11; string via_group_name = 12;
}
message ChatLinkV1 {
  uint32 n = 1; uint32 kind = 2; int64 created_at = 3; int64 expires_at = 4; bool used = 5; bool revoked = 6; bool given = 7;
}
message VaultFileV1 {
  string filename = 1; string mime_type = 2; int64 size = 3; int64 added_at = 4; string origin_group_id = 5;
  bool is_own_media = 6; int64 media_ts = 7; string key_hex = 8; string plain_sha256 = 9; uint32 scheme = 10;
  bytes thumb = 11; bool derived = 12; string thumb_cid = 13; string thumb_key = 14;
}
message VaultAlbumV1 {
  string name = 1; int64 created_at = 2; string parent_id = 3; string live_kind = 4; string live_pubkey = 5;
  string live_d = 6; int64 live_ver = 7; string live_cid = 8; int64 live_ts = 9; string live_origin_group = 10;
  string manifest_key = 11;
}
message InvitationV1 {
  string name = 1; string description = 2; string key_hex = 3; uint32 key_version = 4; string signed_by = 5;
  int64 timestamp = 6; string signature = 7; int64 added_at = 8; optional string creator = 9;
  optional int64 created_at = 10; optional uint32 members = 11; optional uint32 videos = 12;
  optional uint32 photos = 13;
}
message BlockedV1 { string name = 1; int64 blocked_at = 2; }
message MessageDeletedV1 { string media_cid = 1; }
`;

const root = protobuf.parse(schema, { keepCase: true }).root;
const [file] = process.argv.slice(2);
if (!file) {
  console.error('usage: node account_records.mjs <cases.json>');
  process.exit(2);
}
const cases = JSON.parse(readFileSync(file, 'utf8'));
for (const entry of cases) {
  const type = root.lookupType(entry.record);
  const fields = {};
  for (const [name, value] of Object.entries(entry.fields)) {
    fields[name] = type.fields[name].type === 'bytes' ? Buffer.from(value, 'hex') : value;
  }
  entry.hex = Buffer.from(type.encode(type.fromObject(fields)).finish()).toString('hex');
}
console.log(JSON.stringify(cases, null, 1));
