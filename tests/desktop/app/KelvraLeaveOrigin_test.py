#!/usr/bin/env python3
"""The real window keeps its page on its own origin. A page in the window (under the release
page's own Content-Security-Policy) tries to leave it every way it can towards a "foreign" HTTP
server on 127.0.0.1 that counts what reaches it: an iframe, window.open from a script and from a
click, a link into a new window, and a top-level navigation. The server must see no request,
the CSP must have refused the iframe, window.open must give no window, and the window must still
show the page, which reports through the bridge ("prefs.set") that it is still at its address.
Keeps a screenshot.

Usage: KelvraLeaveOrigin_test.py <kelvra-window-testhost> <release page archive> <page folder>
                                 <screenshot folder>"""
import html
import http.server
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_archive import pack_archive, read_archive  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import wait_for_window  # noqa: E402

host, release_archive, page_folder, shots = sys.argv[1:5]
os.makedirs(shots, exist_ok=True)
WAIT_SECONDS = 60  # an upper bound for one awaited step, never a timing assertion
PAGE_COLOUR = "srgb(32,160,96)"


def release_csp():
    index = read_archive(release_archive)["index.html"].decode()
    found = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)"', index)
    assert found, "the release page carries no Content-Security-Policy"
    return html.unescape(found.group(1))


class ForeignServer(http.server.ThreadingHTTPServer):
    """Answers everything with a red page and keeps the path of every request."""

    def __init__(self):
        self.requests = []
        super().__init__(("127.0.0.1", 0), ForeignHandler)


class ForeignHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = b"<!doctype html><body style='background:#c00'>foreign</body>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_POST = do_HEAD = do_GET

    def log_message(self, *args):
        pass


def page_files(foreign, csp):
    files = {}
    for folder, _, names in os.walk(page_folder):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                text = f.read().decode()
            text = text.replace("@FOREIGN@", foreign).replace("@CSP@", html.escape(csp))
            files[os.path.relpath(path, page_folder).replace(os.sep, "/")] = text.encode()
    return files


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True).stdout


def pixel(png, x, y):
    return subprocess.run(["convert", png, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                          capture_output=True, text=True, check=True).stdout.strip()


def main():
    server = ForeignServer()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    foreign = "http://127.0.0.1:%d" % server.server_address[1]
    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "page.kvar")
        with open(archive, "wb") as f:
            f.write(pack_archive(page_files(foreign, release_csp())))
        config = os.path.join(work, "config")
        for folder in ("cache", "data"):  # as in any session (the accessibility bus needs one)
            os.mkdir(os.path.join(work, folder))
        env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
        env.update({"KELVRA_CONFIG_DIR": config, "GTK_THEME": "Adwaita",
                    "XDG_CACHE_HOME": os.path.join(work, "cache"),
                    "XDG_DATA_HOME": os.path.join(work, "data")})
        proc = subprocess.Popen([host, archive], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT)
        try:
            run_page(proc, config, server, foreign)
        finally:
            if proc.poll() is None:
                proc.kill()
            out = proc.communicate()[0]
            server.shutdown()
        assert proc.returncode == 0, (proc.returncode, out.decode(errors="replace"))


def wait_for_stage(proc, config, server, stage):
    """Waits until the page's report reaches stage; fails at once when the foreign server is
    reached or the window is gone."""
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        assert not server.requests, "the page reached the foreign server: %s" % server.requests
        assert proc.poll() is None, "the window closed"
        try:
            with open(os.path.join(config, "kelvra-pref.json")) as f:
                report = json.loads(json.load(f)["TApplication"]["fmain"]["leaveOriginReport"])
            if report["stage"] == stage:
                return report
        except (OSError, KeyError, ValueError):
            pass
        time.sleep(0.2)
    raise AssertionError("the page never reported %r (requests seen: %s)" % (stage,
                                                                             server.requests))


def wait_page_drawn(window, shot):
    """Takes screenshots until the window shows a page that WebKit has drawn, and returns the
    window's left and top. The page runs (and answers clicks) before its first picture, which on
    a busy machine comes seconds later; until then the window shows the splash or the empty view,
    both one flat colour along its top, where any page writes its first line."""
    geometry = dict(re.findall(r"(\w+)=(\d+)", xdotool("getwindowgeometry", "--shell", window)))
    left, top, width = int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"])
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        subprocess.run(["import", "-window", "root", shot], check=True)
        colours = subprocess.run(["convert", shot, "-crop", f"{width}x48+{left}+{top}", "+repage", "-format", "%k",
                                  "info:"], capture_output=True, text=True, check=True).stdout
        if int(colours) > 1:
            return left, top
        assert time.monotonic() < deadline, "the window never showed a drawn page; see %s" % shot
        time.sleep(0.2)


def run_page(proc, config, server, foreign):
    wait_for_stage(proc, config, server, "automatic")
    window = wait_for_window("^Kelvra$", proc)
    xdotool("mousemove", "--window", window, "180", "104", "click", "1")  # the button
    wait_for_stage(proc, config, server, "button")
    xdotool("mousemove", "--window", window, "180", "184", "click", "1")  # the link
    report = wait_for_stage(proc, config, server, "link")

    shot = os.path.join(shots, "kelvra-leave-origin.png")
    left, top = wait_page_drawn(window, shot)
    assert pixel(shot, left + 900, top + 600) == PAGE_COLOUR, "the window no longer shows the page"

    assert server.requests == [], server.requests
    assert report["address"] == "kelvra://app.local/index.html", report
    assert report["windows"] == [{"how": "script", "opened": False},
                                 {"how": "click", "opened": False}], report
    frames = [v for v in report["violations"] if v["blocked"].startswith(foreign)]
    assert [v["directive"] for v in frames] == ["frame-src"], report
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=WAIT_SECONDS)
    print("ok: the page stayed on its origin; screenshot", shot)


main()
