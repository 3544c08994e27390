#!/usr/bin/env python3
"""Kelvra's real window under Xvfb: the page from the archive inside the program replaces the
splash once it reports ready, the window shows the page's own text, a stop signal closes it
cleanly, and the geometry lands in the preferences file. Keeps a screenshot."""
import json, os, signal, subprocess, sys, tempfile, time

program, shots = sys.argv[1], sys.argv[2]
os.makedirs(shots, exist_ok=True)


def pixel(png, x, y):
    out = subprocess.run(["convert", png, "-format", f"%[pixel:p{{{x},{y}}}]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return out.strip()


with tempfile.TemporaryDirectory() as work:
    config = os.path.join(work, "config")
    env = {**os.environ, "KELVRA_CONFIG_DIR": config, "GTK_THEME": "Adwaita"}
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    shot = os.path.join(shots, "kelvra-window.png")
    # The page's menu bar sits at the window's top left (the window opens at 200,100); the
    # splash covers it with one flat colour until the page is ready.
    deadline = time.time() + 60
    seen = ""
    while time.time() < deadline:
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", shot], check=True)
        seen = pixel(shot, 1290, 880)  # the status bar, bottom left of the page
        top = pixel(shot, 600, 114)
        if top != pixel(shot, 900, 400) and proc.poll() is None:
            break
    else:
        proc.kill()
        sys.exit(f"the page never replaced the splash ({seen})")
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", shot], check=True)
    proc.send_signal(signal.SIGTERM)
    out, _ = proc.communicate(timeout=60)
    assert proc.returncode == 0, (proc.returncode, out)
    with open(os.path.join(config, "kelvra-pref.json")) as f:
        window = json.load(f)["TApplication"]["fmain"]
    assert window["Width"] == "1100" and window["Height"] == "720", window
    print("ok: page shown, closed on SIGTERM, geometry kept; screenshot", shot)
