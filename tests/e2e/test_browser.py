"""The bridge with a real browser on the other end: Debian's Chromium, headless and driven by puppeteer-core
(browser/chromium.mjs), runs our own test extension (browser/extension/), whose service worker pairs with
the running program and asks for what a companion extension asks for. The test reads the pairing code off
the screen and confirms the browser's account in the app's dialog, as a person does."""

import base64
import hashlib
import http.server
import json
import os
import queue
import shutil
import subprocess
import threading
import time

import pytest

import desktop

HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "browser", "chromium.mjs")
EXTENSION_DIR = os.path.join(HERE, "browser", "extension")
MODULES = os.environ.get("VELTRIN_BROWSER_MODULES", "")
CHROMIUM = "/usr/bin/chromium"

ACME = "JBSWY3DPEHPK3PXP"
COUNTER = "MFRGGZDFMZTWQ2LK"
GITHUB = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"


def extension_id():
    """Chromium names an unpacked extension with a "key" after that key: the first 16 bytes of the SHA-256
    of the public key, written as hexadecimal digits with the letters a to p for 0 to f."""
    with open(os.path.join(EXTENSION_DIR, "manifest.json")) as f:
        key = base64.b64decode(json.load(f)["key"])
    return "".join(chr(ord("a") + int(digit, 16)) for digit in hashlib.sha256(key).hexdigest()[:32])


class Chromium:
    """The browser with the extension loaded. Commands may overlap: each reply is matched by its id."""

    def __init__(self):
        # Chromium's profile goes in the test's own home, so even a browser that had to be killed leaves
        # nothing behind once the session ends.
        tmp = os.path.join(os.environ["HOME"], "tmp")
        os.makedirs(tmp, exist_ok=True)
        self.proc = subprocess.Popen(["node", DRIVER, MODULES, EXTENSION_DIR], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     env={**os.environ, "TMPDIR": tmp})
        self.replies = {}
        self.lock = threading.Lock()
        self.events = queue.Queue()
        self.last_id = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "event" in message:
                self.events.put(message)
            else:
                self._queue(message["id"]).put(message)
        self.events.put(None)
        with self.lock:
            for replies in self.replies.values():
                replies.put(None)

    def _queue(self, command_id):
        with self.lock:
            return self.replies.setdefault(command_id, queue.Queue())

    def ready(self, timeout=60.0):
        """Waits for the extension's service worker; its event names the extension and the browser."""
        try:
            event = self.events.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"Chromium did not run the extension within {timeout:.0f} s") from None
        assert event and event["event"] == "ready", f"Chromium did not start: {event or self._ended()}"
        return event

    def send(self, **command):
        self.last_id += 1
        self._queue(self.last_id)
        self.proc.stdin.write(json.dumps({"id": self.last_id, **command}) + "\n")
        self.proc.stdin.flush()
        return self.last_id

    def reply(self, command_id, timeout=10.0):
        try:
            message = self._queue(command_id).get(timeout=timeout)
        except queue.Empty:
            raise AssertionError(f"no answer to command {command_id} within {timeout:.0f} s") from None
        assert message is not None, f"the browser's driver ended: {self._ended()}"
        assert "error" not in message, f"command {command_id} failed in the browser: {message['error']}"
        return message["result"]

    def call(self, name, *args, timeout=10.0):
        """Runs the extension's bridge.<name>(args) and gives what it yields."""
        return self.reply(self.send(call=name, args=list(args)), timeout)

    def _ended(self):
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            return "it still runs"
        return self.proc.stderr.read().strip() or f"status {self.proc.returncode}"

    def close(self):
        """Closes the browser through its driver; a driver that hangs is stopped with SIGTERM first, on
        which puppeteer ends Chromium too."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.close()
                self.proc.wait(15)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.terminate()
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()


@pytest.fixture
def chromium():
    """Chromium starting with the extension; it is closed after the test."""
    assert os.path.exists(CHROMIUM), "Debian's chromium is not installed; scripts/setup.sh installs it"
    assert shutil.which("node"), "Node.js is not installed; scripts/setup.sh installs it"
    assert os.path.exists(os.path.join(MODULES, "puppeteer-core", "package.json")), \
        f"puppeteer-core is missing from {MODULES!r}; scripts/setup.sh installs it"
    browser = Chromium()
    yield browser
    browser.close()


def test_extension_in_chromium_pairs_gets_codes_and_adds_an_account(apps, chromium):
    app = apps.start()  # Chromium starts meanwhile
    desktop.add_by_link(app, f"otpauth://totp/ACME:jane@example.com?secret={ACME}&issuer=ACME", "ACME")
    desktop.add_by_link(app, f"otpauth://hotp/Counter:bob?secret={COUNTER}&issuer=Counter&counter=7", "Counter")
    port = desktop.bridge_port(app)

    # The Origin the app sees is chrome-extension://<id>, and the id follows from the manifest's key.
    ready = chromium.ready()
    assert ready["extensionId"] == extension_id(), f"{ready['browser']} named the extension {ready['extensionId']}"
    assert chromium.call("connect", port) is True
    assert chromium.call("ping") == {"ok": True}
    assert chromium.call("accounts") == {"error": "notPaired",
                                        "message": "This browser isn't paired with Veltrin Auth."}
    assert chromium.call("startPairing") == {"pending": True}
    assert chromium.call("finishPairing", desktop.pairing_code(app)) == {"paired": True}
    desktop.gone(app.root, "dialog", desktop.PAIRING_DIALOG, timeout=5)
    app.press("push button", "Settings")
    paired = app.find("label", "Paired browser")
    assert paired.description == "Extension " + extension_id()[-8:], f"the paired row reads {paired.description!r}"
    app.press("push button", "Back")

    accounts = chromium.call("accounts")["accounts"]
    assert [(a["type"], a["issuer"], a["label"]) for a in accounts] == [
        ("totp", "ACME", "jane@example.com"), ("hotp", "Counter", "bob")]
    ids = {a["issuer"]: a["id"] for a in accounts}

    before = time.time()
    codes = chromium.call("codes", list(ids.values()))["codes"]
    assert set(codes) == {ids["ACME"]}, f"codes were given for {codes}"
    desktop.assert_totp(codes[ids["ACME"]], before, time.time(), ACME)
    assert chromium.call("code", ids["Counter"]) == {"code": desktop.oathtool(COUNTER, hotp_counter=7),
                                                     "secondsLeft": None}

    assert chromium.call("setDomain", ids["ACME"], "WWW.Example.COM") == {"ok": True}
    domains = {a["issuer"]: a["domains"] for a in chromium.call("accounts")["accounts"]}
    assert domains == {"ACME": ["example.com"], "Counter": []}

    # An account offered by the browser waits for the person at the app, and the extension for their answer.
    link = f"otpauth://totp/GitHub:jane?secret={GITHUB}&issuer=GitHub"
    offer = chromium.send(call="add", args=[link, "github.com"])
    app.find("dialog", "Add from your browser?")
    app.press("push button", "Add")
    added = chromium.reply(offer)
    assert added.get("accepted") is True and set(added) == {"accepted", "accountId"}, f"the offer got {added}"
    desktop.wait_for_account(app, "GitHub")
    accounts = chromium.call("accounts")["accounts"]
    assert [(a["id"], a["issuer"], a["domains"]) for a in accounts][-1] == (added["accountId"], "GitHub",
                                                                            ["github.com"])
    before = time.time()
    codes = chromium.call("codes", [added["accountId"]])["codes"]
    desktop.assert_totp(codes[added["accountId"]], before, time.time(), GITHUB)


class _Page(http.server.BaseHTTPRequestHandler):
    """An ordinary web page that opens a WebSocket to the bridge's port (the server's bridge_port)."""

    def do_GET(self):
        body = (f"<!doctype html><title>A web page</title>"
                f"<script>new WebSocket('ws://127.0.0.1:{self.server.bridge_port}/')</script>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_web_page_in_chromium_is_refused_by_the_bridge(apps, chromium):
    port = desktop.bridge_port(apps.start())
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Page)
    server.bridge_port = port
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        chromium.ready()
        page = f"http://127.0.0.1:{server.server_address[1]}"
        handshake = chromium.reply(chromium.send(visit=page + "/"))
    finally:
        server.shutdown()
        server.server_close()
    assert (handshake["origin"], handshake["status"]) == (page, 403), f"the page's WebSocket got {handshake}"
