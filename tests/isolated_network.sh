#!/bin/sh
# Runs a command in a network namespace of its own, which goes away with it: the programs it
# starts listen on every interface and look for peers by multicast, and must reach nothing
# beyond what is made here. Without root, a user namespace mapping the caller to root is used.
#   isolated_network.sh [--lan] <command> [arguments...]
# Only loopback by default; --lan adds a home network of one machine (a veth pair, 10.77.0.1/24
# on lan0), where nodes on this machine find each other by multicast as on a real LAN.
setup='ip link set lo up'
if [ "$1" = --lan ]; then
  shift
  setup="$setup && ip link add lan0 type veth peer name lan1 && ip addr add 10.77.0.1/24 dev lan0"
  setup="$setup && ip link set lan1 up && ip link set lan0 up"
fi
flags=--net
[ "$(id -u)" -eq 0 ] || flags="--net --map-root-user"
# shellcheck disable=SC2086 # the flags are meant to split
exec unshare $flags sh -c "$setup || { echo 'isolated_network: the network could not be made' >&2; exit 1; }; exec \"\$@\"" isolated_network "$@"
