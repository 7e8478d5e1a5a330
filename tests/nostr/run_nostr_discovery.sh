#!/usr/bin/env bash
# Nostr discovery with real programs, in a network namespace this script makes and removes:
# the test relay on loopback, Nerve nodes (Python's http.server) and the nodes on addresses of
# a documentation network (203.0.113.0/24) on an interface of their own, mDNS dropped by nftables so
# that the nodes can only find each other through the announcements. nostr_discovery.py runs the
# programs and the checks.
#
#   run_nostr_discovery.sh <program>
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"

. "$here/../netns/netns_lib.sh"
netns_begin "Nostr discovery test" nft python3 node
[ -x "$program" ] || fail "no program at $program: build it first"
[ -f "$here/../nostr_relay/node_modules/.package-lock.json" ] || fail "the test relay's npm packages are missing: run scripts/install-deps"

netns_add net
ns="$(netns_name net)"
# A veth pair with both ends in the namespace: an interface that holds the addresses and leads
# nowhere.
netns_link net pub0 203.0.113.1/24 net pub1 ""
for host in 2 3 4 5; do ip -n "$ns" addr add "203.0.113.$host/24" dev pub0; done
ip netns exec "$ns" nft -f - <<'NFT' || fail "nftables refused the mDNS filter"
table inet corvetail_no_mdns {
  chain output { type filter hook output priority 0; policy accept; udp dport 5353 drop; }
  chain input { type filter hook input priority 0; policy accept; udp dport 5353 drop; }
}
NFT

python3 "$here/nostr_discovery.py" --bin "$program" --namespace "$ns" --work "$netns_work" \
  --tools "$here/../nostr_relay"
