"""Another application on the desktop, for tests on Wayland: a GTK 3 window that takes the focus, and
answers commands on stdin (one JSON list a line) with one JSON value a line on stdout:
  ["focused"]            -> whether its window has the keyboard focus
  ["clipboard"]          -> [text or null, [offered types]] as GTK reads the clipboard
  ["launch", [argv...]]  -> starts a program as GNOME's launchers do, through GIO with GDK's launch
                            context, which hands it an XDG_ACTIVATION_TOKEN; answers the token
  ["present"]            -> asks for the focus again
  ["maximize"]           -> asks to fill the screen
  ["maximized"]          -> whether it does
  ["presses"]            -> how many key presses it has had
Prints "ready" once its window has the focus."""

import json
import os
import sys
import threading

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "Other app")
window.set_default_size(500, 300)
entry = Gtk.Entry()
window.add(entry)
ready = False
presses = 0


def reply(value):
    sys.stdout.write(json.dumps(value) + "\n")
    sys.stdout.flush()


def on_focus(*_):
    global ready
    if not ready:
        ready = True
        print("ready", flush=True)


def on_key(*_):
    global presses
    presses += 1
    return False


def clipboard():
    board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    found, atoms = board.wait_for_targets()
    types = [atom.name() for atom in atoms] if found and atoms else []
    return [board.wait_for_text() if types else None, types]


def launch(argv):
    context = Gdk.Display.get_default().get_app_launch_context()
    token = {}
    # The token GDK asks mutter for is the one GIO puts in the program's environment.
    context.connect("launched", lambda _c, _info, data: token.update(data.unpack()))
    info = Gio.AppInfo.create_from_commandline(" ".join(GLib.shell_quote(a) for a in argv), "program",
                                               Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
    info.launch([], context)
    return token.get("startup-notification-id")


def run(command, *args):
    if command == "focused":
        return window.is_active()
    if command == "clipboard":
        return clipboard()
    if command == "launch":
        return launch(args[0])
    if command == "present":
        window.present()
        return True
    if command == "maximize":
        window.maximize()
        return True
    if command == "maximized":
        return window.is_maximized()
    if command == "presses":
        return presses
    return None


def read_commands():
    for line in sys.stdin:
        words = json.loads(line)
        GLib.idle_add(lambda w=words: (reply(run(*w)), False)[1])
    GLib.idle_add(Gtk.main_quit)


window.connect("focus-in-event", on_focus)
window.connect("key-press-event", on_key)
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.present()
threading.Thread(target=read_commands, daemon=True).start()
Gtk.main()
