#!/usr/bin/python3
"""Reads a button's state as a screen reader does, over the accessibility bus.

    accessible.py PID NAME

prints "enabled" or "disabled" for the button named NAME in the windows of
process PID, and exits with 1 when it has no such button (yet). The program
must run on a session bus with the accessibility bus (play.sh's
with_accessibility), where Qt offers its widgets.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def buttons(node, name):
    if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
        yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from buttons(child, name)


def main():
    pid, name = int(sys.argv[1]), sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for button in buttons(app, name):
            states = button.get_state_set()
            usable = states.contains(Atspi.StateType.ENABLED) and states.contains(Atspi.StateType.SENSITIVE)
            print("enabled" if usable else "disabled")
            return 0
    return 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GLib.Error:
        # The tree changed while it was read (a window went): nothing to say this time.
        sys.exit(1)
