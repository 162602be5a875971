import hashlib
import os
import re
import pwd
import signal
import socket
import stat
import subprocess
import tempfile
import time

import pytest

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


def test_a_second_start_brings_the_running_copy_to_the_front_and_ends(apps):
    first = apps.start()
    first.find("list", "Accounts")
    def on_screen():
        return desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(first.pid), check=False).stdout.split()

    window = on_screen()[0]
    desktop.run("xdotool", "windowminimize", "--sync", window)
    desktop.poll(lambda: not on_screen(), "the window minimised")

    second = subprocess.run([desktop.PROGRAM], capture_output=True, text=True, timeout=30)
    assert second.returncode == 0, second.stderr
    desktop.poll(lambda: on_screen() == [window] and
                 desktop.run("xdotool", "getactivewindow", check=False).stdout.strip() == window,
                 "the first copy's window back in front")
    assert first.proc.poll() is None

    # A copy that crashed leaves nothing in the way of the next start.
    first.proc.send_signal(signal.SIGKILL)
    first.proc.wait()
    again = apps.start()
    again.find("list", "Accounts")
    assert again.proc.poll() is None


@pytest.mark.parametrize("runtime_made_by", ["another user", "this user, open to others"])
def test_without_a_runtime_folder_of_its_own_the_running_copy_stays_out_of_the_shared_temporary_folder(
        apps, runtime_made_by):
    # Without XDG_RUNTIME_DIR (su, ssh, cron), Qt's runtime folder is $TMPDIR/runtime-<user>, refused when it is
    # not the user's alone. Another user who can write to the temporary folder then plants the lock and the
    # socket under the names the app would compute there; they must neither stop the start nor take the
    # hand-over.
    if runtime_made_by == "another user" and os.geteuid() != 0:
        pytest.skip("only root can give a folder to another user")
    nobody = 65534
    shared = tempfile.mkdtemp(prefix="shared.", dir=os.environ["HOME"])
    os.chmod(shared, 0o1777)
    runtime = os.path.join(shared, "runtime-" + pwd.getpwuid(os.geteuid()).pw_name)
    os.mkdir(runtime)
    if runtime_made_by == "another user":
        os.chmod(runtime, 0o700)
        os.chown(runtime, nobody, nobody)
    else:
        os.chmod(runtime, 0o755)
    # The names the app would use there, computed as anyone can: from the path of the vault's folder.
    name = "veltrin-auth-" + hashlib.sha256(desktop.data_dir().encode()).hexdigest()[:16]
    lock, socket_path = os.path.join(shared, name + ".lock"), os.path.join(shared, name + ".socket")
    holder = subprocess.Popen(["sleep", "600"])  # a running process for the planted lock to name
    planted = socket.socket(socket.AF_UNIX)  # listens and never answers
    try:
        with open(lock, "w") as f:
            f.write(f"{holder.pid}\nsleep\n{socket.gethostname()}\n")
        planted.bind(socket_path)
        planted.listen()
        if os.geteuid() == 0:
            for path in (lock, socket_path):
                os.chown(path, nobody, nobody)
        left = sorted(os.listdir(shared))

        env = {"TMPDIR": shared, "XDG_RUNTIME_DIR": None}
        first = apps.start(env=env)
        first.find("list", "Accounts")
        second = subprocess.run([desktop.PROGRAM], env=desktop.environment(env), capture_output=True, text=True,
                                timeout=30)
        assert second.returncode == 0, second.stderr
        assert first.proc.poll() is None

        assert sorted(os.listdir(shared)) == left
        own = os.path.join(os.environ["XDG_CACHE_HOME"], "veltrin-auth")
        info = os.lstat(own)
        assert stat.S_ISDIR(info.st_mode) and info.st_uid == os.geteuid() and stat.S_IMODE(info.st_mode) == 0o700
        assert sorted(os.listdir(own)) == [name + ".lock", name + ".socket"]
    finally:
        planted.close()
        holder.kill()
        holder.wait()


def test_a_crash_writes_no_core_file(apps):
    app = apps.start()
    app.find("list", "Accounts")
    with open(f"/proc/{app.pid}/limits") as f:
        core = next(line for line in f if line.startswith("Max core file size"))
    assert core.split()[4:6] == ["0", "0"], core


def window_of(app):
    return desktop.poll(lambda: desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid),
                                            check=False).stdout.split(), "the program's window")[0]


def place_of(window):
    shell = desktop.run("xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def test_the_window_keeps_its_size_and_place_and_docks_group_it_with_its_desktop_entry(apps):
    app = apps.start()
    app.find("list", "Accounts")
    window = window_of(app)

    # Docks match the desktop entry's StartupWMClass against the class part of WM_CLASS.
    wm_class = desktop.run("xprop", "-id", window, "WM_CLASS").stdout  # WM_CLASS(STRING) = "name", "Class"
    entry = os.path.join(os.environ["VELTRIN_SOURCE_DIR"], "packaging/linux/veltrin-auth.desktop")
    startup_class = next(line.split("=", 1)[1].strip() for line in open(entry) if line.startswith("StartupWMClass="))
    assert wm_class.split("=", 1)[1].split(", ")[1].strip().strip('"') == startup_class, wm_class
    # Task switchers that do not go by the desktop entry show the window's own icon: the app's, at its sizes.
    icon = desktop.run("xprop", "-id", window, "_NET_WM_ICON").stdout
    assert {"16", "32", "48"} <= set(re.findall(r"Icon \((\d+) x \1\)", icon)), icon[:200]

    desktop.run("xdotool", "windowsize", "--sync", window, "560", "700")
    desktop.run("xdotool", "windowmove", "--sync", window, "150", "90")
    moved, moved_at = place_of(window), time.time()
    # Kept beside the vault's folder, never in it; written a moment after the window stops moving, so a
    # session that ends the program by a signal keeps it too.
    kept = desktop.data_dir() + ".window"
    desktop.poll(lambda: os.path.exists(kept) and os.stat(kept).st_mtime >= moved_at, "the window's place written")
    assert os.listdir(desktop.data_dir()) == ["vault.json"]
    app.stop()

    app = apps.start()
    app.find("list", "Accounts")
    assert place_of(window_of(app)) == moved
