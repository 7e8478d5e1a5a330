# What the tests that build their own networks from Linux network namespaces share. A script
# sources this file, says what it needs, and makes its namespaces through it: every namespace,
# every process still running in one and the scratch folder go away when the script exits,
# also when a step fails. Nothing is connected to the host's own network.
#
#   . "$(dirname "$0")/../netns/netns_lib.sh"
#   netns_begin "nat traversal test" nft          # root, iproute2 and the named tools, or fail
#   netns_add router node                          # cvt-<pid>-router, cvt-<pid>-node, lo up
#   netns_link router lan0 10.1.0.1/24 node eth0 10.1.0.2/24
#   netns_at_exit 'kill "$gateway_pid"'            # more to undo, run before the namespaces go
#   ip netns exec "$(netns_name node)" ...
#   "$netns_work"/...                              # a scratch folder of the test's own

netns_test=""
netns_work=""
netns_made=()
netns_undo=()
netns_links=0

fail() { echo "$netns_test cannot run: $*" >&2; exit 1; }

netns_cleanup() {
  local step ns pid
  for step in "${netns_undo[@]}"; do eval "$step" || true; done
  for ns in "${netns_made[@]}"; do
    # Processes the test started in its namespaces, each by its id, before the namespace goes.
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  done
  for ns in "${netns_made[@]}"; do
    for _ in 1 2 3 4 5 6 7 8 9 10; do [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break; sleep 0.2; done
    for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
    ip netns del "$ns" 2>/dev/null || true
  done
  [ -n "$netns_work" ] && rm -rf "$netns_work"
}

# Checks that the test can run at all and arms the clean-up. Fails, saying why, when it cannot.
netns_begin() {
  netns_test="$1"
  shift
  [ "$(id -u)" -eq 0 ] || fail "it needs root to make network namespaces"
  command -v ip >/dev/null || fail "ip (iproute2) is missing: run scripts/install-deps"
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "$tool" ] || fail "$tool is missing: run scripts/install-deps"
  done
  netns_work="$(mktemp -d)"
  trap netns_cleanup EXIT
  trap 'exit 130' INT TERM
}

netns_name() { echo "cvt-$$-$1"; }

# Makes each named namespace with its loopback up.
netns_add() {
  local short ns
  for short in "$@"; do
    ns="$(netns_name "$short")"
    ip netns add "$ns" || fail "ip netns add refused (no CAP_SYS_ADMIN?)"
    netns_made+=("$ns")
    ip -n "$ns" link set lo up
  done
}

netns_at_exit() { netns_undo+=("$1"); }

# A veth pair from namespace $1 (interface $2, address $3) to namespace $4 (interface $5,
# address $6), both ends up. An empty address leaves that end without one.
netns_link() {
  local a b tmp_a tmp_b
  a="$(netns_name "$1")"
  b="$(netns_name "$4")"
  # Made under names unique on the host, then renamed inside the namespaces.
  netns_links=$((netns_links + 1))
  tmp_a="cva$$x$netns_links"
  tmp_b="cvb$$x$netns_links"
  ip link add "$tmp_a" netns "$a" type veth peer name "$tmp_b" netns "$b" || fail "veth interfaces cannot be made"
  ip -n "$a" link set "$tmp_a" name "$2"
  ip -n "$b" link set "$tmp_b" name "$5"
  [ -n "$3" ] && ip -n "$a" addr add "$3" dev "$2"
  [ -n "$6" ] && ip -n "$b" addr add "$6" dev "$5"
  ip -n "$a" link set "$2" up
  ip -n "$b" link set "$5" up
}
