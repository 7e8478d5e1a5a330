#!/usr/bin/env bash
# The Lethe storage test with four real programs (lethe_storage_test.mjs), each in a network
# namespace of its own joined to a bridge (media_lan.sh), so that every program and the Chromium
# beside it reach the others only over the home network this script makes and removes.
#
#   run_lethe_storage.sh <node.js> <lethe_storage_test.mjs>
set -euo pipefail
node="$1"
test="$2"
here="$(cd "$(dirname "$0")" && pwd)"

. "$here/../netns/netns_lib.sh"
. "$here/../media/media_lan.sh"
netns_begin "ui.lethe_storage" "$node" ffmpeg sqlite3 truncate
[ -n "${CORVETAIL_BIN:-}" ] && [ -x "$CORVETAIL_BIN" ] || fail "no program at CORVETAIL_BIN=${CORVETAIL_BIN:-}: build it first"

media_lan a l1 l2 l3
nodes=()
for entry in $(media_lan_nodes); do nodes+=(--node "$entry"); done
"$node" "$test" "${nodes[@]}" --work "$netns_work"
