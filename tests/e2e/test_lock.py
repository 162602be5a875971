import getpass
import os

import desktop


def password_prompt(app, password):
    field = app.find("password text", f"Password for {getpass.getuser()}", timeout=20)
    desktop.fill(field, password)
    desktop.keys("Return")


def test_lock_turned_on_with_the_users_password_then_a_restart_asks_for_it(apps):
    password = os.environ["VELTRIN_E2E_PASSWORD"]
    app = apps.start()
    # Run as a normal user, the app's memory is closed to that user's other processes: the kernel hands
    # the files that expose it to root once the process is not dumpable.
    assert os.getuid() != 0
    for exposed in ("mem", "environ"):
        assert os.stat(f"/proc/{app.pid}/{exposed}").st_uid == 0, exposed
    try:
        open(f"/proc/{app.pid}/environ", "rb").read()
        raise AssertionError("another process of the user read the app's environment")
    except PermissionError:
        pass
    app.press("push button", "Settings")
    # Worded for what the prompt asks for here, the account's password, not for a Mac's Touch ID.
    app.says("Ask for your account's password when the app opens")
    assert not any("Touch ID" in text for text in app.texts())
    switch = app.find("check box", "Lock the app")
    desktop.act(switch, "Toggle")
    password_prompt(app, password)
    desktop.poll(lambda: desktop.states(switch).contains(desktop.pyatspi.STATE_CHECKED), "the lock switched on")
    app.stop()

    app = apps.start()
    app.find("label", "Veltrin Auth is locked")
    assert not app.find_all("list", "Accounts")
    # The lock page's Unlock while the prompt shown at start is open brings that prompt forward: one
    # prompt on screen, never a second one left asking after the app is unlocked.
    field = app.find("password text", f"Password for {getpass.getuser()}", timeout=20)
    desktop.act(desktop.find(app.window, "push button", "Unlock"))  # the lock page's
    desktop.poll(lambda: len(app.find_all("password text", f"Password for {getpass.getuser()}")) == 1,
                 "one password prompt", 3)
    assert len(app.find_all("password text", f"Password for {getpass.getuser()}")) == 1
    password_prompt(app, password + "x")
    app.says("That password is not right. Try again.", timeout=20)
    assert not app.find_all("list", "Accounts")
    password_prompt(app, password)
    app.find("list", "Accounts", timeout=20)
    app.says("No accounts yet.")
