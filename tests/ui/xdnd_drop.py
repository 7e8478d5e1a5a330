#!/usr/bin/python3
"""Drops files on a program's window as a file manager does, over the X drag-and-drop protocol
(XDND, freedesktop.org): it offers the files as "text/uri-list" from a window of its own, moves
the drag to a point of the program's top-level window (the one whose _NET_WM_PID is the
program's), drops once the window accepts, hands the list over when the window asks for it, and
waits for the window to say it finished.

    xdnd_drop.py <pid> <x> <y> <path>...

<x> <y> are in the window's own pixels. Prints "dropped" once the window finished. Exit status 1
with the reason when python3-xlib is missing, no display is set, no window of the program shows,
the window never accepts the drag, never asks for the files or never finishes, each within 20 s.
"""
import sys
import time
from urllib.parse import quote

try:
    from Xlib import X, Xatom, display, error
    from Xlib.protocol import event
except ImportError:
    sys.exit("python3-xlib is missing: scripts/install-deps installs it")

WAIT_S = 20
XDND_VERSION = 5


def program_window(screen, pid, atom):
    """The program's mapped top-level window that takes drops, or None."""
    for window in screen.root.query_tree().children:
        try:
            owner = window.get_full_property(atom("_NET_WM_PID"), X.AnyPropertyType)
            aware = window.get_full_property(atom("XdndAware"), X.AnyPropertyType)
            mapped = window.get_attributes().map_state == X.IsViewable
        except error.XError:
            continue  # gone meanwhile
        if owner and pid in owner.value and mapped and aware:
            return window, min(XDND_VERSION, aware.value[0])
    return None


def server_time(link, window):
    """A timestamp of the server's own clock: the time of a property change made now."""
    window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"xdnd-drop")
    link.flush()
    while True:
        happened = link.next_event()
        if happened.type == X.PropertyNotify and happened.window == window:
            return happened.time


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: xdnd_drop.py <pid> <x> <y> <path>...")
    pid, x, y, paths = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    try:
        link = display.Display()
    except Exception as failure:  # no display, or one that refuses us
        sys.exit(f"no display to drop on: {failure}")
    atom = lambda name: link.intern_atom(name)
    screen = link.screen()
    deadline = time.monotonic() + WAIT_S
    found = None
    while found is None and time.monotonic() < deadline:
        found = program_window(screen, pid, atom)
        if found is None:
            time.sleep(0.2)
    if found is None:
        sys.exit(f"no window of process {pid} that takes drops within {WAIT_S} s")
    target, version = found
    uris = "".join(f"file://{quote(path)}\r\n" for path in paths).encode()
    uri_list, targets = atom("text/uri-list"), atom("TARGETS")

    source = screen.root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    now = server_time(link, source)
    source.set_selection_owner(atom("XdndSelection"), now)
    point = screen.root.translate_coords(target, x, y)

    def tell(kind, data):
        target.send_event(event.ClientMessage(window=target, client_type=atom(kind), data=(32, data)), event_mask=0)
        link.flush()

    def move():
        tell("XdndPosition", [source.id, 0, (point.x << 16) | point.y, now, atom("XdndActionCopy")])

    tell("XdndEnter", [source.id, version << 24, uri_list, 0, 0])
    move()
    # One position at a time: the next only once the window answered the last, a refusal asked
    # again a moment later (the page under the point may not be ready for the drag yet).
    answered_last, again_at = False, 0.0
    dropped = asked = False
    while time.monotonic() < deadline:
        if link.pending_events() == 0:
            time.sleep(0.05)
            if answered_last and not dropped and time.monotonic() >= again_at:
                answered_last = False
                move()
            continue
        happened = link.next_event()
        if happened.type == X.SelectionRequest:
            kind = happened.target
            if kind in (uri_list, targets):
                if kind == uri_list:
                    happened.requestor.change_property(happened.property, uri_list, 8, uris)
                    asked = True
                else:
                    happened.requestor.change_property(happened.property, Xatom.ATOM, 32, [targets, uri_list])
                answered = happened.property
            else:
                answered = X.NONE
            happened.requestor.send_event(
                event.SelectionNotify(time=happened.time, requestor=happened.requestor, selection=happened.selection,
                                      target=kind, property=answered),
                event_mask=0)
            link.flush()
        elif happened.type == X.ClientMessage and happened.client_type == atom("XdndStatus"):
            answered_last, again_at = True, time.monotonic() + 0.25
            if not dropped and happened.data[1][1] & 1:
                tell("XdndDrop", [source.id, 0, now, 0, 0])
                dropped = True
        elif happened.type == X.ClientMessage and happened.client_type == atom("XdndFinished"):
            print("dropped")
            return
    if not dropped:
        tell("XdndLeave", [source.id, 0, 0, 0, 0])
        sys.exit(f"the window never accepted the drag within {WAIT_S} s")
    sys.exit(f"the window {'never finished the drop' if asked else 'never asked for the files'} within {WAIT_S} s")


if __name__ == "__main__":
    main()
