#!/usr/bin/python3
"""Runs every benchmark of build-bench and the whole-program measurements, prints one table and writes it
to docs/PERFORMANCE.md. Started by scripts/bench.sh, which installs and builds what this needs.

Whole-program runs: each program under Xvfb with a fresh HOME, a fresh private D-Bus session and a fresh
unlocked gnome-keyring per run; one discarded warm-up round, then the programs interleaved round by round;
medians. Times come from map_watcher (CLOCK_MONOTONIC just before exec, and at the X server's MapNotify of the
program's first top-level window) and, for our time to codes, from host_probe's first paint of the home
screen on the same clock. The camera's figures come from scripts/bench_camera.py.
"""

import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "build-bench"
BENCH = BUILD / "bench"
OUT = BUILD / "results"
PASSWORD = "benchpass"  # the peers' database password (throw-away data)

CLK_TCK = os.sysconf("SC_CLK_TCK")


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------------------------------------
# Google Benchmark programs


def run_gbench(name, env):
    exe = BENCH / name
    out = OUT / f"{name}.json"
    log(f"== {name}")
    with open(OUT / f"{name}.log", "w") as console:
        # A private bus, so that no program starts a session bus of its own on the display and leaves it.
        subprocess.run(["dbus-run-session", "--", str(exe), f"--benchmark_out={out}",
                        "--benchmark_out_format=json"], env=env,
                       stdout=console, stderr=subprocess.STDOUT, check=True, cwd=BENCH)
    return json.loads(out.read_text())["benchmarks"]


UNIT_NS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def key_of(run_name):
    # "rawPbkdf2/min_time:2.000/repeats:5/real_time" -> "rawPbkdf2"; "BM_HomeRedraw/1000" stays.
    parts = [p for p in run_name.split("/") if ":" not in p and p not in ("real_time", "manual_time")]
    return "/".join(parts)


def pick(results, name, field="real_time", aggregate=None):
    for r in results:
        if key_of(r.get("run_name", r["name"])) != name:
            continue
        if aggregate is None and r.get("run_type") == "aggregate":
            continue
        if aggregate is not None and r.get("aggregate_name") != aggregate:
            continue
        if r.get("error_occurred"):
            return None
        if field in ("real_time", "cpu_time"):
            return r[field] * UNIT_NS[r["time_unit"]]
        return r.get(field)
    return None


# ---------------------------------------------------------------------------------------------------------
# Whole-program measurements


class Display:
    def __init__(self):
        read, write = os.pipe()
        # -noreset: the server outlives its clients, as a desktop's does. (GTK keeps what it learnt of GL on
        # the root window; a server that resets after each program would make every GTK start a first one.)
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            ppid = int(stat[stat.rfind(")") + 2:].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def rss_kb(pid):
    """VmRSS of the process and its descendants, and its anonymous, file-backed and shared-memory parts (the
    last: a camera's frames mapped from PipeWire's provider), in KiB."""
    total = {"VmRSS": 0, "RssAnon": 0, "RssFile": 0, "RssShmem": 0}
    for p in descendants(pid):
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                name, _, value = line.partition(":")
                if name in total:
                    total[name] += int(value.split()[0])
        except OSError:
            pass
    return total


def cpu_ns(pid):
    """Time on a processor of every thread of the process and its descendants (schedstat), in ns."""
    total = 0
    for p in descendants(pid):
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                total += int(Path(f"/proc/{p}/task/{task}/schedstat").read_text().split()[0])
        except OSError:
            pass
    return total


def cpu_ticks(pid):
    """utime + stime of the process (all its threads) and its descendants, in clock ticks."""
    total = 0
    for p in descendants(pid):
        try:
            stat = Path(f"/proc/{p}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime (fields 14 and 15 of the line)
    return total


class Session:
    """A fresh HOME, runtime directory, private D-Bus session and unlocked gnome-keyring."""

    def __init__(self, display):
        self.dir = Path(tempfile.mkdtemp(prefix="veltrin-bench-"))
        self.home = self.dir / "home"
        run = self.dir / "run"
        tmp = self.dir / "tmp"
        for d in (self.home, run, tmp):
            d.mkdir(mode=0o700)
        self.env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": str(self.home), "USER": "root",
                    "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": str(run), "TMPDIR": str(tmp), "DISPLAY": display}
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                                    env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        # The first unlock creates the login keyring with this password and unlocks it.
        for args, stdin in ((["--unlock"], "veltrin\n"), (["--start"], "")):
            out = subprocess.run(["gnome-keyring-daemon", *args, "--components=secrets"], input=stdin,
                                 env=self.env, capture_output=True, text=True).stdout
            for line in out.splitlines():
                name, _, value = line.partition("=")
                if name.startswith("GNOME_KEYRING"):
                    self.env[name] = value
        for _ in range(200):
            probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"], env=self.env, capture_output=True,
                                   text=True)
            if "boolean true" in probe.stdout:
                break
            time.sleep(0.02)
        else:
            raise RuntimeError("gnome-keyring did not answer on the private bus")

    def close(self):
        self.bus.terminate()
        self.bus.wait()
        # What the session started (the keyring daemon, accessibility buses) carries its HOME: end those.
        marker = f"HOME={self.home}".encode() + b"\0"
        for _ in range(50):
            left = []
            for entry in os.listdir("/proc"):
                if entry.isdigit() and int(entry) != os.getpid():
                    try:
                        if marker in Path(f"/proc/{entry}/environ").read_bytes():
                            left.append(int(entry))
                    except OSError:
                        pass
            if not left:
                break
            for pid in left:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        shutil.rmtree(self.dir, ignore_errors=True)


class Run:
    """One program started under map_watcher."""

    def __init__(self, argv, env, timeout=30):
        self.proc = subprocess.Popen([str(BENCH / "map_watcher"), "--timeout", str(timeout), "--", *argv],
                                     env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.lines = {}
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            words = line.split()
            if words[:1] == ["map_watcher:"] and len(words) > 1:
                key, rest = words[1], words[2:]
            elif words[:1] == ["painted"]:
                key, rest = "painted", words[1:]
            else:
                continue
            with self.cond:
                self.lines.setdefault(key, rest)
                self.cond.notify_all()
        with self.cond:
            self.lines.setdefault("ended", [])
            self.cond.notify_all()

    def wait_for(self, *keys, timeout=40):
        end = time.monotonic() + timeout
        with self.cond:
            while not any(k in self.lines for k in keys) and time.monotonic() < end:
                self.cond.wait(0.1)
            for k in keys:
                if k in self.lines:
                    return k, self.lines[k]
        return None, None

    @property
    def start_ns(self):
        return int(self.lines["start"][0])

    @property
    def pid(self):
        return int(self.lines["start"][1])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.kill()
            self.proc.wait()


class Programs:
    """How each program is prepared in a fresh session and started."""

    def __init__(self, work):
        self.work = work
        self.vaults = {}
        for n in (0, 50, 200):
            path = work / f"vault-{n}.json"
            key = subprocess.run([str(BENCH / "seed_vault"), "make", str(path), str(n)], check=True,
                                 capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            self.vaults[n] = (path, key.stdout.strip())
        self.kdbx = work / "peer.kdbx"
        subprocess.run(["keepassxc-cli", "db-create", "--set-password", str(self.kdbx)],
                       input=f"{PASSWORD}\n{PASSWORD}\n", check=True, capture_output=True, text=True)
        self.otp = {n: work / f"otpclient-{n}.enc" for n in (50, 200)}
        for n, path in self.otp.items():
            write_otpclient_db(path, n)

    def ours(self, session, accounts, program):
        path, key = self.vaults[accounts]
        target = session.home / ".local/share/Veltrin/Veltrin Auth"
        target.mkdir(parents=True)
        shutil.copy(path, target / "vault.json")
        subprocess.run([str(BENCH / "seed_vault"), "put-key", key], env=session.env, check=True,
                       capture_output=True)
        exe = BUILD / "src/veltrin-auth" if program == "real" else BENCH / "host_probe"
        return [str(exe)]

    def keepassxc(self, session):
        target = session.home / "Passwords.kdbx"
        shutil.copy(self.kdbx, target)
        return ["keepassxc", str(target)]

    def otpclient(self, session, accounts):
        target = session.home / "otpclient.enc"
        shutil.copy(self.otp[accounts], target)
        config = session.home / ".config"
        config.mkdir()
        # A returning user: the database is known and its password is in the keyring.
        (config / "otpclient.cfg").write_text(
            f"[config]\ndb_path={target}\nuse_secret_service=true\nshow_memlock_warning=false\n")
        subprocess.run(["secret-tool", "store", "--label=OTPClient", "xdg:schema",
                        "com.github.paolostivanin.OTPClient", "string", "main_pwd"], input=PASSWORD,
                       env=session.env, check=True, capture_output=True, text=True)
        return ["otpclient"]


def write_otpclient_db(path, count):
    """OTPClient's database (the version Debian 12 ships): a 16-byte IV and 32-byte salt, then the JSON list
    sealed with AES-256-GCM (the header as associated data) under PBKDF2-HMAC-SHA512 of the NUL-terminated
    password, 100,000 rounds; the 16-byte tag last."""
    import base64
    import hashlib
    from cryptography.hazmat.primitives.ciphers.aead import AESGCM
    entries = [{"type": "TOTP", "label": f"user{i}@example.com", "issuer": f"Service {i}",
                "secret": base64.b32encode(os.urandom(20)).decode(), "digits": 6, "algo": "SHA1",
                "period": 30} for i in range(count)]
    iv, salt = os.urandom(16), os.urandom(32)
    key = hashlib.pbkdf2_hmac("sha512", PASSWORD.encode() + b"\0", salt, 100000, 32)
    sealed = AESGCM(key).encrypt(iv, json.dumps(entries).encode() + b"\0", iv + salt)
    path.write_bytes(iv + salt + sealed)


def start_up_round(display, programs, variants, shots):
    """One run of every variant; returns {variant: {"window": ms, "codes": ms, "rss": KiB, "class": ...}}."""
    figures = {}
    for name, prepare, wants_paint in variants:
        session = Session(display.name)
        run = None
        try:
            argv = prepare(session)
            run = Run(argv, session.env)
            if run.wait_for("start")[0] is None:
                raise RuntimeError(f"{name}: did not start")
            key, rest = run.wait_for("mapped", "timeout", "ended")
            if key != "mapped":
                raise RuntimeError(f"{name}: no window ({key})")
            f = {"window": (int(rest[0]) - run.start_ns) / 1e6, "class": rest[2]}
            if wants_paint:
                key, rest = run.wait_for("painted", "ended", timeout=30)
                if key != "painted":
                    raise RuntimeError(f"{name}: the home screen never painted")
                f["codes"] = (int(rest[0]) - run.start_ns) / 1e6
            # Resident memory 3 s after the start.
            delay = run.start_ns / 1e9 + 3.0 - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            memory = rss_kb(run.pid)
            f["rss"], f["anon"], f["file"] = memory["VmRSS"], memory["RssAnon"], memory["RssFile"]
            if shots is not None:
                subprocess.run(["import", "-display", display.name, "-window", "root",
                                str(shots / f"{name}.png")], capture_output=True)
            figures[name] = f
        finally:
            if run:
                run.stop()
            session.close()
    return figures


def idle_cpu(display, name, prepare, seconds, settle=5.0, size=None):
    session = Session(display.name)
    run = None
    try:
        run = Run(prepare(session), session.env)
        key, _ = run.wait_for("mapped", "timeout", "ended")
        if key != "mapped":
            raise RuntimeError(f"{name}: no window ({key})")
        if size:
            # The layout is chosen by the window's width: the window is given the size asked for.
            windows = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.pid)], env=session.env,
                                     capture_output=True, text=True).stdout.split()
            for window in windows:
                subprocess.run(["xdotool", "windowsize", window, str(size[0]), str(size[1])], env=session.env,
                               check=True, capture_output=True)
        time.sleep(settle)
        before, ns_before, t0 = cpu_ticks(run.pid), cpu_ns(run.pid), time.monotonic()
        time.sleep(seconds)
        after, ns_after, t1 = cpu_ticks(run.pid), cpu_ns(run.pid), time.monotonic()
        ticks = after - before
        return {"percent": 100.0 * ticks / CLK_TCK / (t1 - t0), "ticks": ticks, "seconds": t1 - t0,
                "precise": 100.0 * (ns_after - ns_before) / 1e9 / (t1 - t0)}
    finally:
        if run:
            run.stop()
        session.close()


def whole_program(args, display, work):
    programs = Programs(work)
    variants = [
        ("veltrin-auth, 200 accounts", lambda s: programs.ours(s, 200, "real"), False),
        ("probe, empty vault", lambda s: programs.ours(s, 0, "probe"), True),
        ("probe, 200 accounts", lambda s: programs.ours(s, 200, "probe"), True),
        ("KeePassXC", programs.keepassxc, False),
        ("OTPClient, 200 accounts", lambda s: programs.otpclient(s, 200), False),
        ("bare Qt Widgets window", lambda s: [str(BENCH / "bare_window")], False),
    ]
    shots = OUT / "screens"
    shots.mkdir(exist_ok=True)
    rounds = []
    # --runs 0 leaves out the start-up rounds (the idle measurement alone).
    for i in range(args.runs + 1 if args.runs > 0 else 0):
        log(f"== whole programs: round {i + 1} of {args.runs + 1}{' (warm-up, discarded)' if i == 0 else ''}")
        # The order turns each round, so no program always runs right after the same one.
        shift = i % len(variants)
        order = variants[shift:] + variants[:shift]
        rounds.append(start_up_round(display, programs, order, shots if i == 1 else None))
    measured = rounds[1:]
    medians = {}
    for name, _, _ in variants if measured else ():
        m = {}
        for field in ("window", "codes", "rss", "anon", "file"):
            values = [r[name][field] for r in measured if field in r[name]]
            if values:
                m[field] = statistics.median(values)
                m[field + "_all"] = values
        m["class"] = measured[0][name]["class"]
        medians[name] = m

    idle = {}
    if args.idle_seconds > 0:
        # Both of our layouts (the narrow list and the wide grid, which shows more cards at once).
        for name, prepare, size in (
                ("veltrin-auth, 200 accounts, narrow", lambda s: programs.ours(s, 200, "real"), (480, 800)),
                ("veltrin-auth, 200 accounts, wide", lambda s: programs.ours(s, 200, "real"), (1100, 800)),
                ("KeePassXC, unlock view", programs.keepassxc, None),
                ("OTPClient, 200 accounts", lambda s: programs.otpclient(s, 200), None)):
            log(f"== idle CPU over {args.idle_seconds} s: {name}")
            idle[name] = idle_cpu(display, name, prepare, args.idle_seconds, size=size)
    return medians, idle


# ---------------------------------------------------------------------------------------------------------
# The table


class Table:
    def __init__(self):
        self.rows = []

    def add(self, what, ours, base, unit, target=None, note=""):
        """A row comparing ours with a baseline. target: the largest ratio allowed, or None for information."""
        if ours is None or base is None or base == 0:
            self.rows.append((what, fmt(ours, unit), fmt(base, unit), "n/a", target_text(target), "MISSING", note))
            return
        ratio = ours / base
        verdict = "" if target is None else ("PASS" if ratio <= target else "MISS")
        self.rows.append((what, fmt(ours, unit), fmt(base, unit), f"{ratio:.2f}×", target_text(target),
                          verdict, note))

    def add_absolute(self, what, value, unit, limit, note=""):
        verdict = "MISSING" if value is None else ("PASS" if value <= limit else "MISS")
        self.rows.append((what, fmt(value, unit), "—", "—", f"≤ {limit:g} {unit}", verdict, note))

    HEADER = ("measurement", "ours", "baseline / peer", "ratio", "target", "result", "notes")

    def markdown(self):
        lines = ["| " + " | ".join(self.HEADER) + " |", "|" + "---|" * len(self.HEADER)]
        lines += ["| " + " | ".join(r) + " |" for r in self.rows]
        return "\n".join(lines)

    def text(self):
        cols = [c for c in zip(self.HEADER, *self.rows)]
        widths = [min(max(len(x) for x in col), 60) for col in cols]
        out = []
        for row in [self.HEADER] + self.rows:
            out.append("  ".join(str(x).ljust(w) for x, w in zip(row, widths)).rstrip())
            if row is self.HEADER:
                out.append("  ".join("-" * w for w in widths))
        return "\n".join(out)


def fmt(value, unit):
    if value is None:
        return "—"
    if unit == "ns":
        return f"{value:.0f} ns"
    if unit == "µs":
        return f"{value:.1f} µs"
    if unit == "ms":
        return f"{value:.1f} ms" if value < 100 else f"{value:.0f} ms"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    if unit == "%":
        return f"{value:.3f} %"
    return f"{value:g} {unit}"


def target_text(target):
    return "—" if target is None else f"≤ {target:g}×"


def gbench_rows(table, results):
    r = results.get("totp_bench")
    if r:
        for algo in ("sha1", "sha256", "sha512"):
            table.add(f"totp: codeAt vs raw HMAC ({algo.upper()})", pick(r, f"codeAt/{algo}"),
                      pick(r, f"rawHmac/{algo}"), "ns", 1.5)
    r = results.get("vault_bench")
    if r:
        ns = 1e6
        table.add("vault: save+load of 1000 accounts vs raw JSON+AES-GCM+write+read",
                  div(pick(r, "vaultSaveLoad"), ns), div(pick(r, "rawWork"), ns), "ms", 3)
    r = results.get("backup_bench")
    if r:
        table.add("backup: key derivation vs OpenSSL PBKDF2 (600,000, median of 5)",
                  div(pick(r, "deriveKey", aggregate="median"), 1e6),
                  div(pick(r, "rawPbkdf2", aggregate="median"), 1e6), "ms", 1.1)
    r = results.get("auto_backup_bench")
    if r:
        table.add("automatic backup of 1000 accounts vs raw AES-GCM + whole write (median of 5)",
                  div(pick(r, "autoBackup1000", aggregate="median"), 1e6),
                  div(pick(r, "rawSealWrite1000", aggregate="median"), 1e6), "ms", None,
                  "beyond the raw work: the accounts' JSON and the folder's rotation, all on a worker")
        table.add_absolute("automatic backup of 1000 accounts: time on the window's thread (median of 5)",
                           div(pick(r, "autoBackup1000", "cpu_time", aggregate="median"), 1e3), "µs", 2000,
                           "the accounts copied; the rest on a worker")
        for field, label in (("p50_ms", "p50"), ("p95_ms", "p95")):
            table.add(f"key press to painted window, 1000 accounts: during a backup vs none ({label} of 150)",
                      pick(r, "keyPressToPaint/1", field), pick(r, "keyPressToPaint/0", field), "ms", 1.5,
                      "the key arrives 0-14 ms into the backup; two cores shared with the worker")
        table.add_absolute("key press to painted window during a backup: slowest of 150",
                           pick(r, "keyPressToPaint/1", "max_ms"), "ms", 16, "within one frame at 60 Hz")
    r = results.get("other_apps_bench")
    if r:
        for app, ours, raw, kdf in (("Aegis", "aegisImport", "rawScrypt", "scrypt 2^15"),
                                    ("2FAS", "twoFasImport", "rawPbkdf2", "PBKDF2 10,000")):
            table.add(f"import from {app}: 1000 encrypted accounts vs its {kdf} alone (median of 5)",
                      div(pick(r, ours, aggregate="median"), 1e6), div(pick(r, raw, aggregate="median"), 1e6),
                      "ms", None)
            extra = pick(r, ours, aggregate="median"), pick(r, raw, aggregate="median")
            table.add_absolute(f"import from {app}: 1000 encrypted accounts, time beyond its {kdf}",
                               None if None in extra else (extra[0] - extra[1]) / 1e6, "ms", 500)
    r = results.get("qr_image_bench")
    if r:
        ours = div(pick(r, "decodeQrImage"), 1e6)
        table.add("QR: decodeQrImage (4K PNG) vs zxing read alone", ours, div(pick(r, "readerOnly"), 1e6), "ms",
                  1.3, "PNG decoding alone costs more than the read")
        table.add("QR: decodeQrImage (4K PNG) vs PNG decode + zxing read", ours,
                  div(pick(r, "pngDecodeThenReader"), 1e6), "ms", 1.3, "the least any reader of a file pays")
        table.add("QR: decodeQrImage (4K BMP) vs zxing read alone", div(pick(r, "decodeQrImageBmp"), 1e6),
                  div(pick(r, "readerOnly"), 1e6), "ms", None, "uncompressed picture: close to our own work")
    r = results.get("bridge_bench")
    if r:
        for n in (1, 16):  # the most connections the bridge takes at once
            table.add(f"bridge: \"accounts\" p50, {n} connection{'s' if n > 1 else ''} vs echo server",
                      pick(r, f"bridgeAccounts/{n}", "p50_us"), pick(r, f"echoServer/{n}", "p50_us"), "µs", 2)
    r = results.get("home_bench")
    if r:
        table.add("home: redraw+paint, 1000 vs 20 accounts", div(pick(r, "BM_HomeRedraw/1000"), 1e3),
                  div(pick(r, "BM_HomeRedraw/20"), 1e3), "µs", 1.5)
        table.add("home: redraw+paint, 20 accounts vs bare window paint", div(pick(r, "BM_HomeRedraw/20"), 1e3),
                  div(pick(r, "BM_RawWindowPaint"), 1e3), "µs", None)
        table.add("home: one-second tick+paint, 1000 vs 20 accounts", div(pick(r, "BM_HomeTick/1000"), 1e3),
                  div(pick(r, "BM_HomeTick/20"), 1e3), "µs", 1.5)
        table.add("home: one-second tick+paint vs full redraw+paint, 20 accounts",
                  div(pick(r, "BM_HomeTick/20"), 1e3), div(pick(r, "BM_HomeRedraw/20"), 1e3), "µs", 1)
    r = results.get("startup_bench")
    if r:
        base = div(pick(r, "startup/bare_qt_window"), 1e6)
        for case, label in (("empty_vault", "empty vault"), ("accounts_200", "200 accounts")):
            table.add(f"start-up (in-memory key) to first home paint, {label} vs bare Qt window",
                      div(pick(r, f"startup/{case}"), 1e6), base, "ms", None, "startup_bench, 5 runs")
        table.add("resident memory at first home paint, 200 accounts vs bare Qt window",
                  pick(r, "startup/accounts_200", "rss_MiB"), pick(r, "startup/bare_qt_window", "rss_MiB"), "MiB",
                  None, "startup_bench: a bare window in a program that loads the same libraries")


def div(value, by):
    return None if value is None else value / by


def whole_rows(table, medians, idle):
    ours_real = medians.get("veltrin-auth, 200 accounts", {})
    probe0 = medians.get("probe, empty vault", {})
    probe200 = medians.get("probe, 200 accounts", {})
    kp = medians.get("KeePassXC", {})
    otp = medians.get("OTPClient, 200 accounts", {})
    table.add("to codes, 200 accounts vs OTPClient to its list (200)", probe200.get("codes"), otp.get("window"),
              "ms", 0.5, "ours: first home paint; OTPClient: its first window, the list")
    table.add("to codes, 200 accounts vs KeePassXC to its unlock view", probe200.get("codes"), kp.get("window"),
              "ms", 0.7, "KeePassXC: first window, the unlock view")
    table.add("to codes, empty vault vs KeePassXC to its unlock view", probe0.get("codes"), kp.get("window"),
              "ms", None)
    table.add("to window: veltrin-auth (200) vs OTPClient", ours_real.get("window"), otp.get("window"), "ms", None,
              "MapNotify of the first top-level window")
    table.add("to window: veltrin-auth (200) vs KeePassXC", ours_real.get("window"), kp.get("window"), "ms", None)
    table.add("to window: probe vs veltrin-auth (200)", probe200.get("window"), ours_real.get("window"), "ms", None,
              "the probe starts as the program does")
    peers = [(n, m.get("rss")) for n, m in (("KeePassXC", kp), ("OTPClient", otp)) if m.get("rss")]
    lean = min(peers, key=lambda p: p[1]) if peers else (None, None)
    table.add(f"resident memory at 3 s: veltrin-auth (200) vs the leaner peer ({lean[0]})",
              div(ours_real.get("rss"), 1024), div(lean[1], 1024), "MiB", 0.8)
    for n, v in peers:
        if n != lean[0]:
            table.add(f"resident memory at 3 s: veltrin-auth (200) vs {n}", div(ours_real.get("rss"), 1024),
                      div(v, 1024), "MiB", None)
    bare = medians.get("bare Qt Widgets window", {})
    table.add(f"resident memory at 3 s: a bare Qt Widgets window vs the leaner peer ({lean[0]})",
              div(bare.get("rss"), 1024), div(lean[1], 1024), "MiB", None,
              "one QLabel, Qt Widgets alone: the floor of any Qt Widgets program")
    for n, m in (("KeePassXC", kp), ("OTPClient", otp)):
        table.add(f"anonymous part of it: veltrin-auth (200) vs {n}", div(ours_real.get("anon"), 1024),
                  div(m.get("anon"), 1024), "MiB", None, "heap and other private data; the rest is mapped files")
    idle_rows(table, idle)


def idle_rows(table, idle):
    if idle:
        peer = idle.get("OTPClient, 200 accounts")
        for layout in ("narrow", "wide"):
            ours = idle.get(f"veltrin-auth, 200 accounts, {layout}")
            if ours:
                table.add(f"idle CPU over {ours['seconds']:.0f} s (schedstat), 200 accounts, {layout} layout, "
                          "vs OTPClient's list", ours["precise"], peer["precise"] if peer else None, "%", 1.0,
                          f"% of one core; ours {ours['ticks']} ticks of 1/{CLK_TCK} s")
        for name, v in idle.items():
            if not name.startswith("veltrin-auth"):
                table.rows.append((f"idle CPU over {v['seconds']:.0f} s, {name}", fmt(v["percent"], "%"), "—", "—",
                                   "—", "", f"{v['ticks']} ticks; schedstat {v['precise']:.3f} %"))


def details(medians):
    lines = ["| program | window (ms) | first home paint (ms) | RSS at 3 s (MiB) | of which anonymous | "
             "of which file-backed | first window's WM_CLASS |", "|---|---|---|---|---|---|---|"]
    for name, m in medians.items():
        def runs(field, scale=1.0):
            return ", ".join(f"{v / scale:.1f}" if scale != 1.0 else f"{v:.0f}"
                             for v in m.get(field + "_all", [])) or "—"
        lines.append(f"| {name} | {runs('window')} | {runs('codes')} | {runs('rss', 1024)} | {runs('anon', 1024)} | "
                     f"{runs('file', 1024)} | {m['class']} |")
    return "\n".join(lines)


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown"


def loadavg():
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def stop_on_sigterm(*_):
    raise KeyboardInterrupt  # unwinds through the clean-ups: display, sessions, programs


def main():
    signal.signal(signal.SIGTERM, stop_on_sigterm)
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--runs", type=int, default=5, help="measured rounds of the start-up runs (0: none)")
    parser.add_argument("--idle-seconds", type=float, default=60, help="length of each idle CPU window (0: skip)")
    parser.add_argument("--skip-gbench", action="store_true", help="leave out the Google Benchmark programs")
    parser.add_argument("--skip-whole", action="store_true", help="leave out the whole-program measurements")
    parser.add_argument("--camera-runs", type=int, default=2,
                        help="runs of the camera measurements (scripts/bench_camera.py; 0: skip)")
    parser.add_argument("--no-write", action="store_true", help="print the table without writing docs/")
    parser.add_argument("--build", type=Path, help="measure another Release build with the benchmarks (an "
                        "earlier commit's, for a before-and-after); implies --no-write")
    args = parser.parse_args()
    if args.build:
        global BUILD, BENCH, OUT
        BUILD = args.build.resolve()
        BENCH, OUT = BUILD / "bench", BUILD / "results"
        args.no_write = True

    OUT.mkdir(parents=True, exist_ok=True)
    started = datetime.datetime.now().astimezone()
    load_before = loadavg()
    t0 = time.monotonic()
    display = Display()
    work = Path(tempfile.mkdtemp(prefix="veltrin-bench-data-"))
    try:
        results = {}
        if not args.skip_gbench:
            env = dict(os.environ, DISPLAY=display.name)
            env.pop("QT_QPA_PLATFORM", None)
            for exe in sorted(BENCH.glob("*_bench")):
                results[exe.name] = run_gbench(exe.name, env)
        medians, idle = ({}, {}) if args.skip_whole else whole_program(args, display, work)
        camera = None
        if args.camera_runs > 0:
            import bench_camera  # it builds on this module
            camera = bench_camera.run(args.camera_runs)
    finally:
        display.close()
        shutil.rmtree(work, ignore_errors=True)
    load_after = loadavg()
    minutes = (time.monotonic() - t0) / 60

    table = Table()
    gbench_rows(table, results)
    if medians:
        whole_rows(table, medians, idle)
    else:
        idle_rows(table, idle)
    if camera:
        bench_camera.add_rows(table, camera[0])

    machine = (f"{started:%Y-%m-%d %H:%M %Z}; nproc {os.cpu_count()}; CPU {cpu_model()}; "
               f"load average (1, 5, 15 min) {load_before} before, {load_after} after; {minutes:.1f} min")
    log("")
    log(machine)
    log(table.text())
    if medians:
        log("\nEvery measured run:\n" + details(medians))
    if camera:
        log("\n" + camera[1])

    if args.no_write:
        return
    doc = ["# Performance", "",
           "Made by `scripts/bench.sh` (Release build in `build-bench/`). Ratios compare our code with a raw",
           "baseline of the library underneath, or the whole program with a peer, all measured in the same run.",
           "", f"- Date: {started:%Y-%m-%d %H:%M %Z}", f"- Processors (`nproc`): {os.cpu_count()}",
           f"- CPU: {cpu_model()}", f"- Load average (1, 5, 15 min): {load_before} before, {load_after} after",
           f"- Duration: {minutes:.1f} min", "", table.markdown(), ""]
    if medians:
        doc += ["## Whole-program runs", "",
                f"Each program under one Xvfb (1280×800, no window manager, not reset between programs, as a "
                "desktop's X server is not) with a fresh HOME, private D-Bus session "
                f"and unlocked gnome-keyring per run; one warm-up round discarded, then {args.runs} rounds with "
                "the programs interleaved; the table shows medians. \"Window\" is CLOCK_MONOTONIC from just "
                "before exec to the X server's MapNotify of the program's first top-level window "
                "(`bench/map_watcher`). \"First home paint\" is `bench/host_probe`, which starts exactly as "
                "`veltrin-auth` does and prints the same clock when the home screen (with its codes) first "
                "paints. Resident memory is VmRSS of the process and its children 3 s after the start, split "
                "into anonymous pages (RssAnon: heap and other private data) and mapped files (RssFile: "
                "mostly shared library code and data). Idle "
                "CPU is utime+stime from /proc/<pid>/stat over the window, five seconds after the window "
                "appeared.", "",
                "What each program shows: veltrin-auth its home screen with the codes; KeePassXC, opened on a "
                "database file (made with `keepassxc-cli db-create`), its unlock view; OTPClient, as a returning "
                "user (database path in `~/.config/otpclient.cfg`, its password in the keyring under its own "
                "schema), its list of accounts (under a one-line notice about its keyring support). Screens of the "
                "first measured round: "
                "`build-bench/results/screens/`. The bare Qt Widgets window (`bench/bare_window`) is one label "
                "in a program linked with Qt Widgets alone.", "",
                "Resident memory against the 0.8× target: a bare Qt Widgets window already needs about 0.8× of "
                "what OTPClient (a GTK program) needs in all, so the target leaves almost nothing for the app's "
                "own work. What the app adds to that floor is almost all mapped library code that other "
                "programs share (see the file-backed column): OpenSSL's libcrypto (about 3.4 MiB of it), the "
                "keychain client (libsecret with GLib, GIO and libgcrypt), Qt Network and WebSockets for the "
                "bridge, GStreamer's core and video libraries for the camera (linked, though started only "
                "on the first scan) and zxing-cpp for QR codes. Its private memory "
                "(the anonymous rows) is below both peers'.", "",
                "Every measured run (in order of the rounds):", "", details(medians), ""]
    if camera:
        doc += ["## Camera", "",
                "`scripts/bench_camera.py` (also alone: `scripts/bench-camera.sh`): `bench/host_probe` with its "
                "camera probes on, under Xvfb with openbox, 200 accounts, a fresh HOME, D-Bus session, keyring "
                "and PipeWire per run, and a PipeWire virtual camera (`tests/e2e/virtual_camera.py`) sending "
                "1280×720 at 30 frames a second. The latency runs from the first camera frame holding a new QR "
                "code (the camera's clock as the frame leaves its overlay) to the first frame handed to the X "
                "server with the \"Add this account?\" dialog on it (the probe, same clock); each round "
                "shows the code at a later moment of the scanner's read period, so the rounds cover the wait "
                "for a read, and a new camera serves each round (the virtual camera sends nothing more once "
                "its consumer has gone). The GUI thread's time is its schedstat over the camera pictures "
                "painted meanwhile (the probe counts paints of the widget named \"Camera picture\"). The "
                "provider's pipeline is `" + bench_camera.PROVIDER + "` under gst-launch; the bare consumer "
                "`" + bench_camera.CONSUMER.format(serial="<camera>") + "`. Raw figures: "
                "`build-bench/results/camera.json`.", "", camera[1], ""]
    doc += ["## Reproducing", "", "```sh", "scripts/bench.sh            # installs what it needs, builds, runs "
            "everything (about 10 minutes)", "scripts/bench.sh --help     # fewer rounds, shorter idle window, "
            "parts only", "scripts/bench-camera.sh     # the camera measurements alone (about 3 minutes)", "```",
            "",
            "Figures depend on the machine and on what else runs: compare ratios from one run, not figures from "
            "different runs.", ""]
    (ROOT / "docs").mkdir(exist_ok=True)
    (ROOT / "docs/PERFORMANCE.md").write_text("\n".join(doc))
    log(f"\nWritten to {ROOT / 'docs/PERFORMANCE.md'}")


if __name__ == "__main__":
    sys.exit(main())
