#!/usr/bin/env bash
# LAN discovery with real programs, on a home network of two namespaces that this script makes
# and removes: "a" (10.77.0.1) and "b" (10.77.0.2, and 203.0.113.9 as an address that is not on
# a LAN), joined by a veth pair, mDNS dropped by nftables in both, so that the nodes can only
# find each other by the LAN discovery datagram. lan_discovery.py runs the programs, sends
# datagrams with socat and makes the checks.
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
