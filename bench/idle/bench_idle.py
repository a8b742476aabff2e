#!/usr/bin/python3
"""The launcher at rest, measured from outside: the real program under the current X
display (Xvfb) with 12 reference servers on 127.0.0.1, its presented frames read from
CARVELL_FRAME_TRACE and its CPU time from /proc.

Reports frames per second and whole-process CPU while visible and untouched, and while
minimised; the time from a pointer move to the next presented frame; and the time from a
status change being stored to the frame that shows it. Targets: at most 1 frame/s and 2% of
a core visible; 0 frames and 0.5% minimised; a frame within 20 ms of input; a changed status
drawn within 100 ms.

usage: bench_idle.py LAUNCHER KIV_SERVER [SECONDS]
"""
import ctypes
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

launcher, kiv_server = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2])
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
scratch = tempfile.mkdtemp(prefix="carvell-bench-idle.")
children = []


def start_server(index, port=0):
    log = open(os.path.join(scratch, f"server{index}.log"), "w+")
    proc = subprocess.Popen([kiv_server, "--port", str(port), "--name", f"Server {index}", "--players", str(index),
                             "--max-players", "32"], stdout=log, stderr=subprocess.STDOUT)
    children.append(proc)
    for _ in range(200):
        log.seek(0)
        found = re.search(r"listening on 127\.0\.0\.1:(\d+)", log.read())
        if found:
            return proc, int(found.group(1))
        time.sleep(0.02)
    raise SystemExit("a reference server did not start")


def frames(trace, costs=False):
    """(time in ms, reason) of every presented frame so far; with costs, (time, reason, cost)."""
    try:
        with open(trace) as f:
            return [(float(p[1]), p[2], float(p[3])) if costs else (float(p[1]), p[2])
                    for p in (line.split() for line in f) if p and p[0] == "frame"]
    except FileNotFoundError:
        return []


def wakes(trace):
    with open(trace) as f:
        return [(float(p[1]), int(p[2])) for p in (line.split() for line in f) if p and p[0] == "wake"]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout.strip()


class Pointer:
    """Moves the pointer through XTest on one open connection, so a move reaches the server
    within a flush rather than after a program start."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)


def settle(trace, quiet=1.5, limit=20.0):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        before = len(frames(trace))
        time.sleep(quiet)
        if len(frames(trace)) == before:
            return


def measure(trace, pid, span):
    n0, c0, t0 = len(frames(trace)), cpu_seconds(pid), time.monotonic()
    time.sleep(span)
    n1, c1, t1 = len(frames(trace)), cpu_seconds(pid), time.monotonic()
    return (n1 - n0) / (t1 - t0), 100.0 * (c1 - c0) / (t1 - t0)


try:
    servers = [start_server(i) for i in range(12)]
    entries = ",".join(f'{{"name": "Server {i}", "ip": "127.0.0.1", "port": "{port}"}}'
                       for i, (_, port) in enumerate(servers))
    with open(os.path.join(scratch, "launcher.config.json"), "w") as f:
        f.write('{"directories": {"game": {"path": ""}, "steam": {"path": ""}}, "servers": [' + entries +
                '], "settings": {"fullscreen": false, "skip_intro": true}, "version": "1.0.0"}')
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
        if shutil.which("openbox") else None
    if wm:
        children.append(wm)
        time.sleep(0.5)
    trace = os.path.join(scratch, "frames.txt")
    env = dict(os.environ, CARVELL_FRAME_TRACE=trace, XDG_DATA_HOME=os.path.join(scratch, "data"))
    log = open(os.path.join(scratch, "launcher.log"), "w+")
    app = subprocess.Popen([launcher], cwd=scratch, env=env, stdout=log, stderr=subprocess.STDOUT)
    children.append(app)
    for _ in range(600):
        log.seek(0)
        if log.read().count("got listing") >= 12:
            break
        time.sleep(0.05)
    window = ""
    for _ in range(100):
        window = xdotool("search", "--name", "^Carvell Online Launcher$").split("\n")[0]
        if window:
            break
        time.sleep(0.05)
    xdotool("mousemove", "1270", "10")
    settle(trace)

    fps, cpu = measure(trace, app.pid, seconds)
    print(f"visible, untouched, {seconds:.0f} s: {fps:.2f} frames/s, {cpu:.2f}% of a core (targets 1 frame/s, 2%)")

    if wm:
        xdotool("windowminimize", "--sync", window)
    else:
        xdotool("windowunmap", "--sync", window)
    time.sleep(1.0)
    fps, cpu = measure(trace, app.pid, seconds)
    print(f"minimised, {seconds:.0f} s: {fps:.2f} frames/s, {cpu:.2f}% of a core (targets 0 frames, 0.5%)")
    xdotool("windowactivate", "--sync", window) if wm else xdotool("windowmap", "--sync", window)
    settle(trace)

    # Pointer moves over the window's empty middle, each after the window came to rest.
    geometry = xdotool("getwindowgeometry", window)
    pos = re.search(r"Position: (\d+),(\d+)", geometry)
    x0, y0 = (int(pos.group(1)), int(pos.group(2))) if pos else (0, 0)
    delays, starts, costs = [], [], []
    pointer = Pointer()
    for i in range(20):
        settle(trace, quiet=0.3)
        mark = time.monotonic() * 1000.0
        pointer.move(x0 + 600 + (i % 2) * 40, y0 + 400)
        for _ in range(200):
            after = [(t, cost) for t, _, cost in frames(trace, costs=True) if t > mark]
            if after:
                delays.append(after[0][0] - mark)
                costs.append(after[0][1])
                starts.append(after[0][0] - after[0][1] - mark)
                break
            time.sleep(0.002)
    xdotool("mousemove", "1270", "10")
    if not delays:
        raise SystemExit("no pointer move presented a frame")
    print(f"pointer move to presented frame ({len(delays)} moves): median {statistics.median(delays):.1f} ms, "
          f"max {max(delays):.1f} ms (target 20 ms); of which the frame's drawing took median "
          f"{statistics.median(costs):.1f} ms, and it began median {statistics.median(starts):.1f} ms after the move")

    # Servers going away and coming back: each change, from its store to its frame.
    settle(trace)
    mark = time.monotonic() * 1000.0
    for i in range(3):
        proc, port = servers[i]
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        time.sleep(4.5)
        servers[i] = start_server(100 + i, port)
        time.sleep(4.5)
    delays = []
    shown = frames(trace)
    for at, reasons in wakes(trace):
        if at <= mark or not reasons & 1:
            continue
        later = [t for t, why in shown if t >= at and why == "records"]
        if later:
            delays.append(later[0] - at)
    if delays:
        print(f"status change stored to presented frame ({len(delays)} changes): median "
              f"{statistics.median(delays):.1f} ms, max {max(delays):.1f} ms (target 100 ms)")
    else:
        print("status change stored to presented frame: no change was traced")
    app.send_signal(signal.SIGINT)
    app.wait(timeout=10)
finally:
    for child in children:
        if child.poll() is None:
            child.kill()
            child.wait()
    shutil.rmtree(scratch, ignore_errors=True)
