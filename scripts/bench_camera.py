#!/usr/bin/python3
"""The camera scanner measured on the whole program: bench/host_probe (the program as src/host/main.cpp
starts it, plus probes) under Xvfb with openbox, 200 accounts, a fresh HOME, D-Bus session, unlocked
gnome-keyring and PipeWire per run, and a PipeWire virtual camera (tests/e2e/virtual_camera.py) sending
1280×720 at 30 frames a second. Clicks and keys come from outside (xdotool); the probe says where a control
is and prints CLOCK_MONOTONIC stamps.

- Latency: from the first camera frame holding a new QR code (the camera's "shown") to the first frame of
  the window with the "Add this account?" dialog on it. Each round: the scan page open on white for a
  second, a QR code with a new secret, the dialog cancelled, the page opened again.
- GUI thread per frame: the main thread's processor time (schedstat) while the page shows white frames,
  over the camera pictures painted meanwhile; beside it the same thread's time on the home screen.
- Process CPU (every thread) while scanning white, against the provider's pipeline alone into fakesink
  (gst-launch, no PipeWire) and against a bare consumer of the same virtual camera (pipewiresrc →
  videoconvert → videoscale → BGRx → fakesink: the app's pipeline without the app).
- Resident memory (VmRSS, children included, as scripts/bench_report.py takes it) 3 s after the start, of
  veltrin-auth and of the probe; of the probe 3 s after the scan page opened, and 3 s after it closed.

scripts/bench-camera.sh builds what this needs and runs it; scripts/bench_report.py runs it too.
"""

import argparse
import base64
import json
import math
import os
import queue
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench_report as br  # noqa: E402

BENCH = br.BENCH
VIRTUAL_CAMERA = br.ROOT / "tests/e2e/virtual_camera.py"
WIDTH, HEIGHT, FPS = 1280, 720, 30
CAMERA_NAME = "BenchCam"
# The scanner reads a frame once at least 250 ms have passed since the last read: every 8th frame.
READ_PERIOD = math.ceil(0.25 * FPS) / FPS
ACCOUNTS = 200

# The provider's own pipeline (videotestsrc makes YUY2 itself, so videoconvert passes it through), and a
# consumer doing what the app's pipeline does before the app's own work.
PROVIDER = (f"videotestsrc is-live=true pattern=white ! video/x-raw,width={WIDTH},height={HEIGHT},"
            f"framerate={FPS}/1 ! videoconvert ! video/x-raw,format=YUY2 ! fakesink")
CONSUMER = ("pipewiresrc target-object={serial} ! video/x-raw ! videoconvert ! videoscale ! "
            "video/x-raw,format=BGRx ! fakesink")


class Lines:
    """A child's standard output, line by line, read on a thread of its own."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def next(self, timeout):
        try:
            line = self.queue.get(timeout=timeout)
        except queue.Empty:
            return None
        if line is None:
            raise RuntimeError("the program ended")
        return line


def stop(proc, sig=signal.SIGTERM):
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def start_pipewire(session):
    """PipeWire and its session manager in the session (its own runtime folder and bus)."""
    log = open(session.home / "pipewire.log", "ab")
    daemons = [subprocess.Popen(["pipewire"], env=session.env, stdout=log, stderr=subprocess.STDOUT)]
    socket = Path(session.env["XDG_RUNTIME_DIR"]) / "pipewire-0"
    for _ in range(200):
        if socket.exists():
            break
        time.sleep(0.05)
    else:
        raise RuntimeError("PipeWire did not start")
    daemons.append(subprocess.Popen(["wireplumber"], env=session.env, stdout=log, stderr=subprocess.STDOUT))
    return daemons


def pipewire_nodes(env):
    return subprocess.run(["pw-cli", "ls", "Node"], env=env, capture_output=True, text=True).stdout


class Camera:
    """The virtual camera in the session's PipeWire. Its frames flow only while a program takes them, and
    it sends nothing more once its consumer has been gone for a moment (its pipewiresink waits for a
    buffer of its pool that never comes back), so the scan page is opened again on a new one."""

    def __init__(self, env):
        self.env = env
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", str(VIRTUAL_CAMERA), "--name", CAMERA_NAME, "--width", str(WIDTH), "--height",
             str(HEIGHT), "--fps", str(FPS)], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, text=True)
        self.out = Lines(self.proc.stdout)
        if self.out.next(30) != "ready":
            raise RuntimeError("the virtual camera did not start")
        self._await_node(True)

    def _await_node(self, present):
        for _ in range(200):
            if (f'node.description = "{CAMERA_NAME}"' in pipewire_nodes(self.env)) == present:
                return
            time.sleep(0.05)
        raise RuntimeError(f"the virtual camera {'never came to' if present else 'stayed in'} PipeWire")

    def serial(self):
        """Its node's serial, which pipewiresrc's target-object takes (the node's name is the program's)."""
        for node in pipewire_nodes(self.env).split("\tid ")[1:]:
            if f'node.description = "{CAMERA_NAME}"' in node:
                return re.search(r'object\.serial = "(\d+)"', node).group(1)
        raise RuntimeError("the virtual camera is not in PipeWire")

    def show(self, picture=None):
        self.proc.stdin.write(f"show {picture}\n" if picture else "blank\n")
        self.proc.stdin.flush()

    def shown(self, timeout=20):
        """CLOCK_MONOTONIC seconds at which the first frame after the last show() went out."""
        line = self.out.next(timeout)
        if not line or not line.startswith("shown "):
            raise RuntimeError(f"the camera sent no frame ({line!r})")
        return float(line.split()[1])

    def close(self):
        stop(self.proc, signal.SIGKILL)
        self._await_node(False)


class Probe:
    """bench/host_probe with its camera probes on."""

    REPORTS = ("painted", "scan shown", "scan hidden", "dialog closed", "dialog")

    def __init__(self, env):
        self.start_ns = time.monotonic_ns()
        # Its messages are kept for a run that fails.
        self.log = open(br.OUT / "camera-probe.log", "w")
        self.proc = subprocess.Popen([str(BENCH / "host_probe")], env=dict(env, VELTRIN_PROBE_CAMERA="1"),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.pid = self.proc.pid
        self.out = Lines(self.proc.stdout)
        self.seen = {}  # the latest stamp of each kind of report, in ns

    def _line(self, timeout):
        line = self.out.next(timeout)
        if line is None:
            raise TimeoutError
        for key in self.REPORTS:
            if line.startswith(key + " "):
                self.seen[key] = int(line[len(key) + 1:].split()[0])
                break
        return line

    def wait(self, key, timeout=20):
        """The stamp (ns) of the next report of this kind."""
        self.seen.pop(key, None)
        end = time.monotonic() + timeout
        try:
            while key not in self.seen:
                self._line(max(0.01, end - time.monotonic()))
        except TimeoutError:
            raise RuntimeError(f"no {key!r} from the probe") from None
        return self.seen[key]

    def ask(self, order, answer, timeout=10):
        self.proc.stdin.write(order + "\n")
        self.proc.stdin.flush()
        end = time.monotonic() + timeout
        try:
            while True:
                line = self._line(max(0.01, end - time.monotonic()))
                if line.startswith(answer + " "):
                    return line.split()[1:]
        except TimeoutError:
            raise RuntimeError(f"no answer to {order!r}") from None

    def click(self, name, display, timeout=10):
        end = time.monotonic() + timeout
        while (at := self.ask(f"where {name}", "at")) == ["none"]:
            if time.monotonic() > end:
                raise RuntimeError(f"no control named {name!r} on screen")
            time.sleep(0.1)
        # (No --sync: it waits for a motion that never comes when the pointer is already there.)
        xdotool(display, "mousemove", at[0], at[1], "click", "1")

    def paints(self):
        """How often a camera picture has been painted, and the size of the last one."""
        words = self.ask("count", "count")
        return int(words[0]), words[2]

    def close(self):
        stop(self.proc)
        self.log.close()


def xdotool(display, *args):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=True)


def thread_ns(pid):
    """Processor time (schedstat, ns) of each thread of the process: {tid: (name, ns)}."""
    out = {}
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            name = Path(f"/proc/{pid}/task/{task}/comm").read_text().strip()
            out[int(task)] = (name, int(Path(f"/proc/{pid}/task/{task}/schedstat").read_text().split()[0]))
        except OSError:
            pass
    return out


class Window:
    """Processor time of a process (its threads and children) and of its main thread over a stretch."""

    def __init__(self, pid):
        self.pid = pid
        self.t = time.monotonic()
        self.ticks = br.cpu_ticks(pid)
        self.ns = br.cpu_ns(pid)
        self.threads = thread_ns(pid)

    def end(self):
        later = Window(self.pid)
        by_name = {}
        for tid, (name, ns) in later.threads.items():
            by_name[name] = by_name.get(name, 0) + ns - self.threads.get(tid, (name, 0))[1]
        return {"seconds": later.t - self.t, "ticks": later.ticks - self.ticks, "ns": later.ns - self.ns,
                "main_ns": later.threads[self.pid][1] - self.threads[self.pid][1],
                "threads": dict(sorted(by_name.items(), key=lambda kv: -kv[1]))}


def percent(ns, seconds):
    return 100.0 * ns / (seconds * 1e9)


def sleep_until(t):
    delay = t - time.monotonic()
    if delay > 0:
        time.sleep(delay)


def seed_vault(work):
    path = work / f"vault-{ACCOUNTS}.json"
    key = subprocess.run([str(BENCH / "seed_vault"), "make", str(path), str(ACCOUNTS)], check=True,
                         capture_output=True, text=True, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    return path, key.stdout.strip()


def put_vault(session, vault):
    path, key = vault
    target = session.home / ".local/share/Veltrin/Veltrin Auth"
    target.mkdir(parents=True, exist_ok=True)
    shutil.copy(path, target / "vault.json")
    subprocess.run([str(BENCH / "seed_vault"), "put-key", key], env=session.env, check=True, capture_output=True)


def qr_code(path, n):
    """A setup code with a new secret, as a website shows it."""
    secret = base64.b32encode(os.urandom(20)).decode()
    link = f"otpauth://totp/Bench%20{n}:user{n}@example.com?secret={secret}&issuer=Bench%20{n}"
    subprocess.run(["qrencode", "-o", str(path), "-s", "6", "-m", "4", link], check=True)
    return path


def program_run(display, vault, work, args):
    """Memory of the real program at 3 s, then every camera figure of one run of the probe."""
    session = br.Session(display)
    daemons, camera, probe = [], None, None
    f = {}
    try:
        put_vault(session, vault)
        start = time.monotonic()
        real = subprocess.Popen([str(br.BUILD / "src/veltrin-auth")], env=session.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        sleep_until(start + 3.0)
        f["rss_real"] = br.rss_kb(real.pid)
        stop(real)

        daemons = start_pipewire(session)
        camera = Camera(session.env)
        probe = Probe(session.env)
        probe.wait("painted", 30)
        sleep_until(probe.start_ns / 1e9 + 3.0)
        f["rss_probe"] = br.rss_kb(probe.pid)

        # The home screen: what the main thread costs without a camera.
        time.sleep(1.0)
        w = Window(probe.pid)
        time.sleep(args.seconds)
        f["home"] = w.end()

        probe.click("Add account", display)
        probe.click("Scan QR code", display)
        opened = probe.wait("scan shown")
        camera.show()
        f["camera_open_ms"] = (camera.shown() - opened / 1e9) * 1e3
        sleep_until(opened / 1e9 + 3.0)
        f["rss_scanning"] = br.rss_kb(probe.pid)

        # White frames on the open page: the camera's running cost.
        paints_before, _ = probe.paints()
        w = Window(probe.pid)
        provider_ticks = br.cpu_ticks(camera.proc.pid)
        time.sleep(args.seconds)
        scan = w.end()
        paints_after, scan["picture"] = probe.paints()
        scan["paints"] = paints_after - paints_before
        scan["camera_ticks"] = br.cpu_ticks(camera.proc.pid) - provider_ticks
        f["scan"] = scan

        # Frames are read from the first one on, one every READ_PERIOD: the code appears at a moment of
        # that period that moves on from round to round, so the rounds cover the whole wait for a read.
        f["latency_ms"], f["to_page_closed_ms"], f["rss_rounds"] = [], [], []
        page_opened = time.monotonic()
        for n in range(args.rounds):
            sleep_until(page_opened + 1.0 + READ_PERIOD * n / args.rounds)
            probe.seen.pop("scan hidden", None)
            camera.show(qr_code(work / f"qr-{n}.png", n))
            shown = camera.shown()
            painted = probe.wait("dialog", 10)
            f["latency_ms"].append((painted / 1e9 - shown) * 1e3)
            f["to_page_closed_ms"].append((probe.seen["scan hidden"] / 1e9 - shown) * 1e3)
            xdotool(display, "key", "--clearmodifiers", "Escape")
            probe.wait("dialog closed")
            f["rss_rounds"].append(br.rss_kb(probe.pid)["VmRSS"])
            if n + 1 < args.rounds:
                camera.close()
                camera = Camera(session.env)
                camera.show()
                probe.click("Scan QR code", display)
                probe.wait("scan shown")
                page_opened = camera.shown()  # the first frame, the first read
        # The page closed and the camera let go: what stays.
        time.sleep(3.0)
        f["rss_after"] = br.rss_kb(probe.pid)
        return f
    except Exception:
        subprocess.run(["import", "-display", display, "-window", "root", str(br.OUT / "camera-failure.png")],
                       capture_output=True)
        raise
    finally:
        if probe:
            probe.close()
        if camera:
            camera.close()
        for d in reversed(daemons):
            stop(d)
        session.close()


def pipeline_cpu(display, description, seconds, with_camera):
    """Processor time of gst-launch running a pipeline, after a second to settle."""
    session = br.Session(display)
    daemons, camera, proc = [], None, None
    try:
        if with_camera:
            daemons = start_pipewire(session)
            camera = Camera(session.env)
            description = description.format(serial=camera.serial())
            camera.show()
        proc = subprocess.Popen(["gst-launch-1.0", "-q", *description.split()], env=session.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if camera:
            camera.shown()
        time.sleep(1.0)
        w = Window(proc.pid)
        time.sleep(seconds)
        return w.end()
    finally:
        if proc:
            stop(proc, signal.SIGINT)
        if camera:
            camera.close()
        for d in reversed(daemons):
            stop(d)
        session.close()


class Desktop:
    """Xvfb with openbox: a window manager makes the window the active one, as on a desktop (the scan page
    stops its camera while the app is not active)."""

    def __init__(self):
        self.display = br.Display()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.display.name),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def close(self):
        stop(self.wm)
        self.display.close()


def measure(runs, rounds=10, seconds=10.0):
    """Every run, each its own sessions; gives the raw figures of each."""
    args = argparse.Namespace(rounds=rounds, seconds=seconds)
    br.OUT.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="veltrin-bench-camera-"))
    desktop = Desktop()
    try:
        vault = seed_vault(work)
        out = []
        for run in range(runs):
            br.log(f"== camera: run {run + 1} of {runs}")
            f = program_run(desktop.display.name, vault, work, args)
            f["provider"] = pipeline_cpu(desktop.display.name, PROVIDER, seconds, False)
            f["consumer"] = pipeline_cpu(desktop.display.name, CONSUMER, seconds, True)
            out.append(f)
            br.log(summary_line(f))
        return out
    finally:
        desktop.close()
        shutil.rmtree(work, ignore_errors=True)


def summary_line(f):
    s = f["scan"]
    return (f"   latency median {statistics.median(f['latency_ms']):.0f} ms, max {max(f['latency_ms']):.0f} ms; "
            f"GUI thread {s['main_ns'] / s['paints'] / 1e6:.2f} ms per frame ({s['paints']} frames in "
            f"{s['seconds']:.1f} s); process {percent(s['ns'], s['seconds']):.1f} % of a core; RSS "
            f"{f['rss_real']['VmRSS'] / 1024:.1f} MiB at 3 s, {f['rss_scanning']['VmRSS'] / 1024:.1f} MiB scanning")


def figures(runs):
    """Medians over the runs (the latency's over every round of every run)."""
    def med(values):
        return statistics.median(values)

    def mib(key, part="VmRSS"):
        return med([f[key][part] / 1024 for f in runs])

    latency = [v for f in runs for v in f["latency_ms"]]
    closed = [v for f in runs for v in f["to_page_closed_ms"]]
    per_frame = [f["scan"]["main_ns"] / f["scan"]["paints"] / 1e6 for f in runs]
    # The home screen's main-thread time over as long a stretch, shared out over the same frames.
    home_per_frame = [f["home"]["main_ns"] / f["home"]["seconds"] * f["scan"]["seconds"] / f["scan"]["paints"] / 1e6
                      for f in runs]
    fig = {
        "rounds": len(latency), "latency_median_ms": med(latency), "latency_max_ms": max(latency),
        "to_page_closed_median_ms": med(closed), "to_page_closed_max_ms": max(closed),
        "gui_ms_per_frame": med(per_frame), "gui_ms_per_frame_max": max(per_frame),
        "gui_home_ms_per_frame": med(home_per_frame),
        "gui_net_ms_per_frame": med([a - b for a, b in zip(per_frame, home_per_frame)]),
        "frames_per_s": med([f["scan"]["paints"] / f["scan"]["seconds"] for f in runs]),
        "picture": runs[0]["scan"]["picture"],
        "main_percent": med([percent(f["scan"]["main_ns"], f["scan"]["seconds"]) for f in runs]),
        "home_main_percent": med([percent(f["home"]["main_ns"], f["home"]["seconds"]) for f in runs]),
        "process_percent": med([percent(f["scan"]["ns"], f["scan"]["seconds"]) for f in runs]),
        "process_ticks_percent": med([f["scan"]["ticks"] * 100 / br.CLK_TCK / f["scan"]["seconds"] for f in runs]),
        "provider_percent": med([percent(f["provider"]["ns"], f["provider"]["seconds"]) for f in runs]),
        "provider_ticks_percent": med([f["provider"]["ticks"] * 100 / br.CLK_TCK / f["provider"]["seconds"]
                                       for f in runs]),
        "consumer_percent": med([percent(f["consumer"]["ns"], f["consumer"]["seconds"]) for f in runs]),
        "camera_process_percent": med([f["scan"]["camera_ticks"] * 100 / br.CLK_TCK / f["scan"]["seconds"]
                                       for f in runs]),
        "camera_open_ms": med([f["camera_open_ms"] for f in runs]),
    }
    for key in ("rss_real", "rss_probe", "rss_scanning", "rss_after"):
        for part in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
            fig[f"{key}_{part}_mib"] = mib(key, part)
    threads = {}
    for f in runs:
        for name, ns in f["scan"]["threads"].items():
            threads.setdefault(name, []).append(percent(ns, f["scan"]["seconds"]))
    fig["threads_percent"] = dict(sorted(((n, med(v)) for n, v in threads.items()), key=lambda kv: -kv[1]))
    return fig


def add_rows(table, fig):
    """The camera's rows in bench_report's table."""
    table.add_absolute(f"camera: QR code in the frames → \"Add this account?\" on screen, median of {fig['rounds']}",
                       fig["latency_median_ms"], "ms", 500,
                       f"max {fig['latency_max_ms']:.0f} ms; 1280×720 at 30 fps from a PipeWire virtual camera")
    table.add_absolute("camera: GUI thread time per camera frame, white frames", fig["gui_ms_per_frame"] * 1e3,
                       "µs", 2000, f"{fig['frames_per_s']:.1f} frames/s painted at {fig['picture']}; the home "
                       f"screen's own {fig['gui_home_ms_per_frame'] * 1e3:.0f} µs per frame not taken off")
    table.add("camera: whole program while scanning vs the provider's pipeline into fakesink",
              fig["process_percent"], fig["provider_percent"], "%", None,
              f"% of one core (schedstat); that pipeline converts nothing; a bare consumer of the camera "
              f"(to BGRx, into fakesink): {fig['consumer_percent']:.1f} %")
    table.add("resident memory 3 s after the scan page opened vs at 3 s (probe, 200 accounts)",
              fig["rss_scanning_VmRSS_mib"], fig["rss_probe_VmRSS_mib"], "MiB", None,
              f"of it {fig['rss_scanning_RssShmem_mib']:.1f} MiB the camera's frames shared with PipeWire; "
              f"3 s after the page closed {fig['rss_after_VmRSS_mib']:.1f} MiB")


def report(fig, runs):
    def rss(key):
        return (f"{fig[key + '_VmRSS_mib']:.1f} MiB (anonymous {fig[key + '_RssAnon_mib']:.1f}, files "
                f"{fig[key + '_RssFile_mib']:.1f}, shared memory {fig[key + '_RssShmem_mib']:.1f})")

    ratio = fig["process_percent"] / fig["provider_percent"] if fig["provider_percent"] else float("nan")
    return "\n".join([
        f"Camera, 1280×720 at 30 frames/s, {len(runs)} runs of the program with {ACCOUNTS} accounts (medians):",
        f"- latency, QR code in the frames → \"Add this account?\" on screen: median "
        f"{fig['latency_median_ms']:.0f} ms, max {fig['latency_max_ms']:.0f} ms over {fig['rounds']} rounds "
        f"(target ≤ 500 ms); of it, to the scan page closing with the code read: median "
        f"{fig['to_page_closed_median_ms']:.0f} ms, max {fig['to_page_closed_max_ms']:.0f} ms",
        "  every round (ms), run by run: " + "; ".join(", ".join(f"{v:.0f}" for v in f["latency_ms"]) for f in runs),
        f"- GUI thread per camera frame: {fig['gui_ms_per_frame']:.3f} ms (max of the runs "
        f"{fig['gui_ms_per_frame_max']:.3f} ms; target ≤ 2 ms), {fig['frames_per_s']:.1f} frames/s painted at "
        f"{fig['picture']}, {fig['main_percent']:.2f} % of a core. On the home screen the same thread takes "
        f"{fig['home_main_percent']:.3f} % ({fig['gui_home_ms_per_frame']:.3f} ms per frame's time); taken "
        f"off: {fig['gui_net_ms_per_frame']:.3f} ms",
        f"- whole program while scanning white: {fig['process_percent']:.1f} % of a core (schedstat; utime+stime "
        f"{fig['process_ticks_percent']:.1f} %); the provider's pipeline alone into fakesink "
        f"{fig['provider_percent']:.1f} % (utime+stime {fig['provider_ticks_percent']:.1f} %), ratio {ratio:.1f}×; "
        f"a bare PipeWire consumer of the camera into fakesink {fig['consumer_percent']:.1f} %; the virtual "
        f"camera's own process meanwhile {fig['camera_process_percent']:.1f} %",
        "  by thread (% of a core): " + ", ".join(f"{n} {v:.1f}" for n, v in fig["threads_percent"].items()
                                                  if v >= 0.05),
        f"- the camera's first frame {fig['camera_open_ms']:.0f} ms after the scan page showed",
        f"- resident memory: veltrin-auth at 3 s {rss('rss_real')}; probe at 3 s {rss('rss_probe')}; 3 s after the "
        f"scan page opened {rss('rss_scanning')}; 3 s after it closed {rss('rss_after')}",
    ])


def run(runs, rounds=10, seconds=10.0):
    """Measures, keeps the raw figures in build-bench/results/camera.json and gives (figures, report)."""
    raw = measure(runs, rounds, seconds)
    fig = figures(raw)
    (br.OUT / "camera.json").write_text(json.dumps({"figures": fig, "runs": raw}, indent=1))
    return fig, report(fig, raw)


def main():
    signal.signal(signal.SIGTERM, br.stop_on_sigterm)
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=2, help="runs of the program, each in fresh sessions")
    parser.add_argument("--rounds", type=int, default=10, help="latency rounds per run")
    parser.add_argument("--seconds", type=float, default=10, help="length of each CPU measurement")
    args = parser.parse_args()
    _, text = run(args.runs, args.rounds, args.seconds)
    br.log("\n" + text + f"\n\nRaw figures: {br.OUT / 'camera.json'}")


if __name__ == "__main__":
    sys.exit(main())
