"""What a test needs on GNOME's Wayland desktop (session.sh with VELTRIN_E2E_DESKTOP=gnome-wayland), where
XTEST, xdotool and xclip have nothing to talk to: a keyboard through mutter's own remote-desktop interface,
and another application that holds the focus, reads the clipboard and launches programs as a desktop's
launcher does.

Where each fact comes from: mutter 43's data/dbus-interfaces/org.gnome.Mutter.RemoteDesktop.xml
(CreateSession -> o, Session.Start, Session.NotifyKeyboardKeysym(u keysym, b pressed)); a session lives
as long as the D-Bus connection that made it, and while it lives the headless seat has a keyboard."""

import json
import os
import subprocess
import sys

from gi.repository import Gio, GLib

import desktop

KEYSYMS = {"Return": 0xFF0D, "Tab": 0xFF09, "Escape": 0xFF1B, "Super_L": 0xFFEB, "Control_L": 0xFFE3,
           "Shift_L": 0xFFE1, "Alt_L": 0xFFE9, "Down": 0xFF54, "Up": 0xFF52, "space": 0x20}


def on_gnome_wayland():
    return os.environ.get("VELTRIN_E2E_DESKTOP") == "gnome-wayland"


class RemoteInput:
    """A keyboard on mutter's seat, pressed through org.gnome.Mutter.RemoteDesktop."""

    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        path = desktop.poll(self._create, "mutter's remote desktop", 20)
        self.session = path
        self._call(path, "org.gnome.Mutter.RemoteDesktop.Session", "Start", None)
        # mutter adds the virtual keyboard and pointer to its seat at their first use.
        self.keys("Shift_L")
        self._call(path, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionRelative",
                   GLib.Variant("(dd)", (0.0, 0.0)))

    def _call(self, path, interface, method, args):
        return self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args, None,
                                  Gio.DBusCallFlags.NONE, 10000, None)

    def _create(self):
        reply = self._call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                           None)
        return reply.unpack()[0]

    def _key(self, keysym, pressed):
        self._call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                   GLib.Variant("(ub)", (keysym, pressed)))

    def keys(self, *chords):
        """Presses each chord in turn: "Return", "Super_L+h"."""
        for chord in chords:
            syms = [KEYSYMS.get(name, ord(name) if len(name) == 1 else None) for name in chord.split("+")]
            assert None not in syms, chord
            for sym in syms:
                self._key(sym, True)
            for sym in reversed(syms):
                self._key(sym, False)

    def click(self, x, y):
        """A left click at (x, y) of the screen: the pointer is moved into the top-left corner first, as
        there is no absolute motion without a screen cast."""
        session = "org.gnome.Mutter.RemoteDesktop.Session"
        self._call(self.session, session, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (-10000.0, -10000.0)))
        self._call(self.session, session, "NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x), float(y))))
        for pressed in (True, False):
            self._call(self.session, session, "NotifyPointerButton", GLib.Variant("(ib)", (0x110, pressed)))

    def close(self):
        try:
            self._call(self.session, "org.gnome.Mutter.RemoteDesktop.Session", "Stop", None)
        except GLib.Error:
            pass


def paste():
    """(text, offered types) of the clipboard as a new reader sees it: wl-paste, which takes the focus for a
    moment to be given the clipboard, as mutter gives it only to the focused client. A reader that stays
    focused may keep what it read of the same clipboard (GTK 3 does)."""
    types = desktop.run("wl-paste", "--list-types", check=False)
    if types.returncode != 0:
        return "", []
    text = desktop.run("wl-paste", "--no-newline", "--type", "text/plain;charset=utf-8", check=False)
    return text.stdout if text.returncode == 0 else "", types.stdout.split()


class OtherApp:
    """Another application's window (other_app.py, GTK 3 on Wayland), in front and focused once started."""

    def __init__(self, title="Other app"):
        self.proc = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "other_app.py"), title],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self._answer() == "ready"

    def _answer(self):
        line = self.proc.stdout.readline()
        assert line, "the other app ended"
        return line.strip()

    def ask(self, command, *args):
        self.proc.stdin.write(json.dumps([command, *args]) + "\n")
        self.proc.stdin.flush()
        return json.loads(self._answer())

    def focused(self):
        return self.ask("focused")

    def clipboard(self):
        """(text or None, offered types) as this app sees the clipboard while it has the focus."""
        text, types = self.ask("clipboard")
        return text, types

    def press(self, keyboard, key="space"):
        """The user's key press in this window, once it has arrived."""
        before = self.ask("presses")
        keyboard.keys(key)
        desktop.poll(lambda: self.ask("presses") > before, f"{key} pressed in the other app")

    def launch(self, keyboard, *command):
        """Starts a program as a desktop's launcher does after the user's key press in it: with an activation
        token made from this window's focus and that press (XDG_ACTIVATION_TOKEN); returns the token."""
        desktop.poll(self.focused, "the other app focused")
        self.press(keyboard)
        return self.ask("launch", list(command))

    def present(self):
        return self.ask("present")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
