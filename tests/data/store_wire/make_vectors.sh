#!/bin/sh
# Known-answer envelopes of the store protocol, encoded by protoc from store.proto. Regenerate with:
#   sh tests/data/store_wire/make_vectors.sh > tests/data/store_wire/vectors.txt
# Each line: a vector name, then its bytes in hex.
set -e
cd "$(dirname "$0")"
vector() {
  printf '%s ' "$1"
  printf '%s' "$3" | protoc --experimental_allow_proto3_optional --encode="store.$2" store.proto | od -An -v -tx1 | tr -d ' \n'
  echo
}
ADDR='AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA_'
KEY='\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001\001'
SIG='\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002\002'
AUTH="auth { pk: \"$KEY\" ts: 1700000000 sig: \"$SIG\" }"
vector request_hello Request 'hello { }'
vector request_inbox_post Request "inbox_post { addr: \"$ADDR\" item: \"hola\" }"
vector request_inbox_list Request "inbox_list { addr: \"$ADDR\" after: 0 limit: 50 $AUTH }"
vector request_inbox_delete Request "inbox_delete { addr: \"$ADDR\" id: \"0123456789abcdef0123456789abcdef\" $AUTH }"
vector request_index_put Request "index_put { addr: \"$ADDR\" version: 7 blob: \"idx\" $AUTH }"
vector request_push Request 'push { envelope: "sobre" }'
vector response_hello Response 'hello { inbox: true }'
vector response_answer Response 'answer { status: 200 retry_after: 0 items { id: "i1" ts: 5 blob: "b" } items { } blob: "" ts: 9 }'
vector response_answer_error Response 'answer { status: 503 error: "ocupado" retry_after: 30 }'
vector response_pushed Response 'pushed { outcome: 2 reason: "ya estaba" }'
vector response_refused_busy Response 'refused { reason: 3 transient: true }'
vector response_refused_other Response 'refused { reason: -1 }'
# The owner's signed text of ContactPut {k: ADDR, blob: "hola"} signed at 1700000000, by Python's hashlib.
printf 'signed_text_contact_put '
python3 -c "import hashlib; print(('pchat/v1\nPUT\n/contact/$ADDR\n1700000000\n' + hashlib.sha256(b'hola').hexdigest()).encode().hex())"
