#!/bin/sh
# Known-answer envelopes of the reconciliation protocol, encoded by protoc from recon.proto.
# Regenerate with:
#   sh tests/data/recon/make_envelope_vectors.sh > tests/data/recon/envelopes.txt
# Each line: a vector name, then its bytes in hex.
set -e
cd "$(dirname "$0")"
vector() {
  printf '%s ' "$1"
  printf '%s' "$3" | protoc --encode="recon.$2" recon.proto | od -An -v -tx1 | tr -d ' \n'
  echo
}
vector request_reconcile Request 'scope { class: 1 id: "grupo-1" } reconcile { key: "\000\001\002\003\004\005\006\007\010\011\012\013\014\015\016\017" want: 1 payload: "\001\000\000" }'
vector request_fetch Request 'scope { class: 1 id: "g" } fetch { items { stamp: 0 id: "a" } items { stamp: 1700000000123 id: "msg-2" } }'
vector request_fetch_empty Request 'scope { class: 1 id: "g" } fetch { }'
vector response_reconcile Response 'reconcile { payload: "\001\000\000" total: 300 }'
vector response_fetch Response 'fetch { messages_data: "\000\000\000\000" unavailable { stamp: 5 id: "x" } has_more: true }'
vector response_refused_over_limits Response 'refused { reason: 4 transient: true }'
vector response_refused_other Response 'refused { reason: 9 }'
vector response_refused_negative Response 'refused { reason: -2 transient: true }'
