#!/usr/bin/env bash
# The delivery record of a real program, published on a node of the test's own: one namespace
# made and removed here, a small inbox node stub on HTTP inside it (delivery_record.py), and the
# program pointed at the stub through its "nerve_nodes.txt". openssl checks every signature.
#
#   run_delivery_record.sh <program>
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"

. "$here/../netns/netns_lib.sh"
netns_begin "delivery record test" python3 openssl
[ -x "$program" ] || fail "no program at $program: build it first"

netns_add home
ip -n "$(netns_name home)" addr add 10.78.0.1/24 dev lo

python3 "$here/delivery_record.py" --bin "$program" --ns "$(netns_name home)" --work "$netns_work"
