"""Moving in from another authenticator: an export picked in the real open panel, opened with its
password, confirmed and merged."""
import base64
import json
import os

import desktop

FIXTURES = os.path.join(os.environ["VELTRIN_SOURCE_DIR"], "tests", "core", "fixtures", "other_apps")
RFC_SHA1 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"  # "12345678901234567890"


def test_an_encrypted_aegis_export_is_imported_through_the_open_panel(apps):
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Import from another app")
    # Aegis's own key derivation (scrypt, N = 2^15), opened by the second of its two password slots.
    desktop.answer_file_panel(app, os.path.join(FIXTURES, "aegis_encrypted_n15.json"))

    for password in ("not the password", "second password"):
        dialog = app.find("dialog", "Aegis password")
        field = desktop.find(dialog, "password text", "Password")
        desktop.focus(field)
        desktop.type_text(password)
        desktop.keys("Return")
        if password == "not the password":
            app.says("Wrong password")

    dialog = app.find("dialog", "Import 4 from Aegis?")
    listed = "\n".join(desktop.texts(dialog))
    for line in ("• GitHub (bob)", "• Example (carol)", "Left out, not supported here:", "Steam: Valve (alice)",
                 "Left out, unreadable:", "Shop (dave)"):
        assert line in listed, f"{line!r} is not in the list: {listed!r}"
    desktop.find(dialog, "push button", "Import").queryAction().doAction(0)
    # Example's secret is GitHub's: merged as a duplicate, as a backup's would be.
    app.says("Imported 3, skipped 1 already in your list. Left out: 2 not supported here (Steam: Valve (alice); "
             "Yandex: Yandex (frank)), 1 unreadable (Shop (dave)).")

    # The add page closed itself; the accounts make the codes their secrets make.
    assert desktop.card_code(app, "GitHub") in desktop.totp_codes_now(RFC_SHA1)
    assert [title for title, _ in desktop.account_items(app)][-1].startswith("erin:home, ")


def said_and_gone(app, said):
    """Waits for the message, then for it to go, so that the next one is told apart from it."""
    app.says(said, timeout=30)
    desktop.poll(lambda: not any(said in text for text in app.texts()), f"{said!r} to go", 15)


def test_a_pipe_or_a_device_picked_in_the_panel_is_refused_at_once(apps, tmp_path):
    # Names another app's export would have: a pipe would hold the window for good, /dev/zero never ends.
    pipe = tmp_path / "2fas-export.2fas"
    os.mkfifo(pipe)
    device = tmp_path / "aegis-export.json"
    device.symlink_to("/dev/zero")
    app = apps.start()
    app.press("push button", "Add account")
    for path in (pipe, device):
        app.press("push button", "Import from another app")
        desktop.answer_file_panel(app, str(path))
        said_and_gone(app, "That file isn't an export we can read.")
    # Nothing was read without end.
    assert desktop.peak_resident_kib(app.pid) < 300 * 1024


def test_big_files_under_the_size_limit_stay_in_proportion(apps, tmp_path):
    # A Bitwarden CSV of blank lines, and more setup links than an import takes: each once held the window
    # for tens of seconds and took the app past half a gigabyte.
    csv = tmp_path / "bitwarden.csv"
    csv.write_bytes(b"folder,favorite,type,name,login_totp\n" + b"\n" * (15 * 1024 * 1024))
    links = tmp_path / "links.txt"
    links.write_bytes(b"otpauth://totp/Example:alice?secret=JBSWY3DPEHPK3PXP\n" * 300_000)
    app = apps.start()
    app.press("push button", "Add account")
    for path, said in ((csv, "There are no accounts in that file."),
                       (links, "That file holds more than 10,000 accounts, too many to import at once.")):
        app.press("push button", "Import from another app")
        desktop.answer_file_panel(app, str(path))
        said_and_gone(app, said)
    assert desktop.peak_resident_kib(app.pid) < 300 * 1024


def test_freeotp_plus_hotp_accounts_show_the_codes_their_links_are_at(apps, tmp_path):
    # What FreeOTP+ exports after scanning links with counters 1, 50 and 10300: it keeps each counter minus
    # one (FreeOTPPlus OtpTokenFactory.kt, lines 50-68 at 92e9b4d) and writes it as kept, in the layout of
    # tests/core/fixtures/other_apps/freeotp_plus.json.
    links = {"Alpha": ("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 1), "Beta": ("JBSWY3DPEHPK3PXP", 50),
             "Gamma": ("MFRGGZDFMZTWQ2LK", 10300)}
    tokens = [{"algo": "SHA1", "counter": counter - 1, "digits": 6, "issuerExt": issuer, "issuerInt": issuer,
               "label": "me", "period": 30, "type": "HOTP",
               "secret": [b - 256 if b > 127 else b for b in base64.b32decode(secret)]}
              for issuer, (secret, counter) in links.items()]
    export = tmp_path / "freeotp-backup.json"
    export.write_text(json.dumps({"tokenOrder": [f"{t['issuerExt']}:me" for t in tokens], "tokens": tokens}))
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Import from another app")
    desktop.answer_file_panel(app, str(export))
    dialog = app.find("dialog", "Import 3 from FreeOTP+?")
    desktop.find(dialog, "push button", "Import").queryAction().doAction(0)
    app.says("Imported 3.")
    for issuer, (secret, counter) in links.items():
        assert desktop.card_code(app, issuer) == desktop.oathtool(secret, hotp_counter=counter), issuer
