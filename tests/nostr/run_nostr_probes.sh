#!/usr/bin/env bash
# What announcements can make a node probe, with the real program, in two network namespaces
# this script makes and removes: "node" (203.0.113.1/24, the test relay on its loopback) and
# "sink", the rest of the world behind it: a public network (198.51.100.0/24), a host of the
# node's own subnet (203.0.113.50), private hosts (10.9.0.5, 192.168.77.5) and, among the
# public addresses, 198.51.100.200-207 that drop every SYN. Closed ports answer with a reset,
# so every SYN the sink counts (nftables) is one (address, port) the node tried. The host names
# the announcements give are in the node namespace's own hosts file. nostr_probes.py publishes
# the announcements, runs the nodes and reads the counters.
#
#   run_nostr_probes.sh <program>
set -euo pipefail
program="$1"
here="$(cd "$(dirname "$0")" && pwd)"

. "$here/../netns/netns_lib.sh"
netns_begin "Nostr probes test" nft python3 node
[ -x "$program" ] || fail "no program at $program: build it first"
[ -f "$here/../nostr_relay/node_modules/.package-lock.json" ] || fail "the test relay's npm packages are missing: run scripts/install-deps"

netns_add node sink
node_ns="$(netns_name node)"
sink_ns="$(netns_name sink)"
netns_link node eth0 203.0.113.1/24 sink eth0 203.0.113.254/24
ip -n "$node_ns" route add default via 203.0.113.254
for address in 198.51.100.{1..10} 198.51.100.{200..207} 203.0.113.50 10.9.0.5 192.168.77.5; do
  ip -n "$sink_ns" addr add "$address/32" dev lo
done
ip netns exec "$sink_ns" sysctl -qw net.ipv4.ip_forward=0
ip netns exec "$sink_ns" nft -f - <<'NFT' || fail "nftables refused the counters"
table inet corvetail_probe_count {
  counter public_syns {}
  counter silent_syns {}
  counter own_subnet_syns {}
  counter private_syns {}
  set public_pairs { type ipv4_addr . inet_service; flags dynamic; size 65536; }
  chain input {
    type filter hook input priority 0; policy accept;
    tcp flags & (syn | ack) != syn accept
    ip daddr 198.51.100.200-198.51.100.207 counter name silent_syns drop
    ip daddr 198.51.100.0/24 counter name public_syns add @public_pairs { ip daddr . tcp dport }
    ip daddr 203.0.113.50 counter name own_subnet_syns
    ip daddr { 10.9.0.5, 192.168.77.5 } counter name private_syns
  }
}
NFT
# mDNS and the LAN datagram stay inside the node namespace's loopback: nothing else to drop.

# `ip netns exec` shows the files of /etc/netns/<name>/ in place of those of /etc inside the
# namespace: its own hosts, and a name server on its loopback, where nothing answers, so that a
# lookup of any other name (the node asks for its public address) fails at once instead of
# waiting out the resolver's time limits.
if [ ! -e /etc/hosts ]; then
  echo "FAIL: this machine has no /etc/hosts for the node namespace's own to be laid over (scripts/install-deps writes it)" >&2
  exit 1
fi
mkdir -p "/etc/netns/$node_ns"
netns_at_exit "rm -rf '/etc/netns/$node_ns'"
echo "nameserver 127.0.0.1" > "/etc/netns/$node_ns/resolv.conf"
{
  echo "127.0.0.1 localhost"
  for n in $(seq 0 19); do echo "198.51.100.$((n % 10 + 1)) public-$n.probe.test"; done
  for n in $(seq 0 7); do echo "198.51.100.$((200 + n)) silent-$n.probe.test"; done
  for n in $(seq 0 4); do echo "203.0.113.50 neighbour-$n.probe.test"; done
  for n in $(seq 0 4); do echo "10.9.0.5 private-$n.probe.test"; echo "192.168.77.5 home-$n.probe.test"; done
} > "/etc/netns/$node_ns/hosts"

python3 "$here/nostr_probes.py" --bin "$program" --namespace "$node_ns" --sink "$sink_ns" --work "$netns_work" \
  --tools "$here/../nostr_relay"
