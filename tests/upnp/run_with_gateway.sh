#!/usr/bin/env bash
# Runs the port-mapping tests against a real UPnP gateway (miniupnpd) in network namespaces of
# their own: "gw" routes between a LAN veth and a WAN interface, "node" holds the node on
# the other end of the veth, "bare" sits on a LAN where nothing answers ("quiet" holds its
# other end). Nothing touches the host's network, and every namespace goes away at the end,
# also when a step fails.
#   run_with_gateway.sh <test binary>
set -euo pipefail
binary="$1"

. "$(dirname "$0")/../netns/netns_lib.sh"
netns_begin "upnp gateway test" /usr/sbin/miniupnpd nft
gw="$(netns_name gw)"
node="$(netns_name node)"
bare="$(netns_name bare)"
work="$netns_work"
gateway_pid=""
netns_at_exit '[ -n "$gateway_pid" ] && { kill "$gateway_pid" 2>/dev/null; wait "$gateway_pid" 2>/dev/null; }'

netns_add gw node bare quiet
netns_link gw lan0 10.77.0.1/24 node eth0 10.77.0.2/24
netns_link quiet lan0 10.78.0.1/24 bare eth0 10.78.0.2/24
# The WAN side is a veth pair with both ends in the gateway's namespace: an interface with a
# public-looking address that leads nowhere.
netns_link gw wan0 20.20.20.1/24 gw wan1 ""
ip -n "$node" route add default via 10.77.0.1
ip -n "$bare" route add default via 10.78.0.1

# The chains miniupnpd writes its forwarding rules into, named again in its configuration.
cat >"$work/gateway.nft" <<NFT
table inet corvetail_upnp {
  chain forward { type filter hook forward priority 0; policy drop; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
ip netns exec "$gw" nft -f "$work/gateway.nft" || fail "nftables refused miniupnpd's chains"
cat >"$work/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=lan0
port=0
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
lease_file=$work/leases
upnp_table_name=corvetail_upnp
upnp_nat_table_name=corvetail_upnp
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
uuid=3e4bd2c1-0e31-4a2e-9b1c-5f8a6c1d2e3f
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
# Its pid file too is the run's own: at the default path a second run on the machine would find
# the first's and take it for a gateway already running.
ip netns exec "$gw" /usr/sbin/miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pid" >"$work/gateway.log" 2>&1 &
gateway_pid=$!
# Ready when its SSDP socket is bound; no clock is involved, only the gateway's own state.
for _ in $(seq 1 100); do
  ip netns exec "$gw" ss -uln 2>/dev/null | grep -q ':1900 ' && break
  kill -0 "$gateway_pid" 2>/dev/null || { cat "$work/gateway.log" >&2; fail "miniupnpd stopped at start"; }
  sleep 0.1
done
ip netns exec "$gw" ss -uln | grep -q ':1900 ' || { cat "$work/gateway.log" >&2; fail "miniupnpd never listened"; }

status=0
CORVETAIL_UPNP_LEASES="$work/leases" CORVETAIL_UPNP_EXTERNAL_IP=20.20.20.1 \
  ip netns exec "$node" "$binary" --gtest_filter='UpnpPortMappingWithGateway.*' || status=$?
ip netns exec "$bare" "$binary" --gtest_filter='UpnpPortMappingWithoutGateway.*' || status=$?
[ "$status" -eq 0 ] || { echo "--- gateway log" >&2; cat "$work/gateway.log" >&2; }
exit "$status"
