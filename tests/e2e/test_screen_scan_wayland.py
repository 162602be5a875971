"""Adding an account from a QR code on a Wayland desktop, where no program may read the screen itself: the
app asks the desktop's Screenshot portal. A real one: sway on a headless output, xdg-desktop-portal with its
wlroots backend (which runs grim and answers with the file it wrote), and PipeWire, without which that
backend does not start. Sway refuses to run as root, so this module runs as a throw-away user (as_user.sh)."""
import os
import shutil
import subprocess

import pytest

import desktop

SECRET = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
# Where xdg-desktop-portal-wlr 0.7 has grim write every screenshot.
PORTAL_FILE = "/tmp/out.png"


def start_sway(wallpaper):
    """Sway on one headless output of 1280 x 800 with the picture as its background, every window floating
    at the top left; returns the process and its Wayland display."""
    home = os.environ["HOME"]
    config = os.path.join(home, "sway.conf")
    with open(config, "w") as f:
        f.write("output HEADLESS-1 resolution 1280x800\n"
                f"output * bg {wallpaper} fill\n"
                "xwayland disable\n"
                "for_window [app_id=\".*\"] floating enable, move position 0 0\n")
    runtime = os.environ["XDG_RUNTIME_DIR"]
    before = set(os.listdir(runtime))
    log = open(os.path.join(home, "sway.log"), "ab")
    sway = subprocess.Popen(["sway", "-c", config], stdout=log, stderr=subprocess.STDOUT,
                            env=desktop.environment({"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                                                     "WLR_RENDERER": "pixman", "XDG_CURRENT_DESKTOP": "sway",
                                                     "DISPLAY": None}))
    display = desktop.poll(lambda: next((n for n in set(os.listdir(runtime)) - before
                                         if n.startswith("wayland-") and not n.endswith(".lock")), None),
                           "sway's Wayland socket", 20)
    return sway, display


@pytest.fixture
def wayland():
    """Sway with PipeWire and the portal's environment, ready for the app; ended after the test (after a
    failure's screenshot and tree are kept)."""
    missing = [tool for tool in ("sway", "grim", "swaybg", "pipewire", "/usr/libexec/xdg-desktop-portal",
                                 "/usr/libexec/xdg-desktop-portal-wlr") if not shutil.which(tool)]
    if missing:
        pytest.skip(f"not installed: {', '.join(missing)}")
    if os.path.exists(PORTAL_FILE):
        os.remove(PORTAL_FILE)  # an earlier run's, this user's (grim could not write over another's)
    home = os.environ["HOME"]
    code = desktop.qr_picture(f"otpauth://totp/Wayland:wes@example.com?secret={SECRET}&issuer=Wayland",
                              os.path.join(home, "code.png"))
    # The page with the code, right of where the app's window floats.
    wallpaper = os.path.join(home, "page.png")
    desktop.run("convert", "-size", "1280x800", "xc:#eceff4", code, "-geometry", "+860+220", "-composite",
                wallpaper)
    sway, display = start_sway(wallpaper)
    # The bus starts the portal on its first call with this environment, in which the wlroots backend is
    # the one for sway. Set before PipeWire starts: its session manager is such a first caller.
    desktop.run("dbus-update-activation-environment", f"WAYLAND_DISPLAY={display}", "XDG_CURRENT_DESKTOP=sway")
    daemons = desktop.start_pipewire()
    yield display, sway
    # Ended here: they are not children of the session, which ends only its own.
    for process in [sway, *reversed(daemons)]:
        process.terminate()
        process.wait(10)


def test_the_setup_code_on_a_wayland_desktop_through_its_screenshot_portal(apps, wayland):
    display, sway = wayland
    app = apps.start(env={"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": display, "XDG_CURRENT_DESKTOP": "sway",
                          "DISPLAY": None})
    app.press("push button", "Add account")
    app.press("push button", "Scan QR code on screen")
    app.find("dialog", "Add this account?", timeout=30)
    assert desktop.text_of(app.find("text", "Account (e.g. your email)")) == "wes@example.com"
    # Seen as a person sees it: the app over the page with the code.
    subprocess.run(["grim", os.path.join(desktop.ARTIFACTS, "wayland-screen-scan.png")],
                   env=desktop.environment({"WAYLAND_DISPLAY": display}), check=False)
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Wayland") in desktop.totp_codes_now(SECRET)
    # The screenshot the portal saved for the app was read and removed.
    assert not os.path.exists(PORTAL_FILE)
    # The portal may read the app's /proc only while the app asks (it identifies its callers there); after
    # that the app's memory is private again. Sway's shows that the check can tell.
    open(f"/proc/{sway.pid}/environ", "rb").close()
    with pytest.raises(PermissionError):
        open(f"/proc/{app.pid}/environ", "rb")
