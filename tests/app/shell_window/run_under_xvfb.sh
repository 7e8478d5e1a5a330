#!/bin/sh
# Runs the window test on a virtual display. A missing xvfb-run is a failure with its reason,
# never a skipped test.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is missing: scripts/install-deps installs Debian's xvfb" >&2
  exit 1
fi
# The display is numbered after this process, which no other living process shares: tests that
# start displays side by side each get one of their own. xvfb-run's own choice (-a) takes the
# first number without a lock file, which two starting at once both take, and one fails.
exec xvfb-run -n "$$" -s "-screen 0 1280x800x24" "$@"
