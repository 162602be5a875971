"""The browser bridge as the extension meets it: a WebSocket client written with Node's "ws" package
(bridge_client.mjs) talks to the running program over loopback, while the test reads the pairing code off
the screen as a screen reader does and checks the codes against oathtool."""

import http.client
import json
import os
import queue
import re
import shutil
import subprocess
import threading
import time

import pyatspi
import pytest

import desktop

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridge_client.mjs")
MODULES = os.environ.get("VELTRIN_NODE_MODULES", "")
EXTENSION = "chrome-extension://" + "abcdefghijklmnop" * 2

ACME = "JBSWY3DPEHPK3PXP"
EIGHT = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"
COUNTER = "MFRGGZDFMZTWQ2LK"


class Extension:
    """One connection of the client. Every request waits for its reply, so replies come in order."""

    def __init__(self, port, origin=EXTENSION):
        command = ["node", CLIENT, MODULES, f"ws://127.0.0.1:{port}/"] + ([origin] if origin else [])
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.messages = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.last_id = 0

    def _read(self):
        for line in self.proc.stdout:
            self.messages.put(json.loads(line))
        self.messages.put(None)

    def receive(self, what, timeout=10.0):
        try:
            message = self.messages.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no {what} from the app within {timeout:.0f} s") from None
        if message is None:
            self.proc.wait(5)
            raise AssertionError(f"the client ended before {what}: {self.proc.stderr.read().strip()}")
        return message

    def connected(self):
        event = self.receive("WebSocket handshake")
        assert event == {"event": "open"}, f"the connection was not opened: {event}"
        return self

    def ask(self, request_type, **members):
        self.last_id += 1
        request = {"id": f"r{self.last_id}", "type": request_type, **members}
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()
        reply = self.receive(f"reply to {request}")
        assert reply.get("id") == request["id"], f"reply {reply} does not answer {request}"
        return reply

    def result(self, key, request_type, **members):
        """The member key of a successful reply."""
        reply = self.ask(request_type, **members)
        assert key in reply, f"{request_type!r} was answered {reply}, without {key!r}"
        return reply[key]

    def close(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(5)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()


@pytest.fixture
def extensions():
    """Starts clients with extensions.connect(port, origin); every one is ended after the test."""
    assert shutil.which("node"), "Node.js is not installed; scripts/setup.sh installs it"
    assert os.path.exists(os.path.join(MODULES, "ws", "package.json")), \
        f"the ws package is missing from {MODULES!r}; scripts/setup.sh installs it"
    started = []

    class Clients:
        @staticmethod
        def connect(port, origin=EXTENSION):
            started.append(Extension(port, origin))
            return started[-1]

    yield Clients
    for client in started:
        client.close()


def pair(app, client):
    assert client.ask("pair") == {"id": f"r{client.last_id}", "pending": True}
    token = client.result("token", "pair", code=desktop.pairing_code(app))
    assert re.fullmatch(r"[0-9a-f]{64}", token), f"the token {token!r} is not 32 bytes in lower-case hex"
    desktop.gone(app.root, "dialog", desktop.PAIRING_DIALOG, timeout=5)
    return token


def test_paired_extension_gets_the_accounts_and_the_same_codes_as_oathtool(apps, extensions):
    app = apps.start()
    desktop.add_by_link(app, f"otpauth://totp/ACME:jane@example.com?secret={ACME}&issuer=ACME", "ACME")
    desktop.add_by_link(app, f"otpauth://totp/Eight:pat?secret={EIGHT}&issuer=Eight&algorithm=SHA256&digits=8",
                        "Eight")
    desktop.add_by_link(app, f"otpauth://hotp/Counter:bob?secret={COUNTER}&issuer=Counter&counter=7", "Counter")
    client = extensions.connect(desktop.bridge_port(app)).connected()

    assert client.ask("accounts", token="0" * 64).get("error") == "notPaired", "accounts were given before pairing"
    token = pair(app, client)

    accounts = client.result("accounts", "accounts", token=token)
    assert [(a["type"], a["issuer"], a["label"], a["domains"]) for a in accounts] == [
        ("totp", "ACME", "jane@example.com", []), ("totp", "Eight", "pat", []), ("hotp", "Counter", "bob", [])]
    assert all(set(a) == {"id", "type", "issuer", "label", "domains"} for a in accounts), \
        f"an account object carries more than the extension may see: {accounts}"
    ids = {a["issuer"]: a["id"] for a in accounts}

    for issuer, secret, settings in [("ACME", ACME, {}), ("Eight", EIGHT, {"digits": 8, "algorithm": "sha256"})]:
        before = time.time()
        reply = client.ask("code", token=token, accountId=ids[issuer])
        desktop.assert_totp(reply, before, time.time(), secret, **settings)

    # An HOTP code uses up its counter, and the home screen moves on to the next one.
    reply = client.ask("code", token=token, accountId=ids["Counter"])
    assert reply == {"id": f"r{client.last_id}", "code": desktop.oathtool(COUNTER, hotp_counter=7),
                     "secondsLeft": None}
    following = desktop.oathtool(COUNTER, hotp_counter=8)
    desktop.poll(lambda: desktop.card_code(app, "Counter") == following,
                 f"the Counter card to show the code of counter 8 ({following})", 5)

    # Several at once: only the TOTP accounts, all from one moment; unknown ids are left out.
    before = time.time()
    codes = client.result("codes", "codes", token=token, accountIds=list(ids.values()) + ["f" * 32])
    after = time.time()
    assert set(codes) == {ids["ACME"], ids["Eight"]}, f"codes were given for {codes}"
    assert codes[ids["ACME"]]["secondsLeft"] == codes[ids["Eight"]]["secondsLeft"]
    desktop.assert_totp(codes[ids["ACME"]], before, after, ACME)
    desktop.assert_totp(codes[ids["Eight"]], before, after, EIGHT, digits=8, algorithm="sha256")


def test_cancelled_pairing_refuses_its_code(apps, extensions):
    app = apps.start()
    client = extensions.connect(desktop.bridge_port(app)).connected()
    client.ask("pair")
    code = desktop.pairing_code(app)
    # Read and closed from the keyboard: the dialog is named by its title, its one button has the focus,
    # and Escape is Cancel.
    dialog = app.find("dialog", desktop.PAIRING_DIALOG)
    cancel = desktop.find(dialog, "push button", "Cancel")
    desktop.poll(lambda: desktop.states(cancel).contains(pyatspi.STATE_FOCUSED), "the focus on Cancel", 5)
    desktop.keys("Escape")
    desktop.gone(app.root, "dialog", desktop.PAIRING_DIALOG, timeout=5)
    assert client.ask("pair", code=code) == {
        "id": f"r{client.last_id}", "error": "pairing",
        "message": "Pairing timed out or was closed. Start pairing again."}


def test_pairing_is_kept_over_a_restart_and_ends_with_unpair_in_settings(apps, extensions):
    app = apps.start()
    client = extensions.connect(desktop.bridge_port(app)).connected()
    token = pair(app, client)
    app.stop()

    app = apps.start()
    client = extensions.connect(desktop.bridge_port(app)).connected()
    reply = client.ask("accounts", token=token)
    assert "accounts" in reply, f"the pairing was not kept over the restart: {reply}"

    app.press("push button", "Settings")
    paired = app.find("label", "Paired browser")
    assert paired.description == "Extension " + EXTENSION[-8:], f"the paired row reads {paired.description!r}"
    app.press("push button", "Unpair extension " + EXTENSION[-8:])
    desktop.gone(app.root, "label", "Paired browser", timeout=5)
    assert client.ask("accounts", token=token).get("error") == "notPaired", "the token still works after Unpair"


def test_only_browser_extensions_may_connect(apps, extensions):
    port = desktop.bridge_port(apps.start())
    # Web pages, no Origin at all, and extension identifiers that are not 32 letters a to p.
    others = ["http://127.0.0.1", "https://example.com", None, "chrome-extension://" + "ABCDEFGHIJKLMNOP" * 2,
              "chrome-extension://" + "q" * 32, "chrome-extension://" + "a" * 31, "chrome-extension://" + "a" * 33,
              EXTENSION + "/"]
    clients = {origin: extensions.connect(port, origin) for origin in others}
    answers = {origin: client.receive(f"answer to the handshake from {origin!r}")
               for origin, client in clients.items()}
    let_in = {origin: event for origin, event in answers.items()
              if event != {"event": "refused", "status": 403, "bodyLength": 0}}
    assert not let_in, f"handshakes not refused with a bare 403: {let_in}"

    # An extension that asks for plain HTTP is not let in either, and one that does the handshake is.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("GET", "/", headers={"Origin": EXTENSION})
        response = connection.getresponse()
        assert (response.status, response.read()) == (400, b""), "a plain GET was not refused with a bare 400"
    finally:
        connection.close()
    assert extensions.connect(port).connected().ask("ping") == {"id": "r1", "ok": True}
