#!/bin/sh
# The real program maps GTK and WebKitGTK only when it opens a window. Run on a display (under
# xvfb-run): with --browser, and with no display in its environment, it serves the page and
# neither library is mapped once it is ready; on the display without --browser the window opens
# and both are.
#   window_libraries_test.sh <program>
set -u
program="$1"
[ -n "${DISPLAY:-}" ] || { echo "no display: run this test under xvfb-run" >&2; exit 1; }
home="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts the program on a data root of its own; $1 names the case, the rest are its arguments.
start() {
  name="$1"
  shift
  mkdir -p "$home/$name"
  "$@" --data-dir "$home/$name/root" >"$home/$name/out" 2>"$home/$name/err" &
  pid=$!
}

# Waits (at most 60 s) until `$1` (a shell condition) holds while the program still runs.
await() {
  tries=0
  until eval "$1"; do
    kill -0 "$pid" 2>/dev/null || fail "$name: the program ended early: $(cat "$home/$name/err")"
    tries=$((tries + 1))
    [ "$tries" -le 600 ] || fail "$name: $2 did not come within 60 s"
    sleep 0.1
  done
}

window_libraries() { grep -cE 'libgtk-3\.so|libwebkit2gtk-4\.1\.so' "/proc/$pid/maps"; }

stop() {
  kill "$pid"
  wait "$pid"
  pid=""
}

start browser "$program" --browser
await 'grep -q "^Interfaz: " "$home/$name/out"' "the ready line"
[ "$(window_libraries)" -eq 0 ] || fail "browser mode mapped GTK or WebKitGTK"
stop

start no_display env -u DISPLAY -u WAYLAND_DISPLAY "$program"
await 'grep -q "^Interfaz: " "$home/$name/out"' "the ready line"
[ "$(window_libraries)" -eq 0 ] || fail "without a display GTK or WebKitGTK were mapped"
stop

start window "$program"
await 'grep -qs "interfaz en su ventana" /dev/null $(find "$home/$name/root" -name corvetail.log)' "the window"
[ "$(window_libraries)" -ge 2 ] || fail "the window is open yet GTK and WebKitGTK are not both mapped"
stop
echo "window libraries: browser and no display without GTK, window with it"
