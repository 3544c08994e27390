#!/usr/bin/env python3
"""Starts the desktop program again and again and times each launch from the spawn to the line
the window logs when the page sends "ui.ready" (a GLib debug message of the domain "Kelvra",
shown with G_MESSAGES_DEBUG). Needs a display; run through bench/launch/launch.sh.

Usage: launch_to_ready.py <Kelvra> <launches>"""
import os
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

READY = b"the page is ready"
WAIT_SECONDS = 60


def launch(program, session):
    """One launch with a fresh configuration folder; returns the seconds from the spawn to
    "ui.ready"."""
    with tempfile.TemporaryDirectory() as config:
        env = {**os.environ, "G_MESSAGES_DEBUG": "Kelvra", "GTK_THEME": "Adwaita",
               "KELVRA_CONFIG_DIR": config,
               "XDG_CACHE_HOME": os.path.join(session, "cache"),
               "XDG_DATA_HOME": os.path.join(session, "data")}
        start = time.monotonic()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        seen = b""
        try:
            while READY not in seen:
                left = start + WAIT_SECONDS - time.monotonic()
                ready, _, _ = select.select([proc.stdout], [], [], max(left, 0))
                chunk = os.read(proc.stdout.fileno(), 65536) if ready else b""
                if not chunk:
                    sys.exit("no \"ui.ready\" from the page: %s" % seen.decode(errors="replace"))
                seen += chunk
            elapsed = time.monotonic() - start
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.communicate(timeout=WAIT_SECONDS)
        if proc.returncode != 0:
            sys.exit("Kelvra ended with %d" % proc.returncode)
        return elapsed


def main():
    program, launches = sys.argv[1], int(sys.argv[2])
    with open("/proc/cpuinfo") as f:
        model = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "?")
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("processor: %s, %d cores; load %s" % (model, os.cpu_count(), load))
    # The cache and data folders are the session's, shared by its launches as in any session:
    # the accessibility bus that the first launch starts lives on with the display and keeps
    # its socket in the cache folder.
    with tempfile.TemporaryDirectory() as session:
        for folder in ("cache", "data"):
            os.mkdir(os.path.join(session, folder))
        launch(program, session)  # untimed: the page cache
        times = [launch(program, session) for _ in range(launches)]
    print("launch to ui.ready, %d launches (s): %s" % (
        launches, " ".join("%.3f" % t for t in times)))
    print("median %.3f s, fastest %.3f s, slowest %.3f s" % (
        statistics.median(times), min(times), max(times)))


main()
