#!/usr/bin/env bash
# A media swarm test or benchmark with real programs (five_nodes.py, lossy_link.py,
# bench/media_download.py), on a home network of namespaces that this script makes and removes
# (media_lan.sh): a bridge in a hub namespace and one namespace per node, so that each node's link
# can be slowed, made lossy or silenced on its own. The script given runs the programs and makes
# the checks or the measurements.
#
#   run_media_swarm.sh <program> <script.py>
set -euo pipefail
program="$1"
test="$2"
here="$(cd "$(dirname "$0")" && pwd)"
# The scripts' modules are imported from the source tree, which a run leaves as it was.
export PYTHONDONTWRITEBYTECODE=1

. "$here/../netns/netns_lib.sh"
. "$here/media_lan.sh"
netns_begin "$(basename "$test")" nft tc python3 ffmpeg sha256sum
[ -x "$program" ] || fail "no program at $program: build it first"
[ -f "$test" ] || fail "no script at $test"

media_lan a b c d e
nodes=()
for node in $(media_lan_nodes); do nodes+=(--node "$node"); done
python3 "$test" --bin "$program" --hub "$(netns_name hub)" "${nodes[@]}" --work "$netns_work"
