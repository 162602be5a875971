import os
import stat
import urllib.parse

import desktop
from read_backup import read_backup, write_backup

PASSPHRASE = "correct horse battery staple"
ACME = ("otpauth://totp/ACME:jane@example.com?secret=JBSWY3DPEHPK3PXP&issuer=ACME", "ACME")
COUNTER = ("otpauth://hotp/Counter:bob?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ&issuer=Counter&counter=7",
           "Counter")


def passphrase_dialog(app, passphrase, again=True):
    desktop.fill(app.find("password text", "Passphrase"), passphrase)
    if again:
        desktop.fill(app.find("password text", "Type it again"), passphrase)
    app.press("push button", "OK")


def export_backup(app, path):
    app.press("push button", "Settings")
    app.press("push button", "Export backup")
    app.find("label", "Choose a backup passphrase")
    passphrase_dialog(app, PASSPHRASE)
    desktop.answer_file_panel(app, path)


def seeded(apps):
    app = apps.start()
    for link, title in (ACME, COUNTER):
        desktop.add_by_link(app, link, title)
    return app


def test_encrypted_backup_through_the_save_panel_is_read_by_an_independent_reader(apps):
    app = seeded(apps)
    path = os.path.join(os.environ["HOME"], "Backups", "mine.veltrinauth")
    os.makedirs(os.path.dirname(path))
    export_backup(app, path)
    app.says("Backup of 2 accounts saved.")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    with open(path, encoding="utf-8") as f:
        accounts = read_backup(f.read(), PASSPHRASE)
    assert [(a["issuer"], a["label"], a["type"], a["secret"], a["counter"]) for a in accounts] == [
        ("ACME", "jane@example.com", "totp", "JBSWY3DPEHPK3PXP", 0),
        ("Counter", "bob", "hotp", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", 7),
    ]


def test_plain_export_is_one_setup_link_per_line(apps):
    app = seeded(apps)
    path = os.path.join(os.environ["HOME"], "links.txt")
    app.press("push button", "Settings")
    app.press("push button", "Export as plain text")
    app.find("label", "Export unencrypted?")
    app.press("push button", "I understand, export")
    desktop.answer_file_panel(app, path)
    text = desktop.poll(lambda: os.path.exists(path) and open(path, encoding="utf-8").read(), "the exported file")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert text.endswith("\n")
    lines = text[:-1].split("\n")
    read = []
    for line in lines:
        link = urllib.parse.urlsplit(line)
        query = dict(urllib.parse.parse_qsl(link.query))
        read.append((link.scheme, link.netloc, urllib.parse.unquote(link.path), query["secret"], query["issuer"],
                     query.get("counter")))
    assert read == [
        ("otpauth", "totp", "/ACME:jane@example.com", "JBSWY3DPEHPK3PXP", "ACME", None),
        ("otpauth", "hotp", "/Counter:bob", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", "Counter", "7"),
    ]


def test_lost_keychain_item_is_mended_by_restoring_a_backup_from_the_failure_page(apps):
    app = seeded(apps)
    path = os.path.join(os.environ["HOME"], "restore me.veltrinauth")
    export_backup(app, path)
    app.says("Backup of 2 accounts saved.")
    app.stop()

    desktop.clear_keychain()
    app = apps.start()
    app.says("The key that unlocks your accounts is missing")
    app.press("push button", "Restore from backup")
    desktop.answer_file_panel(app, path)
    app.find("label", "Backup passphrase")
    passphrase_dialog(app, "not the passphrase", again=False)
    app.says("Wrong passphrase, or the backup file is damaged.")
    app.find("label", "Backup passphrase")
    passphrase_dialog(app, PASSPHRASE, again=False)
    assert desktop.card_code(app, "ACME") in desktop.totp_codes_now("JBSWY3DPEHPK3PXP")
    assert desktop.card_code(app, "Counter") == desktop.oathtool("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ", hotp_counter=7)
    assert desktop.keychain_key() is not None
    app.stop()

    app = apps.start()
    desktop.poll(lambda: desktop.titles(app) == ["ACME", "Counter"], "both accounts after a restart")


def test_import_backup_merges_and_skips_what_is_already_there(apps):
    app = seeded(apps)
    home = os.environ["HOME"]
    not_text = os.path.join(home, "noise.veltrinauth")
    with open(not_text, "wb") as f:
        f.write(b"\xff\xfe\x00not a backup")
    made_elsewhere = os.path.join(home, "other.veltrinauth")
    incoming = [
        # The secret of an account already in the list: skipped.
        {"id": "0" * 32, "type": "totp", "issuer": "ACME again", "label": "", "secret": "JBSWY3DPEHPK3PXP",
         "algorithm": "sha1", "digits": 6, "period": 30, "counter": 0, "domains": [],
         "createdAt": "2025-03-01T09:30:12.345Z", "order": 0},
        {"id": "1" * 32, "type": "totp", "issuer": "Newcomer", "label": "n@example.com",
         "secret": "MFRGGZDFMZTWQ2LK", "algorithm": "sha512", "digits": 8, "period": 60, "counter": 0,
         "domains": ["newcomer.example"], "createdAt": "2025-03-01T09:30:12.345678Z", "order": 1},
    ]
    with open(made_elsewhere, "w", encoding="utf-8") as f:
        f.write(write_backup(incoming, PASSPHRASE, iterations=1000))

    app.press("push button", "Settings")
    app.press("push button", "Import backup")
    desktop.answer_file_panel(app, not_text)
    app.says("That file isn't a Veltrin Auth backup.")
    assert not app.find_all("label", "Backup passphrase")

    app.press("push button", "Import backup")
    desktop.answer_file_panel(app, made_elsewhere)
    app.find("label", "Backup passphrase")
    passphrase_dialog(app, PASSPHRASE, again=False)
    app.says("Imported 1, skipped 1 already in your list.")
    app.press("push button", "Back")
    desktop.poll(lambda: desktop.titles(app) == ["ACME", "Counter", "Newcomer"], "the merged list")
    assert desktop.card_code(app, "Newcomer") in desktop.totp_codes_now(
        "MFRGGZDFMZTWQ2LK", digits=8, algorithm="sha512", period=60)
