#!/usr/bin/python3
# What a screen reader hears from the running window, through AT-SPI:
# the main window is a frame; each key of a list moves the focus to
# exactly the cells it should, once each, in order. Usage:
#   a11y.py APP_NAME WINDOW_TITLE KEY=EXPECTED...
# where EXPECTED is ROLE:NAME of each object that gains the focus, joined
# by '|' (empty: none). Keys go to the focused window with xdotool.
# Exits 0 when all was heard as expected, 1 otherwise, telling what was.
import subprocess
import sys

import pyatspi
from gi.repository import GLib

app_name, title, *steps = sys.argv[1:]


def described(accessible):
    try:
        return f"{accessible.getRoleName()}:{accessible.name}"
    except Exception as error:  # an object gone by the time it is read
        return f"?:{error}"


def find_window():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == app_name:
            for i in range(app.childCount):
                window = app.getChildAtIndex(i)
                if window.name == title:
                    return window
    return None


window = find_window()
if window is None:
    print(f"no window {title!r} of {app_name!r} on the accessibility bus")
    sys.exit(1)
failures = []
if window.getRoleName() != "frame":
    failures.append(f"the main window is a {window.getRoleName()!r}, not a frame")

heard = []
def on_focus(event):
    if event.detail1 == 1:
        heard.append(described(event.source))
pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")

results = []
pending = list(steps)
def next_step():
    if results:
        key, expected = results[-1][0], results[-1][1]
        results[-1] = (key, expected, list(heard))
    if not pending:
        pyatspi.Registry.stop()
        return False
    key, _, expected = pending.pop(0).partition("=")
    heard.clear()
    results.append((key, expected.split("|") if expected else [], None))
    subprocess.run(["xdotool", "key", key], check=True)
    return True

GLib.timeout_add(800, next_step)
pyatspi.Registry.start()

for key, expected, got in results:
    if got != expected:
        failures.append(f"{key}: heard {got}, expected {expected}")
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
