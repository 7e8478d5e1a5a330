#!/usr/bin/env bash
# LAN discovery with real programs, on a home network of two namespaces that this script makes
# and removes: "a" (10.77.0.1) and "b" (10.77.0.2, 10.77.0.100-119 as the sources of a flood of
# datagrams, and 203.0.113.9 as an address that is not on a LAN), joined by a veth pair, mDNS
# dropped by nftables in both, so that the nodes can only find each other by the LAN discovery
# datagram. In "b" nftables also counts the SYNs to the ports the flood names. lan_discovery.py
# runs the programs, sends datagrams with socat and from its own sockets, and makes the checks.
#
#   run_lan_discovery.sh <program>
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"

. "$here/../netns/netns_lib.sh"
netns_begin "LAN discovery test" nft python3 socat
[ -x "$program" ] || fail "no program at $program: build it first"

netns_add a b
netns_link a eth0 10.77.0.1/24 b eth0 10.77.0.2/24
ip -n "$(netns_name b)" addr add 203.0.113.9/24 dev eth0
for n in $(seq 100 119); do ip -n "$(netns_name b)" addr add "10.77.0.$n/24" dev eth0; done
ip netns exec "$(netns_name b)" nft -f - <<'NFT' || fail "nftables refused the SYN counter"
table inet corvetail_flood_count {
  counter flood_syns {}
  chain input {
    type filter hook input priority 0; policy accept;
    ip daddr 10.77.0.2 tcp dport 42000-57999 tcp flags & (syn | ack) == syn counter name flood_syns
  }
}
NFT
for side in a b; do
  ns="$(netns_name "$side")"
  # The limited broadcast leaves by the route of the LAN.
  ip -n "$ns" route add default dev eth0
  ip netns exec "$ns" nft -f - <<'NFT' || fail "nftables refused the mDNS filter"
table inet corvetail_no_mdns {
  chain output { type filter hook output priority 0; policy accept; udp dport 5353 drop; }
  chain input { type filter hook input priority 0; policy accept; udp dport 5353 drop; }
}
NFT
done

python3 "$here/lan_discovery.py" --bin "$program" --a "$(netns_name a)" --b "$(netns_name b)" --work "$netns_work"
