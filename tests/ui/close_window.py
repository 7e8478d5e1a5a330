#!/usr/bin/python3
"""Asks a program's window to close as a window manager does: a WM_DELETE_WINDOW message sent to
the top-level window whose _NET_WM_PID is the program's. Waits up to the given seconds for the
window to be on the display; once the message is sent, prints the window's id and the moment it
was sent, in milliseconds of the Unix clock ("0x400007 1798928792123").

    close_window.py <pid> <seconds>

Exit status 1 with the reason when python3-xlib is missing, no display is set, or no window of
the program shows up in time.
"""
import sys
import time

try:
    from Xlib import X, display, error
    from Xlib.protocol import event
except ImportError:
    sys.exit("python3-xlib is missing: scripts/install-deps installs it")


def windows_of(screen, pid, pid_atom):
    found = []
    for window in screen.root.query_tree().children:
        try:
            owner = window.get_full_property(pid_atom, X.AnyPropertyType)
            mapped = window.get_attributes().map_state == X.IsViewable
        except error.XError:
            continue  # gone meanwhile
        if owner and pid in owner.value and mapped:
            found.append(window)
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: close_window.py <pid> <seconds>")
    pid, seconds = int(sys.argv[1]), float(sys.argv[2])
    try:
        screen_display = display.Display()
    except Exception as failure:  # no DISPLAY, or one that does not answer
        sys.exit(f"no display to find the window on: {failure}")
    pid_atom = screen_display.intern_atom("_NET_WM_PID")
    protocols = screen_display.intern_atom("WM_PROTOCOLS")
    delete = screen_display.intern_atom("WM_DELETE_WINDOW")
    deadline = time.monotonic() + seconds
    while not (found := windows_of(screen_display.screen(), pid, pid_atom)):
        if time.monotonic() > deadline:
            sys.exit(f"no window of process {pid} was on the display within {seconds} s")
        time.sleep(0.2)
    window = found[0]
    message = event.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(message, event_mask=X.NoEventMask)
    screen_display.flush()
    print(hex(window.id), int(time.time() * 1000))


if __name__ == "__main__":
    main()
