"""The app as a native client of GNOME's Wayland compositor (mutter, headless; session.sh starts it for
this module): the clipboard, the lock after the window was away, and a second start that brings the
running window forward, where Wayland differs from X11. The keyboard is mutter's own remote-desktop
keyboard, and "another app" is a real GTK window (wayland.OtherApp)."""

import json
import os
import time

import pytest

import desktop
import wayland

ACME = ("otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")

pytestmark = pytest.mark.skipif(not wayland.on_gnome_wayland(), reason="needs session.sh's GNOME Wayland desktop")


@pytest.fixture
def keyboard():
    board = wayland.RemoteInput()
    yield board
    board.close()


@pytest.fixture
def others():
    started = []

    def start(*args):
        other = wayland.OtherApp(*args)
        started.append(other)
        return other

    yield start
    for other in started:
        other.close()


def add_by_typed_link(app, link, title):
    """Adds an account from a setup link written into the paste sheet's field through the accessibility
    tree (the clipboard of a headless compositor is no place to carry it)."""
    app.press("push button", "Add account")
    app.press("push button", "Paste setup link")
    field = app.find("text", "Setup link")
    field.queryEditableText().setTextContents(link)
    desktop.poll(lambda: desktop.text_of(field) == link, "the link in the field", 5)
    app.press("push button", "Next")
    desktop.confirm_account(app)
    desktop.wait_for_account(app, title)


def active(app):
    return desktop.states(app.window).contains(desktop.pyatspi.STATE_ACTIVE)


def test_a_copied_code_is_gone_30_seconds_later_while_another_app_has_the_focus(apps, keyboard, others):
    app = apps.start()
    add_by_typed_link(app, *ACME)
    desktop.poll(lambda: active(app), "the app's window focused")
    app.find("list", "Accounts").queryComponent().grabFocus()
    pressed_at = time.monotonic()
    keyboard.keys("Return")
    app.says("Copied ACME")

    # The user goes on to paste it elsewhere: another app has the focus from here on.
    other = others()
    text, types = wayland.paste()
    assert text in desktop.totp_codes_now("JBSWY3DPEHPK3PXP"), (text, types)
    assert "x-kde-passwordManagerHint" in types, types
    time.sleep(max(0.0, pressed_at + 28 - time.monotonic()))
    assert wayland.paste()[0] == text, "cleared too early"
    desktop.poll(lambda: not wayland.paste()[0], "the code gone from the clipboard", 12)
    assert not active(app)
    assert 29 <= time.monotonic() - pressed_at <= 40

    # Back in the app, the first key the user presses replaces the silent clipboard with an empty one, so
    # quitting no longer hands the code to GNOME's own clipboard keeper.
    assert other.launch(keyboard, desktop.PROGRAM)
    desktop.poll(lambda: active(app), "the app's window focused again")
    keyboard.keys("Shift_L")
    # Replaced: the empty text the app put there carries no secret's hint.
    desktop.poll(lambda: "x-kde-passwordManagerHint" not in wayland.paste()[1], "the clipboard replaced")
    app.stop()
    assert not wayland.paste()[0]


def test_a_second_start_brings_the_running_window_forward_with_the_launchers_token(apps, keyboard, others):
    first = apps.start()
    first.find("list", "Accounts")
    desktop.poll(lambda: active(first), "the app's window focused")
    launcher = others("Launcher")
    desktop.poll(lambda: not active(first), "the launcher in front")
    token = launcher.launch(keyboard, desktop.PROGRAM)
    assert token
    desktop.poll(lambda: active(first), "the running window activated")
    assert not launcher.focused()
    assert first.proc.poll() is None


def test_the_window_keeps_its_size_but_never_a_made_up_place_and_fits_the_screen(apps):
    kept = desktop.data_dir() + ".window"
    os.makedirs(os.path.dirname(kept), exist_ok=True)
    # A place an X11 run saved, with a size from a larger screen (or a tiling desktop's tile).
    with open(kept, "w") as f:
        json.dump({"width": 1900, "height": 1400, "maximized": False, "x": 150, "y": 90}, f)
    app = apps.start()
    app.find("list", "Accounts")
    frame = app.window.queryComponent()
    desktop.poll(lambda: frame.getSize()[1] <= 900 and frame.getSize()[0] <= 1280, "the window within the screen")
    place = desktop.poll(lambda: (lambda p: p["height"] <= 900 and p)(json.load(open(kept))), "the fitted size kept")
    assert (place["x"], place["y"]) == (150, 90), place
    assert place["width"] <= 1280 and place["height"] <= 900, place
