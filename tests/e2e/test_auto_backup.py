import os
import re
import shutil

import desktop
from read_backup import read_backup
from test_backup import PASSPHRASE, passphrase_dialog, seeded

OURS = re.compile(r"^veltrin-auth-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z\.veltrinauth$")
NEWCOMER = ("otpauth://totp/Newcomer:n@example.com?secret=MFRGGZDFMZTWQ2LK&issuer=Newcomer", "Newcomer")


def backups(folder):
    """Our backups in the folder, oldest first (the names sort by time)."""
    return sorted(name for name in os.listdir(folder) if OURS.match(name))


def issuers_in(folder, name):
    with open(os.path.join(folder, name), encoding="utf-8") as f:
        return [a["issuer"] for a in read_backup(f.read(), PASSPHRASE)]


def test_automatic_backups_follow_changes_say_when_they_fail_and_restore_after_a_lost_key(apps):
    app = seeded(apps)
    folder = os.path.join(os.environ["HOME"], "Sync", "Authenticator")
    os.makedirs(folder)
    # Older backups of ours and a file of the user's: the newest ten of ours stay, the user's file too.
    for day in range(1, 10):
        with open(os.path.join(folder, f"veltrin-auth-2026-01-{day:02}T08-00-00.000Z.veltrinauth"), "w") as f:
            f.write("an old backup")
    with open(os.path.join(folder, "notes.txt"), "w") as f:
        f.write("mine")

    app.press("push button", "Settings")
    desktop.act(app.find("check box", "Automatic backups"), "Toggle")
    desktop.answer_file_panel(app, folder, label="Directory:")
    app.find("label", "Passphrase for automatic backups")
    passphrase_dialog(app, PASSPHRASE)
    app.says(f"Automatic backups are on. The first one is in {folder}.")
    first = backups(folder)[-1]
    assert issuers_in(folder, first) == ["ACME", "Counter"]
    assert len(backups(folder)) == 10
    app.find("push button", "Backup folder")

    # Every change makes a newer backup within a few seconds.
    desktop.keys("Escape")
    desktop.add_by_link(app, *NEWCOMER)
    desktop.poll(lambda: backups(folder)[-1] != first, "a newer backup after adding an account", 6)
    newest = backups(folder)[-1]
    assert issuers_in(folder, newest) == ["ACME", "Counter", "Newcomer"]
    assert len(backups(folder)) == 10
    assert not os.path.exists(os.path.join(folder, "veltrin-auth-2026-01-01T08-00-00.000Z.veltrinauth"))
    assert os.path.exists(os.path.join(folder, "veltrin-auth-2026-01-02T08-00-00.000Z.veltrinauth"))
    assert os.path.exists(os.path.join(folder, "notes.txt"))

    # The folder gone (a disk taken away): a lasting notice says why; back again, "Try again" writes.
    away = folder + " (away)"
    os.rename(folder, away)
    desktop.card_menu(app, "Newcomer", "Delete")
    app.press("push button", "Delete")
    app.says("Couldn't write the automatic backup. The backup folder", timeout=8)
    assert not os.path.exists(folder), "the missing folder was made anew"
    os.rename(away, folder)
    app.press("push button", "Try again")
    desktop.poll(lambda: not app.find_all("label", "Couldn't write the automatic backup.", contains=True),
                 "the notice to go", 8)
    assert issuers_in(folder, backups(folder)[-1]) == ["ACME", "Counter"]
    app.stop()

    # The next start carries on without asking for the passphrase.
    app = apps.start()
    desktop.wait_for_account(app, "ACME")
    before = backups(folder)[-1]
    desktop.add_by_link(app, *NEWCOMER)
    desktop.poll(lambda: backups(folder)[-1] != before, "a backup after a restart", 6)
    assert issuers_in(folder, backups(folder)[-1]) == ["ACME", "Counter", "Newcomer"]
    app.stop()

    # The vault's key gone from the keychain: the failure page offers the newest automatic backup first.
    desktop.clear_keychain()
    app = apps.start()
    app.says("The key that unlocks your accounts is missing")
    app.press("push button", "Restore from backup")
    app.find("label", f"Your newest automatic backups, in {folder}:")
    # Each reads its time; its description is the file.
    offered = [b for b in app.find_all("push button") if b.description.startswith(folder + "/")]
    assert [b.description for b in offered] == [os.path.join(folder, name) for name in backups(folder)[::-1][:5]]
    desktop.act(offered[0])
    app.find("label", "Backup passphrase")
    passphrase_dialog(app, PASSPHRASE, again=False)
    desktop.poll(lambda: desktop.titles(app) == ["ACME", "Counter", "Newcomer"], "every account back")
    assert desktop.keychain_key() is not None
    shutil.rmtree(folder)
