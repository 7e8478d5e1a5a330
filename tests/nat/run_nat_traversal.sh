#!/usr/bin/env bash
# Real nodes behind simulated NATs, on a network of Linux namespaces that this script makes and
# removes: a public network (a bridge in "wan") with the relay node on it, and private networks,
# each a node behind a router of its own that masquerades it (nftables) and lets in only what
# answers the node's own traffic, as a home router does. Nothing is connected to the host's
# network, so no packet leaves the namespaces; every namespace goes away at the end, also when
# a step fails. nat_traversal.py runs the nodes and the checks: the relay program on the public
# network, the node program in every private one.
#
#   public 20.77.0.0/24:  relay .10   router p1a .1   router p1b .2   router p2a .3   router p2b .4
#   private:              p1a 10.1.0.2, p1b 10.2.0.2, p2a 10.3.0.2, p2b 10.4.0.2 (each router .1)
# Pair "tcp" (p1a, p1b) may punch with TCP or QUIC; the routers of pair "quic" (p2a, p2b) let TCP
# reach only the relay, so that pair's direct connection can only be QUIC.
#
#   run_nat_traversal.sh <program> <relay program> [stages]    stages: comma-separated, default all
#   NAT_TIMING=<file>  keeps, per pair, the seconds from circuit to direct connection and those of
#                      the first node's direct dial of the relay
set -euo pipefail
program="$1"
relay_program="$2"
stages="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"

. "$here/../netns/netns_lib.sh"
netns_begin "NAT traversal test" nft python3
[ -x "$program" ] || fail "no program at $program: build it first"
[ -x "$relay_program" ] || fail "no relay program at $relay_program: build it first"

relay_ip=20.77.0.10
netns_add wan relay
wan="$(netns_name wan)"
ip -n "$wan" link add br0 type bridge || fail "a bridge cannot be made in a namespace"
ip -n "$wan" link set br0 up

# Hangs namespace $1 on the public bridge as interface $2 with address $3.
on_public_network() {
  netns_link wan "p-$1" "" "$1" "$2" "$3/24"
  ip -n "$wan" link set "p-$1" master br0
}

on_public_network relay eth0 "$relay_ip"

# A private network: node $1 with address $3.2 behind router "r$1", whose public address is $2.
# With $4 = tcp-to-relay-only, the router forwards TCP only towards the relay.
private_network() {
  local node="$1" public_ip="$2" lan="$3" rule="" router="r$1"
  netns_add "$router" "$node"
  on_public_network "$router" wan0 "$public_ip"
  netns_link "$router" lan0 "$lan.1/24" "$node" eth0 "$lan.2/24"
  ip -n "$(netns_name "$node")" route add default via "$lan.1"
  ip netns exec "$(netns_name "$router")" sysctl -qw net.ipv4.ip_forward=1
  [ "${4:-}" = tcp-to-relay-only ] && rule="iifname \"lan0\" meta l4proto tcp ip daddr != $relay_ip drop"
  cat >"$netns_work/$router.nft" <<NFT
table ip corvetail_nat {
  chain forward {
    type filter hook forward priority 0; policy drop;
    $rule
    iifname "lan0" oifname "wan0" accept
    iifname "wan0" ct state established,related accept
  }
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "wan0" ct state established,related accept
    iifname "wan0" drop
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    oifname "wan0" masquerade
  }
}
NFT
  ip netns exec "$(netns_name "$router")" nft -f "$netns_work/$router.nft" || fail "nftables refused the router's rules"
  # A few milliseconds each way, as between homes: hole punching times its dial by the round trip.
  ip netns exec "$(netns_name "$router")" tc qdisc add dev wan0 root netem delay 10ms 2>/dev/null ||
    [ "$1" != p1a ] || echo "note: no netem in this kernel, the routers add no delay" >&2
}

private_network p1a 20.77.0.1 10.1.0
private_network p1b 20.77.0.2 10.2.0
private_network p2a 20.77.0.3 10.3.0 tcp-to-relay-only
private_network p2b 20.77.0.4 10.4.0 tcp-to-relay-only

python3 "$here/nat_traversal.py" --bin "$program" --relay-bin "$relay_program" --work "$netns_work" --relay "$(netns_name relay):$relay_ip" \
  --pair "tcp:$(netns_name p1a):$(netns_name p1b)" --pair "quic:$(netns_name p2a):$(netns_name p2b):quic" \
  ${stages:+--stages "$stages"} ${NAT_TIMING:+--timing "$NAT_TIMING"}
