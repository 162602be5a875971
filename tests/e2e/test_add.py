import os

import desktop

SECRET = "JBSWY3DPEHPK3PXP"


def test_pasted_link_is_added_with_the_right_code_and_kept_after_restart(apps):
    app = apps.start()
    link = f"otpauth://totp/ACME:jane@example.com?secret={SECRET}&issuer=ACME"
    desktop.add_by_link(app, link, "ACME")
    assert desktop.card_code(app, "ACME") in desktop.totp_codes_now(SECRET)
    app.stop()

    app = apps.start()
    assert desktop.card_code(app, "ACME") in desktop.totp_codes_now(SECRET)


def test_typed_setup_key_in_lower_case_with_spaces(apps):
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Enter setup key")
    desktop.fill(app.find("text", "Service (e.g. GitHub)"), "Typed Co")
    desktop.fill(app.find("text", "Account (e.g. your email)"), "me@example.com")
    desktop.fill(app.find("text", "Setup key"), "jbsw y3dp ehpk 3pxp")
    app.press("push button", "Next")
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Typed Co") in desktop.totp_codes_now(SECRET)


def test_picture_of_a_setup_code_through_the_open_panel(apps):
    secret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
    picture = desktop.qr_picture(
        f"otpauth://totp/Pictured:pat?secret={secret}&issuer=Pictured&algorithm=SHA256&digits=8",
        os.path.join(os.environ["HOME"], "setup code.png"))
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Open a picture of a QR code")
    desktop.answer_file_panel(app, picture)
    desktop.confirm_account(app)
    assert desktop.card_code(app, "Pictured") in desktop.totp_codes_now(secret, digits=8, algorithm="sha256")


def test_google_authenticator_transfer_link(apps):
    link = desktop.migration_link([
        {"secret": b"Hello!\xde\xad\xbe\xef", "name": "ACME Co:jane@example.com", "issuer": "ACME Co"},
        {"secret": b"12345678901234567890", "name": "bob", "issuer": "Counter", "type": 1, "counter": 7},
    ])
    owner = desktop.ClipboardOwner(link)
    app = apps.start()
    app.press("push button", "Add account")
    app.press("push button", "Paste setup link")
    app.press("push button", "Next")
    app.find("label", "Import 2 from Google Authenticator?")
    app.says("• ACME Co (jane@example.com)")
    app.press("push button", "Import")
    app.says("Imported 2.")
    owner.close()
    assert desktop.card_code(app, "ACME Co") in desktop.totp_codes_now("JBSWY3DPEHPK3PXP")
    # HOTP shows the code of its stored counter.
    assert desktop.card_code(app, "Counter") == desktop.oathtool("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", hotp_counter=7)
