#!/usr/bin/env python3
"""Kelvra's real window follows the desktop's light or dark setting while it runs, and keeps what
it writes in its own folders.

Three desktops, each on a private session bus of its own: one with the XDG settings portal
(played by python3-dbusmock) whose org.freedesktop.appearance color-scheme changes with
SettingChanged, one whose portal starts only after the window (as it can at login, or when it is
slow to start on demand), and one without a portal whose GSettings key
org.gnome.desktop.interface color-scheme changes in the desktop's dconf backend, private to that
bus and folders (written with the gsettings tool). On each the page must turn dark and light and
back, judged from screenshots of the window. Every desktop folder ($HOME and the
XDG folders) is a fresh one: after the run the data folder must be empty and WebKit's storage
must lie in the program's cache folder. Keeps the screenshots.

Usage: KelvraDesktopTheme_test.py <Kelvra> <screenshot folder> [portal|portal-late|gsettings]
(one of the desktops, or all three in turn)"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import dbus
import dbusmock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import wait_for_window  # noqa: E402

program, shots = sys.argv[1], sys.argv[2]
chosen = sys.argv[3] if len(sys.argv) > 3 else None
os.makedirs(shots, exist_ok=True)
WAIT_SECONDS = 60  # an upper bound for one awaited step, never a timing assertion
PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, check=True).stdout


def mean_luminance(png, left, top, width, height):
    """The mean luminance (0-255) of a rectangle of a screenshot, from ImageMagick."""
    out = subprocess.run(["convert", png, "-crop", f"{width}x{height}+{left}+{top}", "+repage",
                          "-colorspace", "Gray", "-format", "%[fx:255*mean]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def window_box(window_id):
    geometry = dict(re.findall(r"(\w+)=(\d+)", xdotool("getwindowgeometry", "--shell", window_id)))
    return int(geometry["X"]), int(geometry["Y"]), int(geometry["WIDTH"]), int(geometry["HEIGHT"])


class Window:
    """Kelvra on the current session bus with a private set of desktop folders."""

    def __init__(self, env):
        self.proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    def wait_ready(self, shot):
        """Waits until the page has replaced the splash: its menu bar draws text along the top of
        the window, where the splash is one flat colour."""
        window_id = wait_for_window("^Kelvra$", self.proc)
        left, top, width, _ = window_box(window_id)
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            assert self.proc.poll() is None, "Kelvra ended"
            subprocess.run(["import", "-window", "root", shot], check=True)
            out = subprocess.run(["convert", shot, "-crop", f"{width}x28+{left}+{top}", "+repage",
                                  "-colorspace", "Gray", "-format", "%[fx:standard_deviation]", "info:"],
                                 capture_output=True, text=True, check=True).stdout
            if float(out) > 0.02:
                return window_id
            time.sleep(0.3)
        raise AssertionError("the page never replaced the splash; see %s" % shot)

    def close(self):
        self.proc.send_signal(signal.SIGTERM)
        out = self.proc.communicate(timeout=WAIT_SECONDS)[0]
        assert self.proc.returncode == 0, (self.proc.returncode, out.decode(errors="replace"))


def wait_theme(window_id, dark, shot):
    """Waits until the window's page shows the theme asked for; keeps the last screenshot."""
    left, top, width, height = window_box(window_id)
    deadline = time.monotonic() + WAIT_SECONDS
    seen = None
    while time.monotonic() < deadline:
        subprocess.run(["import", "-window", "root", shot], check=True)
        seen = mean_luminance(shot, left, top, width, height)
        if (seen < 90) if dark else (seen > 170):
            return
        time.sleep(0.3)
    raise AssertionError("the page did not turn %s (mean luminance %s); see %s"
                         % ("dark" if dark else "light", seen, shot))


def desktop_folders(work):
    folders = {name: os.path.join(work, name) for name in ("home", "data", "cache", "xdgconfig")}
    for folder in folders.values():
        os.makedirs(folder)
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update({"HOME": folders["home"], "XDG_DATA_HOME": folders["data"],
                "XDG_CACHE_HOME": folders["cache"], "XDG_CONFIG_HOME": folders["xdgconfig"],
                "KELVRA_CONFIG_DIR": os.path.join(work, "config"), "GTK_THEME": "Adwaita"})
    # A session's runtime folder, private to the run (the desktop's services keep sockets there).
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env["XDG_RUNTIME_DIR"] = runtime
    return folders, env


def check_folders(folders):
    left = sorted(os.listdir(folders["data"]))
    assert left == [], "the desktop's data folder holds %s" % left
    browser = os.path.join(folders["cache"], "Kelvra", "WebView2")
    assert os.path.isdir(browser) and os.listdir(browser), "WebKit wrote nothing in %s" % browser


def private_bus(env):
    """A session bus of its own, started with the run's folders so that the services it starts
    (dconf among them) write there and nowhere else. Returns its pid and address."""
    lines = subprocess.run(["dbus-daemon", "--fork", "--session", "--print-address=1", "--print-pid=1"],
                           env=env, capture_output=True, text=True, check=True).stdout.split()
    address, pid = lines[0], int(lines[1])
    env["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    return pid, address


def start_portal(address, scheme):
    """The settings portal played by dbusmock: ReadOne answers the colour scheme, and change()
    sets it and sends SettingChanged as the real portal does."""
    portal = dbusmock.DBusTestCase.spawn_server(PORTAL, PORTAL_PATH, SETTINGS, stdout=subprocess.DEVNULL)
    bus = dbus.bus.BusConnection(address)
    mock = dbus.Interface(bus.get_object(PORTAL, PORTAL_PATH), dbusmock.MOCK_IFACE)
    mock.AddProperty(SETTINGS, "Scheme", dbus.UInt32(scheme))
    code = ("ret = dbus.UInt32(self.Get('%s', 'Scheme'), variant_level=1) "
            "if (args[0], args[1]) == ('org.freedesktop.appearance', 'color-scheme') "
            "else dbus.UInt32(0, variant_level=1)" % SETTINGS)
    mock.AddMethod(SETTINGS, "ReadOne", "ss", "v", code)

    def change(value):
        props = dbus.Interface(bus.get_object(PORTAL, PORTAL_PATH), dbus.PROPERTIES_IFACE)
        props.Set(SETTINGS, "Scheme", dbus.UInt32(value))
        mock.EmitSignal(SETTINGS, "SettingChanged", "ssv",
                        ["org.freedesktop.appearance", "color-scheme", dbus.UInt32(value, variant_level=1)])

    return portal, change


def portal_run(work, late=False):
    """The portal there from the start, or (late) starting only once the window shows."""
    folders, env = desktop_folders(work)
    pid, address = private_bus(env)
    portal = None
    name = "portal-late" if late else "portal"
    try:
        if not late:
            portal, change = start_portal(address, 1)
        window = Window(env)
        try:
            wid = window.wait_ready(os.path.join(shots, "kelvra-%s-start.png" % name))
            if late:
                wait_theme(wid, False, os.path.join(shots, "kelvra-%s-start.png" % name))
                portal, change = start_portal(address, 0)
            change(1)  # prefer dark
            wait_theme(wid, True, os.path.join(shots, "kelvra-%s-dark.png" % name))
            change(2)  # prefer light
            wait_theme(wid, False, os.path.join(shots, "kelvra-%s-light.png" % name))
            change(1)
            wait_theme(wid, True, os.path.join(shots, "kelvra-%s-dark-again.png" % name))
        finally:
            window.close()
        check_folders(folders)
    finally:
        if portal is not None:
            portal.terminate()
            portal.wait()
        dbusmock.DBusTestCase.stop_dbus(pid)


def gsettings_run(work):
    # The desktop's own backend (dconf), started on this bus, keeps its database in the fresh
    # configuration folder.
    folders, env = desktop_folders(work)
    pid, _ = private_bus(env)
    try:

        def change(scheme):
            subprocess.run(["gsettings", "set", "org.gnome.desktop.interface", "color-scheme", scheme],
                           env=env, check=True)

        change("prefer-dark")
        window = Window(env)
        try:
            wid = window.wait_ready(os.path.join(shots, "kelvra-gsettings-dark.png"))
            wait_theme(wid, True, os.path.join(shots, "kelvra-gsettings-dark.png"))
            change("default")
            wait_theme(wid, False, os.path.join(shots, "kelvra-gsettings-light.png"))
            change("prefer-dark")
            wait_theme(wid, True, os.path.join(shots, "kelvra-gsettings-dark-again.png"))
        finally:
            window.close()
        check_folders(folders)
    finally:
        dbusmock.DBusTestCase.stop_dbus(pid)


DESKTOPS = {"portal": portal_run, "portal-late": lambda work: portal_run(work, late=True), "gsettings": gsettings_run}
if chosen is not None and chosen not in DESKTOPS:
    sys.exit("no desktop %r" % chosen)
for name, run in DESKTOPS.items():
    if chosen not in (None, name):
        continue
    with tempfile.TemporaryDirectory() as work:
        run(work)
        print("ok:", name)
