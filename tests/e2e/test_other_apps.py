"""Moving in from another authenticator: an export picked in the real open panel, opened with its
password, confirmed and merged."""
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
    app.says("Imported 3, skipped 1 already in your list. Left out: 2 not supported here, 1 unreadable.")

    # The add page closed itself; the accounts make the codes their secrets make.
    assert desktop.card_code(app, "GitHub") in desktop.totp_codes_now(RFC_SHA1)
    assert [title for title, _ in desktop.account_items(app)][-1].startswith("erin:home, ")
