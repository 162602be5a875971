"""The app lock on GNOME's Wayland desktop, where no window is ever reported minimised: hidden (Super+H)
for more than 30 seconds locks the app when it comes back; behind another window for as long does not.
Runs as the suite's throw-away user (as_user.sh), whose password PAM checks."""

import getpass
import os
import time

import pytest

import desktop
import wayland
from test_wayland import active, keyboard, others  # noqa: F401 (fixtures)

pytestmark = pytest.mark.skipif(not wayland.on_gnome_wayland(), reason="needs session.sh's GNOME Wayland desktop")


def answer_password(app, keyboard, password):
    field = app.find("password text", f"Password for {getpass.getuser()}", timeout=20)
    # The prompt is a window of its own: the keys reach it once the compositor has given it the focus.
    prompt = field.parent
    desktop.poll(lambda: desktop.states(prompt).contains(desktop.pyatspi.STATE_ACTIVE), "the prompt focused")
    field.queryComponent().grabFocus()
    field.queryEditableText().setTextContents(password)
    keyboard.keys("Return")


def focus_launcher(keyboard, launcher):
    """A click on the launcher, which fills the screen, in a corner the app's smaller window never covers."""
    def clicked():
        keyboard.click(5, 895)
        return desktop.poll(launcher.focused, "the launcher focused", 2) if not launcher.focused() else True
    desktop.poll(clicked, "the launcher in front", interval=0.5)


def come_back_through_a_launcher(app, keyboard, launcher):
    """The user starts the app again from a launcher that has the focus: the running window comes forward."""
    assert launcher.launch(keyboard, desktop.PROGRAM)
    desktop.poll(lambda: active(app), "the app's window back in front")


def test_hidden_for_more_than_30_seconds_locks_but_behind_another_window_does_not(apps, keyboard, others):
    password = os.environ["VELTRIN_E2E_PASSWORD"]
    launcher = others("Launcher")
    app = apps.start()
    desktop.poll(lambda: active(app), "the app's window focused")
    app.press("push button", "Settings")
    desktop.act(app.find("check box", "Lock the app"), "Toggle")
    answer_password(app, keyboard, password)
    desktop.poll(lambda: desktop.states(app.find("check box", "Lock the app")).contains(
        desktop.pyatspi.STATE_CHECKED), "the lock switched on")
    app.press("push button", "Back")
    app.find("list", "Accounts")

    # Behind another window for 35 s: not away, so no lock on return.
    desktop.poll(lambda: active(app), "the app's window focused")
    launcher.ask("maximize")
    desktop.poll(lambda: launcher.ask("maximized"), "the launcher filling the screen")
    focus_launcher(keyboard, launcher)
    time.sleep(35)
    come_back_through_a_launcher(app, keyboard, launcher)
    app.find("list", "Accounts")
    assert not app.find_all("label", "Veltrin Auth is locked")

    # Hidden (Super+H) for 35 s: away; the lock page and the password prompt on return.
    keyboard.keys("Super_L+h")
    desktop.poll(lambda: not active(app), "the app's window hidden")
    time.sleep(35)
    focus_launcher(keyboard, launcher)
    come_back_through_a_launcher(app, keyboard, launcher)
    app.find("label", "Veltrin Auth is locked")
    assert not app.find_all("list", "Accounts")
    answer_password(app, keyboard, password)
    app.find("list", "Accounts", timeout=20)
