#!/usr/bin/env bash
# The time from a relay circuit to the direct connection that hole punching makes, on the
# namespace network of the NAT test (the relay program on a public network, each node behind a
# masquerading router), as a ratio against a direct dial in the same run: the first node's dial
# of the relay through its router, from the dial to the connection. One row per pair: "tcp" may
# punch with TCP or QUIC, "quic" only with QUIC. Needs root, as the NAT test does.
#   relay_hole_punch.sh <program> <relay program>
set -euo pipefail
program="$1"
relay_program="$2"
here="$(cd "$(dirname "$0")" && pwd)"
timing="$(mktemp)"
trap 'rm -f "$timing"' EXIT
NAT_TIMING="$timing" "$here/../tests/nat/run_nat_traversal.sh" "$program" "$relay_program" \
  relay,bootstrap,reachability,reservation,circuit,direct >&2
while read -r pair seconds reference; do
  python3 - "$pair" "$seconds" "$reference" <<'PY'
import sys
pair, seconds, reference = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
# The log stamps milliseconds: a dial quicker than that counts as one.
reference = max(reference, 0.001)
print(f"{pair}: circuit to direct connection {seconds * 1000:.0f} ms, {seconds / reference:.1f} direct dials")
# Oriented as every row of the summary: above 1 would beat the reference.
print(f"summary\trelay_hole_punch\tcircuit to direct ({pair})\tdirect dial through the NAT\t"
      f"{reference / seconds:.3g}x\t{seconds * 1000:.0f} ms vs {reference * 1000:.0f} ms")
PY
done <"$timing"
