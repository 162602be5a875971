import json
import os
import subprocess
import urllib.parse

import desktop

ACME = ("otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")
COUNTER = ("otpauth://hotp/Counter:bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Counter&counter=7",
           "Counter")
WARNING = "Anyone who sees this code can make this account's login codes."


def screen_text(name):
    """What a phone would read from the screen now: a screenshot of the whole display, through zxing."""
    path = os.path.join(os.environ["HOME"], name + ".png")
    desktop.run("import", "-window", "root", path)
    return desktop.read_qr(path)


def test_an_account_shown_as_a_qr_code_reads_back_as_its_setup_link(apps):
    app = apps.start()
    desktop.add_by_link(app, *COUNTER)
    # The code carries the counter of the moment, one on from the link it was added with.
    app.press("push button", "Next code")
    desktop.poll(lambda: "#8" in desktop.card(app, "Counter").description, "the counter at 8", 5)
    desktop.card_menu(app, "Counter", "Show as QR code")
    app.find("dialog", "QR code for Counter (bob)")
    app.find("label", WARNING)
    assert screen_text("before-show") is None, "nothing to scan before Show"

    app.press("push button", "Show")
    app.find("image", "Setup QR code")
    link = desktop.poll(lambda: screen_text("shown"), "a QR code on the screen", 10)
    parts = urllib.parse.urlsplit(link)
    query = urllib.parse.parse_qs(parts.query)
    assert (parts.scheme, parts.netloc, urllib.parse.unquote(parts.path)) == ("otpauth", "hotp", "/Counter:bob")
    assert query["secret"] == ["GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"]
    assert query["counter"] == ["8"]
    assert query["issuer"] == ["Counter"]

    # Gone as soon as the window goes to the background, and not back with it.
    window = desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid)).stdout.split()[0]
    desktop.run("xdotool", "windowminimize", "--sync", window)
    desktop.run("xdotool", "windowactivate", "--sync", window)
    desktop.gone(app.root, "dialog", "QR code for Counter (bob)")
    assert screen_text("after") is None


def test_google_authenticator_export_reads_back_with_protobuf(apps):
    app = apps.start()
    for link, title in (ACME, COUNTER):
        desktop.add_by_link(app, link, title)
    desktop.resize(app, 600, 880)  # the whole settings page in view
    app.press("push button", "Settings")
    app.press("push button", "Export for Google Authenticator")
    app.find("dialog", "Export for Google Authenticator")
    assert [n.name for n in desktop.find_all(app.find("list", "Accounts to export"), "list item")] == [
        "ACME (jane@example.com)", "Counter (bob)"]
    app.press("push button", "Show")
    link = desktop.poll(lambda: screen_text("export"), "a QR code on the screen", 10)
    reader = os.path.join(os.environ["VELTRIN_SOURCE_DIR"], "tests", "core", "fixtures", "read_migration.py")
    decoded = subprocess.run(["/usr/bin/python3", reader], input=link + "\n", capture_output=True, text=True,
                             check=True, timeout=60).stdout
    payload = json.loads(decoded)
    assert payload["batch_size"] == 1
    assert [(a["issuer"], a["name"], a["secret"], a["type"], a["counter"]) for a in payload["accounts"]] == [
        ("ACME", "jane@example.com", bytes.fromhex("48656c6c6f21deadbeef").hex(), "OTP_TYPE_TOTP", "0"),
        ("Counter", "bob", b"12345678901234567890".hex(), "OTP_TYPE_HOTP", "7"),
    ]
    desktop.keys("Escape")
    desktop.gone(app.root, "dialog", "Export for Google Authenticator")


def test_return_at_the_warning_cancels_rather_than_showing_the_code(apps):
    app = apps.start()
    desktop.add_by_link(app, *ACME)
    desktop.card_menu(app, "ACME", "Show as QR code")
    dialog = app.find("dialog", "QR code for ACME (jane@example.com)")
    # As before deleting or a plain export, Cancel is the default and has the focus.
    cancel = desktop.find(dialog, "push button", "Cancel")
    desktop.poll(lambda: desktop.states(cancel).contains(desktop.pyatspi.STATE_FOCUSED), "focus on Cancel", 5)
    desktop.keys("Return")
    desktop.gone(app.root, "dialog", "QR code for ACME (jane@example.com)")
    assert screen_text("after-return") is None, "Return showed the code"
