import subprocess

import desktop

MIDNIGHT_BACKGROUND = "#0A0F1F"


def pixel(x, y):
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"], capture_output=True,
                         text=True, check=True).stdout
    return out.split()[-2]  # "0,0: (r,g,b)  #RRGGBB  srgb(r,g,b)"


def background(app):
    """A pixel of the page behind the account list (the empty list shows only its text, centred)."""
    box = app.find("list", "Accounts").queryComponent().getExtents(0)
    return pixel(box.x + 4, box.y + 4)


def test_theme_picked_through_the_accessibility_action_is_stored_and_applied_after_a_restart(apps):
    app = apps.start()
    assert background(app) != MIDNIGHT_BACKGROUND
    app.press("push button", "Settings")
    swatch = app.find("push button", "Midnight theme")
    desktop.act(swatch, "Press")
    desktop.poll(lambda: desktop.states(swatch).contains(desktop.pyatspi.STATE_SELECTED), "the swatch selected")
    app.stop()

    app = apps.start()
    desktop.poll(lambda: background(app) == MIDNIGHT_BACKGROUND, "the Midnight background after a restart")
    app.press("push button", "Settings")
    swatch = app.find("push button", "Midnight theme")
    assert desktop.states(swatch).contains(desktop.pyatspi.STATE_SELECTED)
    assert not desktop.states(app.find("push button", "Auto theme")).contains(desktop.pyatspi.STATE_SELECTED)
