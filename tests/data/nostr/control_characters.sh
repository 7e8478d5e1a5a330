#!/bin/sh
# Events whose texts hold control characters other than the seven NIP-01 escapes, signed
# outside the node over NIP-01's serialisation (those characters verbatim) by nostr-tools'
# reference script ("nip01": nostr-tools' text with JSON's "\u00XX" put back as the
# characters, hashed and signed with nostr-tools' own @noble libraries). Writes
# control_characters.jsonl: one signed event a line; the secret is the one below.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
secret=7f7ff03d123792d6ac594bfa67bf6d0c0ab55b6b1fdb6249303fe861f1ccba9a
python3 - "$secret" > "$here/control_characters.input" <<'PY'
import json, sys
secret = sys.argv[1]
every_control = "".join(chr(c) for c in range(0x20))
templates = [
    {"kind": 1, "created_at": 1700000000, "tags": [], "content": "all C0: " + every_control + " DEL \x7f end"},
    {"kind": 1, "created_at": 1700000001, "tags": [], "content": "\x1b[31mrojo\x1b[0m \x00 nul \x0b vt \x1f"},
    {"kind": 10100, "created_at": 1700000002, "tags": [["d", "crvt3"], ["t", "a\x01b\x02", "\x7f\x1e"]],
     "content": "{\"role\":\"nerve\"}"},
    {"kind": 30078, "created_at": 1700000003, "tags": [["d", "\x10álbum\x11"]],
     "content": "ñandú 📷 \u2028 \\u0001 is text, \x01 is not"},
]
for template in templates:
    print(json.dumps({"secret": secret, "template": template}))
PY
node "$here/../../nostr_relay/reference.mjs" nip01 "$here/control_characters.input" > "$here/control_characters.jsonl"
rm "$here/control_characters.input"
