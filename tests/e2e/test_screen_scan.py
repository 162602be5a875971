"""Adding an account from a QR code that another window shows on the same screen, as a website's setup page
does in the browser beside the app. The session is X11 with xdg-desktop-portal on the bus but no screenshot
backend for it (openbox is no desktop a portal backend serves), so the app reads the screen itself."""
import os
import subprocess

import pyatspi

import desktop


def show_picture(path, x, y, title):
    """Shows a picture in a window of its own at x, y (ImageMagick's viewer), until the test ends."""
    viewer = subprocess.Popen(["display", "-title", title, "-geometry", f"+{x}+{y}", path],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    desktop.poll(lambda: desktop.run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$",
                                     check=False).stdout.strip(), f"the window {title!r}")
    return viewer


def code(name, issuer, account, secret):
    return desktop.qr_picture(f"otpauth://totp/{issuer}:{account}?secret={secret}&issuer={issuer}",
                              os.path.join(os.environ["HOME"], name))


def test_the_setup_code_another_window_shows(apps):
    secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
    # The page with the code to the right; the app's window (420 pixels wide) comes up after it, to the left.
    viewer = show_picture(code("setup.png", "Screened", "pat@example.com", secret), 880, 160, "Setup page")
    try:
        app = apps.start()
        app.press("push button", "Add account")
        app.press("push button", "Scan QR code on screen")
        app.find("dialog", "Add this account?")
        assert desktop.text_of(app.find("text", "Account (e.g. your email)")) == "pat@example.com"
        desktop.confirm_account(app)
        assert desktop.card_code(app, "Screened") in desktop.totp_codes_now(secret)
    finally:
        viewer.kill()


def test_two_setup_codes_on_the_screen_are_offered_to_choose_from(apps):
    viewers = [show_picture(code("first.png", "First", "ann", "JBSWY3DPEHPK3PXP"), 880, 40, "First page"),
               show_picture(code("second.png", "Second", "bob", "GEZDGNBVGY3TQOJQ"), 880, 470, "Second page")]
    try:
        app = apps.start()
        app.press("push button", "Add account")
        app.press("push button", "Scan QR code on screen")
        choice = app.find("dialog", "Which QR code?")
        rows = [n for n in desktop.find_all(choice, "push button") if n.name != "Cancel"]
        # In reading order, each by its service and account.
        assert [(n.name, n.description) for n in rows] == [("First", "ann"), ("Second", "bob")]
        # From the keyboard: the focus starts on the first, Tab goes on to the second, Return takes it.
        desktop.poll(lambda: desktop.states(rows[0]).contains(pyatspi.STATE_FOCUSED), "the focus on the first code")
        desktop.keys("Tab")
        desktop.poll(lambda: desktop.states(rows[1]).contains(pyatspi.STATE_FOCUSED), "the focus on the second code")
        desktop.keys("Return")
        app.find("dialog", "Add this account?")
        assert desktop.text_of(app.find("text", "Service (e.g. GitHub)")) == "Second"
        desktop.confirm_account(app)
        assert desktop.card_code(app, "Second") in desktop.totp_codes_now("GEZDGNBVGY3TQOJQ")
    finally:
        for viewer in viewers:
            viewer.kill()
