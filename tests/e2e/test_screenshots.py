"""The screenshots software centres show beside the description (packaging/screenshots, named in the AppStream
file), made from the real program with a few made-up accounts. Each run makes them afresh in the artifacts
folder; scripts/screenshots.sh runs this test with VELTRIN_UPDATE_SCREENSHOTS=1 to put them in the source tree."""
import base64
import os
import shutil
import struct
import time
import xml.etree.ElementTree as ET

import desktop

SOURCE = os.environ.get("VELTRIN_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHIPPED = os.path.join(SOURCE, "packaging", "screenshots")
METAINFO = os.path.join(SOURCE, "packaging", "linux", "app.veltrin.auth.metainfo.xml")

ACCOUNTS = [("GitHub", "alice", "github.com"), ("Google", "alice@gmail.com", "accounts.google.com"),
            ("Proton", "alice@proton.me", "account.proton.me"), ("Dropbox", "alice@example.com", "dropbox.com"),
            ("Mastodon", "@alice@mastodon.social", "mastodon.social"), ("Cloudflare", "alice", None),
            ("Bitwarden", "alice@example.com", "vault.bitwarden.com"), ("Steam", "alice_plays", None)]

# name: (theme swatch, window width, window height)
SHOTS = {"home-light.png": ("Light", 420, 760), "home-wide-dark.png": ("Dark", 1100, 760)}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def window_shot(app, path):
    """The program's window without the window manager's frame."""
    window = desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid)).stdout.split()[-1]
    desktop.run("import", "-window", window, path)


def test_the_screenshots_software_centres_show_are_made_from_the_program(apps):
    app = apps.start()
    for issuer, name, website in ACCOUNTS:
        secret = base64.b32encode(os.urandom(20)).decode()
        desktop.add_by_link(app, f"otpauth://totp/{issuer}:{name}?secret={secret}&issuer={issuer}", issuer, website)

    made = os.path.join(desktop.ARTIFACTS, "screenshots")
    os.makedirs(made, exist_ok=True)
    for name, (theme, width, height) in SHOTS.items():
        app.press("push button", "Settings")
        app.press("push button", f"{theme} theme")
        app.press("push button", "Back")
        desktop.resize(app, width, height)
        desktop.wait_for_account(app, ACCOUNTS[0][0])
        # Codes in their calm part, not the red of their last seconds.
        while 30 - time.time() % 30 < 12:
            time.sleep(0.5)
        path = os.path.join(made, name)
        window_shot(app, path)
        assert png_size(path) == (width, height), name
        if width >= 760:
            # Grid tiles keep room for the whole kind line beside a website of up to 170 pixels (what that
            # room is, the home screen's unit tests measure from the fonts).
            accounts = app.find("list", "Accounts")
            tiles = [n.queryComponent().getExtents(0) for n in desktop.walk(accounts) if desktop.role(n) == "list item"]
            assert tiles and min(t.width for t in tiles) >= 390, [t.width for t in tiles]
        if os.environ.get("VELTRIN_UPDATE_SCREENSHOTS") == "1":
            shutil.copy(path, os.path.join(SHIPPED, name))

    # The AppStream file names exactly the shipped screenshots, each at the size this run made it.
    images = {image.text.rsplit("/", 1)[1]: (int(image.get("width")), int(image.get("height")))
              for image in ET.parse(METAINFO).getroot().iter("image")}
    assert set(images) == set(SHOTS) == {f for f in os.listdir(SHIPPED) if f.endswith(".png")}
    for name, (_, width, height) in SHOTS.items():
        assert png_size(os.path.join(SHIPPED, name)) == images[name] == (width, height), name
