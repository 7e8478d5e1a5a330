#!/bin/sh
# Runs the window test on a virtual display. A missing xvfb-run is a failure with its reason,
# never a skipped test.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is missing: scripts/install-deps installs Debian's xvfb" >&2
  exit 1
fi
exec xvfb-run -a -s "-screen 0 1280x800x24" "$@"
