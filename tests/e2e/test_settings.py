import subprocess

import desktop

MIDNIGHT_BACKGROUND = "#0A0F1F"
DARK_BACKGROUND = "#0B0B0D"
LIGHT_BACKGROUND = "#F5F5F7"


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


def test_the_auto_theme_follows_the_desktops_dark_style_switch(apps):
    portal = desktop.DesktopPortal(scheme=1)
    try:
        app = apps.start()
        desktop.poll(lambda: background(app) == DARK_BACKGROUND, "the dark background the desktop asks for")
        portal.switch(2)
        desktop.poll(lambda: background(app) == LIGHT_BACKGROUND, "the light background after the switch")
        portal.switch(1)
        desktop.poll(lambda: background(app) == DARK_BACKGROUND, "dark again")
        # A theme of the user's own is not overruled by the desktop.
        app.press("push button", "Settings")
        desktop.act(app.find("push button", "Midnight theme"), "Press")
        portal.switch(2)
        app.press("push button", "Back")
        desktop.poll(lambda: background(app) == MIDNIGHT_BACKGROUND, "the Midnight background")
        app.press("push button", "Settings")
        app.press("push button", "Auto theme")
        app.press("push button", "Back")
        desktop.poll(lambda: background(app) == LIGHT_BACKGROUND, "the desktop's light style under Auto")
    finally:
        portal.close()
