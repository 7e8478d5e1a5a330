# The home network of the media swarm tests: one namespace per node, each joined by a veth pair
# to a bridge in a "hub" namespace, so that every node reaches every other over a link of its
# own that the test can slow down, lose packets on or cut. Sourced after netns_lib.sh.
#
#   media_lan a b c d e      # cvt-<pid>-a ... with eth0 10.78.0.1/24 ...; hub ports port-a ...
#   media_lan_nodes a b      # "a:cvt-<pid>-a:10.78.0.1 b:..." for the test's --node arguments

media_lan_names=()

media_lan() {
  local hub index=0 label
  netns_add hub
  hub="$(netns_name hub)"
  ip -n "$hub" link add br0 type bridge || fail "a bridge cannot be made"
  ip -n "$hub" link set br0 up
  for label in "$@"; do
    index=$((index + 1))
    netns_add "$label"
    netns_link hub "port-$label" "" "$label" eth0 "10.78.0.$index/24"
    ip -n "$hub" link set "port-$label" master br0
    media_lan_names+=("$label:$(netns_name "$label"):10.78.0.$index")
  done
}

media_lan_nodes() { echo "${media_lan_names[@]}"; }
