import os
import stat

import desktop


def test_first_start_makes_a_vault_and_a_key_and_a_restart_opens_them(apps):
    assert not os.path.exists(desktop.vault_path())
    app = apps.start()
    app.find("list", "Accounts")
    app.says("No accounts yet.")
    desktop.poll(lambda: os.path.exists(desktop.vault_path()), "the vault file")
    assert stat.S_IMODE(os.stat(desktop.vault_path()).st_mode) & 0o077 == 0
    key = desktop.keychain_key()
    assert key is not None
    first = open(desktop.vault_path(), "rb").read()
    assert b"secret" not in first and b"accounts" not in first  # encrypted, not plain JSON
    app.stop()

    app = apps.start()
    app.find("list", "Accounts")
    app.says("No accounts yet.")
    assert desktop.keychain_key() == key
    assert not app.find_all(name="Restore from backup")
