"""Drives the real veltrin-auth program as a person or a screen reader does: the accessibility tree (find by
role and name, activate by action), the keyboard and mouse through XTEST, the X clipboard, the keyring's
command-line client and real files. Runs inside tests/e2e/session.sh, which gives each test its own HOME,
display, D-Bus session, keyring and accessibility bus."""

import os
import re
import signal
import subprocess
import time

import pyatspi

PROGRAM = os.environ.get("VELTRIN_PROGRAM", "")
ARTIFACTS = os.environ.get("VELTRIN_E2E_ARTIFACTS", "/tmp")
KEYCHAIN_SERVICE = "Veltrin Auth"
KEYCHAIN_ACCOUNT = "oqeje_syn_p4"
PAIRING_DIALOG = "Pair with your browser"


def poll(probe, what, timeout=15.0, interval=0.1):
    """Calls probe until it gives something true and returns that, or fails naming what was awaited."""
    end = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = probe()
            if value:
                return value
        except Exception as error:  # a node may go away while it is read
            last_error = error
        if time.monotonic() > end:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


def run(*command, input=None, check=True):
    return subprocess.run(command, input=input, capture_output=True, text=True, check=check, timeout=60)


# ---- the accessibility tree -------------------------------------------------------------------------

def role(node):
    return node.getRoleName()


def states(node):
    # Read afresh: the client library caches states and may miss a change event.
    node.clear_cache()
    return node.getState()


def showing(node):
    s = states(node)
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_VISIBLE)


def walk(node, only_showing=True):
    """Every node below node, depth first, skipping subtrees that are not on screen."""
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is None:
            continue
        if only_showing and not showing(child):
            continue
        yield child
        yield from walk(child, only_showing)


def matches(node, role_name, name, contains):
    if role_name is not None and role(node) != role_name:
        return False
    if name is None:
        return True
    text = node.name or ""
    return name in text if contains else text == name


def find_all(root, role_name=None, name=None, contains=False, only_showing=True):
    return [n for n in walk(root, only_showing) if matches(n, role_name, name, contains)]


def find(root, role_name=None, name=None, contains=False, timeout=15.0, only_showing=True):
    """The first node on screen with this role and name, waited for."""
    return poll(lambda: next(iter(find_all(root, role_name, name, contains, only_showing)), None),
                f"{role_name or 'a node'} named {name!r}", timeout)


def gone(root, role_name=None, name=None, contains=False, timeout=15.0):
    poll(lambda: not find_all(root, role_name, name, contains), f"{role_name} {name!r} to go away", timeout)


def act(node, action_name="Press"):
    """Runs the node's accessibility action as a screen reader's user would."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() == action_name.lower():
            action.doAction(i)
            return
    raise AssertionError(f"{role(node)} {node.name!r} has no action {action_name!r}, only {names}")


def text_of(node):
    return node.queryText().getText(0, -1)


def texts(root):
    """Every name and text on screen, for reading what the app tells the user."""
    out = []
    for n in walk(root):
        if n.name:
            out.append(n.name)
        try:
            t = text_of(n)
            if t and t != n.name:
                out.append(t)
        except Exception:
            pass
    return out


def wait_for_text(root, fragment, timeout=15.0):
    return poll(lambda: next((t for t in texts(root) if fragment in t), None), f"the text {fragment!r}", timeout)


def focus(node):
    """Moves the keyboard focus to node: through the accessibility tree, else by clicking it."""
    node.queryComponent().grabFocus()
    try:
        poll(lambda: states(node).contains(pyatspi.STATE_FOCUSED), f"focus on {node.name!r}", 1)
    except AssertionError:
        click(node)
        try:
            poll(lambda: states(node).contains(pyatspi.STATE_FOCUSED), f"focus on {node.name!r}", 5)
        except AssertionError as error:
            app = node.get_application()
            focused = [(role(n), n.name) for n in walk(app, False) if states(n).contains(pyatspi.STATE_FOCUSED)]
            active = [(role(n), n.name) for n in walk(app, False) if states(n).contains(pyatspi.STATE_ACTIVE)]
            window = run("xdotool", "getwindowfocus", "getwindowname", check=False).stdout.strip()
            raise AssertionError(f"{error}; X focus on {window!r}; focused: {focused}; active: {active}") from None


def centre(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + box.width // 2, box.y + box.height // 2


# ---- keyboard, mouse, clipboard ---------------------------------------------------------------------

def keys(*names):
    run("xdotool", "key", "--clearmodifiers", "--delay", "40", *names)


def type_text(text):
    run("xdotool", "type", "--clearmodifiers", "--delay", "15", text)


def click(node):
    x, y = centre(node)
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")


def fill(node, text):
    """Focuses a text field, empties it and types text as a person would; checks that the field took it."""
    focus(node)
    keys("ctrl+a", "BackSpace")
    type_text(text)
    if role(node) != "password text":  # a password field shows screen readers nothing of its text
        poll(lambda: text_of(node) == text, f"{text!r} typed into {node.name!r} (it holds {text_of(node)!r})", 5)


def clipboard():
    result = run("xclip", "-selection", "clipboard", "-o", check=False)
    return result.stdout if result.returncode == 0 else ""


class ClipboardOwner:
    """Puts text on the X clipboard as another program would, and keeps it there until closed."""

    def __init__(self, text):
        self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-i", "-loops", "0", "-quiet"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, text=True)
        self.proc.stdin.write(text)
        self.proc.stdin.close()
        poll(lambda: clipboard() == text, "the clipboard to hold the pasted text", 5)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def screenshot(name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name + ".png")
    run("import", "-window", "root", path, check=False)
    return path


def read_qr(path):
    """The text of the QR code in a picture, read by the app's own reader (read_qr.cpp), or None."""
    result = run(os.environ["VELTRIN_READ_QR"], path, check=False)
    return result.stdout if result.returncode == 0 else None


# ---- keyring and codes ------------------------------------------------------------------------------

def keychain_key():
    """A digest of the vault key stored in the keyring (never the key itself, so a failure prints nothing
    secret), or None when there is no item."""
    import hashlib
    result = run("secret-tool", "lookup", "server", KEYCHAIN_SERVICE, "user", KEYCHAIN_ACCOUNT, check=False)
    key = result.stdout.strip()
    if result.returncode != 0 or not key:
        return None
    assert len(key) == 44, "the key is 32 bytes in base64"
    return hashlib.sha256(key.encode()).hexdigest()


def clear_keychain():
    run("secret-tool", "clear", "server", KEYCHAIN_SERVICE, "user", KEYCHAIN_ACCOUNT)
    poll(lambda: keychain_key() is None, "the keychain item to go", 5)


def oathtool(secret, hotp_counter=None, digits=6, algorithm="sha1", at=None, period=30):
    if hotp_counter is not None:
        return run("oathtool", "--hotp", f"--digits={digits}", f"--counter={hotp_counter}", "--base32",
                   secret).stdout.strip()
    args = ["oathtool", "--totp=" + algorithm, f"--digits={digits}", f"--time-step-size={period}s", "--base32",
            secret]
    if at is not None:
        args.insert(1, time.strftime("--now=%Y-%m-%d %H:%M:%S UTC", time.gmtime(at)))
    return run(*args).stdout.strip()


def data_dir():
    return os.path.join(os.environ["XDG_DATA_HOME"], "Veltrin", "Veltrin Auth")


def vault_path():
    return os.path.join(data_dir(), "vault.json")


# ---- the program ------------------------------------------------------------------------------------

def environment(changes=None):
    """This session's environment with changes: a value of None removes the variable."""
    merged = {**os.environ, **(changes or {})}
    return {k: v for k, v in merged.items() if v is not None}


class App:
    """One run of the real program, found in the accessibility tree by its PID. env changes the session's
    environment (None removes a variable)."""

    def __init__(self, args=(), env=None, user=None, program=None):
        self.log = open(os.path.join(os.environ["HOME"], "app.log"), "ab")
        command = [program or PROGRAM, *args]
        if user:
            settings = [a for k, v in (env or {}).items() for a in (["-u", k] if v is None else [f"{k}={v}"])]
            command = ["runuser", "-u", user, "--", "env", *settings, *command]
        self.proc = subprocess.Popen(command, env=environment(env), stdout=self.log, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        self.root = poll(self._find, "the program in the accessibility tree", 30)
        self.window = find(self.root, "frame", timeout=30)

    def _find(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and self._ours(app.get_process_id()):
                    return app
            except Exception:
                continue
        return None

    def _ours(self, pid):
        if pid == self.pid:
            return True
        # Started through runuser: the program is a child of it.
        try:
            with open(f"/proc/{pid}/stat") as f:
                return int(f.read().rsplit(")", 1)[1].split()[1]) == self.pid
        except OSError:
            return False

    def find(self, role_name=None, name=None, **kw):
        return find(self.root, role_name, name, **kw)

    def find_all(self, role_name=None, name=None, **kw):
        return find_all(self.root, role_name, name, **kw)

    def press(self, role_name, name, **kw):
        node = self.find(role_name, name, **kw)
        act(node)
        return node

    def says(self, fragment, timeout=15.0):
        return wait_for_text(self.root, fragment, timeout)

    def texts(self):
        return texts(self.root)

    def stop(self):
        """Ends the program by its PID, as the session ends it; every change it reported is on disk."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()

    def dump_tree(self, path):
        """Writes what a screen reader sees, for reading a failure."""
        with open(path, "w") as f:
            def write(node, depth):
                try:
                    for i in range(node.childCount):
                        child = node.getChildAtIndex(i)
                        if child is None or not showing(child):
                            continue
                        f.write(f"{'  ' * depth}{role(child)} {child.name!r} {child.description!r}\n")
                        write(child, depth + 1)
                except Exception as error:
                    f.write(f"{'  ' * depth}! {error}\n")
            write(self.root, 0)


# ---- the app's own steps, as a user takes them --------------------------------------------------------

def account_items(app):
    """The accounts of the home screen as a screen reader lists them, in view or not: (name, description)
    pairs."""
    accounts = app.find("list", "Accounts")
    return [(n.name, n.description) for n in walk(accounts, False) if role(n) == "list item"]


def wait_for_account(app, title, timeout=15.0):
    return poll(lambda: next((n for n, _ in account_items(app) if n.startswith(title + ",")), None),
                f"the account {title!r} on the home screen", timeout)


def answer_file_panel(app, path, title=None, label="File name:"):
    """Types a path into the open or save panel's file-name field (a folder panel's is "Directory:") and
    presses Return."""
    field = app.find("text", label)
    focus(field)
    keys("ctrl+a", "BackSpace")
    type_text(path)
    poll(lambda: text_of(field) == path, f"{path!r} in the panel's {label!r} field", 5)
    keys("Return")
    gone(app.root, "text", label)


def confirm_account(app, button="Add"):
    app.find("dialog", "Add this account?")
    app.press("push button", button)


def add_by_link(app, link, title, website=None):
    """Adds an account from a setup link pasted from the real clipboard."""
    owner = ClipboardOwner(link)
    try:
        app.press("push button", "Add account")
        app.press("push button", "Paste setup link")
        field = app.find("text", "Setup link")
        poll(lambda: text_of(field) == link, "the pasted link in the field", 5)
        app.press("push button", "Next")
        if website:
            fill(app.find("text", "Website (optional)"), website)
        confirm_account(app)
        wait_for_account(app, title)
    finally:
        owner.close()


def qr_picture(text, path):
    run("qrencode", "-o", path, "-s", "6", "-m", "4", text)
    return path


def migration_link(accounts):
    """An otpauth-migration:// link, encoded here from the transfer payload's public field numbers.
    accounts: dicts with secret (bytes), name, issuer, algorithm (1 sha1, 2 sha256, 3 sha512), digits
    (1 six, 2 eight), type (1 hotp, 2 totp), counter."""
    import base64
    import urllib.parse

    def varint(n):
        out = bytearray()
        n &= (1 << 64) - 1
        while True:
            b = n & 0x7F
            n >>= 7
            out.append(b | (0x80 if n else 0))
            if not n:
                return bytes(out)

    def field(number, value):
        if isinstance(value, int):
            return varint(number << 3) + varint(value)
        data = value.encode() if isinstance(value, str) else value
        return varint(number << 3 | 2) + varint(len(data)) + data

    payload = b""
    for a in accounts:
        entry = (field(1, a["secret"]) + field(2, a["name"]) + field(3, a.get("issuer", "")) +
                 field(4, a.get("algorithm", 1)) + field(5, a.get("digits", 1)) + field(6, a.get("type", 2)) +
                 field(7, a.get("counter", 0)))
        payload += field(1, entry)
    payload += field(2, 1) + field(3, 1) + field(4, 0) + field(5, 12345)
    data = base64.b64encode(payload).decode()
    return "otpauth-migration://offline?data=" + urllib.parse.quote(data, safe="")


def totp_codes_now(secret, **kw):
    """The code oathtool gives now and in the neighbouring periods (a card read on a boundary)."""
    now = time.time()
    period = kw.get("period", 30)
    return {oathtool(secret, at=now + shift, **kw) for shift in (-period, 0, period)}


def card_code(app, title):
    """The code a card reads, from its name: issuer, account name, then the code digit by digit."""
    name = wait_for_account(app, title)
    return name.rsplit(", ", 1)[1].replace(" ", "")


def resize(app, width, height):
    """Resizes the program's window as a person drags its corner."""
    windows = run("xdotool", "search", "--onlyvisible", "--pid", str(app.pid)).stdout.split()
    for window in windows:
        run("xdotool", "windowsize", "--sync", window, str(width), str(height))


def titles(app):
    """The accounts' titles in the order the screen shows them (rows, then columns)."""
    accounts = app.find("list", "Accounts")
    cards = []
    for n in walk(accounts):
        if role(n) == "list item":
            box = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            cards.append((box.y, box.x, n.name.split(", ")[0]))
    return [title for _, _, title in sorted(cards)]


def card(app, title):
    """The item of an account's card, scrolled into view."""
    accounts = app.find("list", "Accounts")
    item = poll(lambda: next((n for n in walk(accounts, False) if role(n) == "list item" and n.name.startswith(title + ",")),
                             None), f"the card of {title!r}")
    if not showing(item):
        act(item, "SetFocus")
        poll(lambda: showing(item), f"the card of {title!r} in view", 5)
    return item


def card_menu(app, title, entry, wide=False):
    """Opens a card's "More" menu from the keyboard and picks an entry with the arrow keys and Return, the
    entry counted from the open menu as a screen reader reads it (the More button's child)."""
    more = next(n for n in walk(card(app, title)) if role(n) == "push button" and n.name == "More")
    focus(more)
    keys("space")
    menu = find(more, "popup menu", "More")
    entries = [menu.getChildAtIndex(i).name for i in range(menu.childCount)]
    assert ("Move earlier" in entries) == wide, entries
    keys(*["Down"] * (entries.index(entry) + 1), "Return")


# ---- the browser bridge ------------------------------------------------------------------------------

def bridge_port(app):
    """The port the settings screen says the bridge listens on. Another run of the app on this machine may
    hold the first ports, so the port is read rather than assumed."""
    app.press("push button", "Settings")
    status = app.find("label", "Ready for the browser extension")  # a row that only shows
    port = re.search(r"\(127\.0\.0\.1:(\d+)\)", status.description)
    assert port, f"the settings screen gives no port: {status.description!r}"
    app.press("push button", "Back")
    app.find("list", "Accounts")
    return int(port.group(1))


def pairing_code(app):
    """The six digits of the pairing dialog, as a screen reader spells them."""
    dialog = app.find("dialog", PAIRING_DIALOG)
    digits = lambda: next((n.name for n in find_all(dialog, "label")
                           if re.fullmatch(r"\d( \d){5}", n.name or "")), None)
    spoken = poll(digits, "the six digits of the pairing code in the dialog", 5)
    return spoken.replace(" ", "")


def assert_totp(entry, before, after, secret, **kw):
    """The code is oathtool's for the second, between the request and its reply, that secondsLeft names."""
    seconds = [s for s in range(int(before), int(after) + 1) if 30 - s % 30 == entry.get("secondsLeft")]
    assert seconds, f"secondsLeft of {entry} fits no second between the request and its reply"
    expected = oathtool(secret, at=seconds[0], **kw)
    assert entry["code"] == expected, f"{entry} from the bridge, oathtool gives {expected}"


# ---- a camera --------------------------------------------------------------------------------------

def start_pipewire():
    """PipeWire and its session manager in this test's session (its own runtime folder and D-Bus), as a
    desktop runs them; ended with the session."""
    runtime = os.environ["XDG_RUNTIME_DIR"]
    log = open(os.path.join(os.environ["HOME"], "pipewire.log"), "ab")
    daemons = [subprocess.Popen(["pipewire"], stdout=log, stderr=subprocess.STDOUT)]
    poll(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), "PipeWire's socket", 10)
    daemons.append(subprocess.Popen(["wireplumber"], stdout=log, stderr=subprocess.STDOUT))
    return daemons


def pipewire_nodes():
    return run("pw-cli", "ls", "Node", check=False).stdout


class VirtualCamera:
    """A camera in the session's PipeWire (virtual_camera.py): white until show() puts a picture on it."""

    def __init__(self, name="TestCam", width=640, height=480, fps=30):
        self.name = name
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(here, "virtual_camera.py"), "--name", name, "--width", str(width),
             "--height", str(height), "--fps", str(fps)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready", "the virtual camera did not start"
        poll(lambda: f'node.description = "{name}"' in pipewire_nodes(), f"the camera {name!r} in PipeWire", 10)

    def show(self, picture=None):
        """Shows a picture (a path) or white from the next frame on. Frames flow only while a program
        takes them."""
        self.proc.stdin.write(f"show {picture}\n" if picture else "blank\n")
        self.proc.stdin.flush()

    def shown(self):
        """The CLOCK_MONOTONIC time at which the first frame after the last show() went out."""
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "shown", "the virtual camera stopped"
        return float(line[1])

    def kill(self):
        """Unplugged, as far as the app can tell: the provider is gone without a goodbye."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def peak_resident_kib(pid):
    """The most memory the process has held resident since it started."""
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))


# ---- the desktop's light/dark switch ---------------------------------------------------------------

class DesktopPortal:
    """The desktop portal's appearance setting (desktop_portal.py) on this session's bus, until close()."""

    def __init__(self, scheme):
        here = os.path.dirname(os.path.abspath(__file__))
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(here, "desktop_portal.py"), str(scheme)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self.proc.stdout.readline().strip() == "ready", "the desktop portal did not start"

    def switch(self, scheme):
        """As the desktop's dark style switch does: 1 dark, 2 light, 0 no preference."""
        self.proc.stdin.write(f"scheme {scheme}\n")
        self.proc.stdin.flush()
        assert self.proc.stdout.readline().strip() == "announced"

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
