#!/usr/bin/env python3
"""The real window's splash and the page's question boxes.

The splash: the window shows the splash picture fitted to 640 x 360 in its 1100 x 720 client
area, centred, in the dark and in the light theme (chosen by the saved option). The oracle is the
picture file itself: the box around its drawing, found by ImageMagick, halved and centred, must
be where the box around the drawing on the screen is.

The questions: a page (served under the release page's Content-Security-Policy) asks twice with
confirm() and once with alert(), as the page asks its close question. Each box must be the
program's own dialog titled "Kelvra" (never WebKit's "JavaScript - <address>"), and the answers
given with the keyboard (Return, then Escape, then Return) must reach the page, which reports
them through the bridge. A stop signal ends the program while a box is still open. Keeps the
screenshots.

Usage: KelvraWindowDialogs_test.py <kelvra-window-testhost> <release page archive> <page folder>
                                   <splash-dark.png> <splash-light.png> <screenshot folder>"""
import html
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_archive import pack_archive, read_archive  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import wait_for_window  # noqa: E402

host, release_archive, page_folder, splash_dark, splash_light, shots = sys.argv[1:7]
os.makedirs(shots, exist_ok=True)
WAIT_SECONDS = 60  # an upper bound for one awaited step, never a timing assertion
CLIENT = (1100, 720)
FITTED = (640, 360)


def page_archive(path):
    index = read_archive(release_archive)["index.html"].decode()
    found = re.search(r'<meta http-equiv="Content-Security-Policy" content="([^"]*)"', index)
    assert found, "the release page carries no Content-Security-Policy"
    files = {}
    for folder, _, names in os.walk(page_folder):
        for name in names:
            full = os.path.join(folder, name)
            with open(full, "rb") as f:
                text = f.read().decode().replace("@CSP@", found.group(1))
            files[os.path.relpath(full, page_folder).replace(os.sep, "/")] = text.encode()
    with open(path, "wb") as f:
        f.write(pack_archive(files))


def xdotool(*args, check=True):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=check).stdout


def drawing_box(png, crop=None):
    """The box (x, y, w, h) around what differs from the picture's corner colour."""
    args = ["convert", png]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    out = subprocess.run(args + ["-fuzz", "12%", "-format", "%@", "info:"],
                         capture_output=True, text=True, check=True).stdout.strip()
    w, h, x, y = map(int, re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", out).groups())
    return x, y, w, h


def expected_box(picture):
    """Where the drawing of the picture lies once it is fitted and centred in the client area."""
    x, y, w, h = drawing_box(picture)
    size = subprocess.run(["identify", "-format", "%w %h", picture], capture_output=True, text=True,
                          check=True).stdout.split()
    factor = FITTED[0] / int(size[0])
    left, top = (CLIENT[0] - FITTED[0]) // 2, (CLIENT[1] - FITTED[1]) // 2
    return left + x * factor, top + y * factor, w * factor, h * factor


def window_origin(window):
    geometry = dict(re.findall(r"(\w+)=(\d+)", xdotool("getwindowgeometry", "--shell", window)))
    assert (int(geometry["WIDTH"]), int(geometry["HEIGHT"])) == CLIENT, geometry
    return int(geometry["X"]), int(geometry["Y"])


def write_prefs(config, members):
    path = os.path.join(config, "kelvra-pref.json")
    try:
        with open(path) as f:
            doc = json.load(f)
    except OSError:
        doc = {}
    doc.setdefault("TApplication", {}).setdefault("fmain", {}).update(members)
    with open(path + ".tmp", "w") as f:
        json.dump(doc, f)
    os.replace(path + ".tmp", path)


def read_pref(config, key):
    try:
        with open(os.path.join(config, "kelvra-pref.json")) as f:
            return json.load(f)["TApplication"]["fmain"].get(key)
    except (OSError, KeyError, ValueError):
        return None


def start(work, archive, theme):
    config = os.path.join(work, "config-" + theme)
    os.makedirs(config)
    write_prefs(config, {"options": json.dumps({"theme": theme})})
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"KELVRA_CONFIG_DIR": config, "GTK_THEME": "Adwaita",
                "XDG_CACHE_HOME": os.path.join(work, "cache"), "XDG_DATA_HOME": os.path.join(work, "data")})
    proc = subprocess.Popen([host, archive], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    window = wait_for_window("^Kelvra$", proc)
    return proc, config, window


def check_splash(window, picture, shot):
    """The splash shows until its timer ends (the page never says it is ready): the drawing must
    be found where the fitted picture puts it."""
    left, top = window_origin(window)
    want = expected_box(picture)
    deadline = time.monotonic() + WAIT_SECONDS
    seen = None
    while time.monotonic() < deadline:
        subprocess.run(["import", "-window", "root", shot], check=True)
        seen = drawing_box(shot, (CLIENT[0], CLIENT[1], left, top))
        if seen[2] > 20 and seen[3] > 20:
            break
        time.sleep(0.2)
    assert seen is not None and all(abs(a - b) <= 4 for a, b in zip(seen, want)), \
        "the splash drawing is at %s, the fitted picture puts it at %s; see %s" % (seen, want, shot)


def dialog_window(main):
    """The one question box over the main window: a window titled "Kelvra" besides it, and none
    titled the way WebKit titles its own boxes."""
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        foreign = xdotool("search", "--onlyvisible", "--name", "JavaScript", check=False).split()
        assert not foreign, "a box titled %r was shown" % xdotool("getwindowname", foreign[0])
        others = [w for w in xdotool("search", "--onlyvisible", "--name", "^Kelvra$", check=False).split() if w != main]
        if others:
            return others[0]
        time.sleep(0.2)
    raise AssertionError("no question box appeared")


def answer(main, key, shot=None):
    box = dialog_window(main)
    if shot:
        subprocess.run(["import", "-window", "root", shot], check=True)
    xdotool("windowfocus", "--sync", box)
    xdotool("key", key)
    deadline = time.monotonic() + WAIT_SECONDS
    while box in xdotool("search", "--onlyvisible", "--name", "^Kelvra$", check=False).split():
        assert time.monotonic() < deadline, "the box did not close on %s" % key
        time.sleep(0.1)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    out = proc.communicate(timeout=WAIT_SECONDS)[0]
    assert proc.returncode == 0, (proc.returncode, out.decode(errors="replace"))


def main():
    with tempfile.TemporaryDirectory() as work:
        archive = os.path.join(work, "page.kvar")
        page_archive(archive)
        for theme, picture in (("dark", splash_dark), ("light", splash_light)):
            proc, config, window = start(work, archive, theme)
            try:
                check_splash(window, picture, os.path.join(shots, "kelvra-splash-%s.png" % theme))
                if theme == "light":
                    write_prefs(config, {"scriptDialogGo": "yes"})
                    answer(window, "Return", os.path.join(shots, "kelvra-question.png"))
                    answer(window, "Escape")
                    answer(window, "Return")
                    deadline = time.monotonic() + WAIT_SECONDS
                    while read_pref(config, "scriptDialogReport") is None:
                        assert time.monotonic() < deadline and proc.poll() is None, "the page never reported"
                        time.sleep(0.2)
                    report = json.loads(read_pref(config, "scriptDialogReport"))
                    assert report == {"first": True, "second": False, "alerted": True}, report
                    # A stop signal closes the program although a box still waits for an answer.
                    dialog_window(window)
            finally:
                stop(proc)
    print("ok: splash fitted in both themes; the page's questions asked in the program's own boxes")


main()
