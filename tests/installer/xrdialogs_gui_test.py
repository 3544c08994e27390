"""The installer's dialogs for real, under Xvfb: libxrcore64.so loaded through python3 ctypes
builds dialogs from an xrdlg.dat, xdotool types and presses keys, the window-message shim reads
and changes controls, and ImageMagick keeps screenshots and measures a coloured label.

Usage: xrdialogs_gui_test.py SCREENSHOT_FOLDER [DPI [html|wm]]   (under xvfb-run with that -dpi)
At 96 dpi without "html" the HTML plug-in is kept away, so pages show as Markdown; with "html"
the plug-in beside the library shows them; with "wm" the dialogs run under a window manager
(openbox), which says which actions it offers for each window."""

import ctypes
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_test_support import wait_for_window  # noqa: E402

LIBRARY = os.environ["XRCORE_LIBRARY"]
FIXTURES = os.path.join(os.environ["KELVRA_FIXTURES"], "installer")
SHOTS = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="xrdlg-shots-")
DPI = int(sys.argv[2]) if len(sys.argv) > 2 else 96
WITH_HTML = len(sys.argv) > 3 and sys.argv[3] == "html"
WITH_WM = len(sys.argv) > 3 and sys.argv[3] == "wm"
if not WITH_HTML:
    os.environ["XRCORE_WEBVIEW_PLUGIN"] = "/nonexistent/libxrcore64-webview.so"
os.environ["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="xrdlg-cache-")
WAIT_SECONDS = 60  # an upper bound for one awaited event, never a timing assertion

WM_ENABLE, WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH, WM_CLOSE = 0x0A, 0x0C, 0x0D, 0x0E, 0x10
BM_GETCHECK, BM_SETCHECK, BM_CLICK = 0xF0, 0xF1, 0xF5
CB_GETCOUNT, CB_GETCURSEL, CB_SETCURSEL = 0x146, 0x147, 0x14E
PBM_SETRANGE, PBM_SETPOS, PBM_SETRANGE32, PBM_GETPOS = 0x401, 0x402, 0x406, 0x408
XR_CLOSE_PROGRESS = 1038
XR_GET_RECT = 0x8001  # the shim's own: a control's rectangle in its dialog's client area
WM_QUERYUISTATE, UISF_HIDEFOCUS = 0x129, 0x1

SFX = tempfile.mkdtemp(prefix="xrdlg-sfx-")
os.chmod(SFX, 0o755)
OPENED = os.path.join(SFX, "opened")
os.mkdir(OPENED)
os.chmod(OPENED, 0o1777)
BIN = os.path.join(SFX, "bin")
os.mkdir(BIN)
with open(os.path.join(BIN, "xdg-open"), "w") as f:
    # The record appears whole: written aside, then renamed.
    f.write('#!/bin/sh\n{ id -u; for a in "$@"; do printf "[%%s]\\n" "$a"; done; } > %s/record.$$ && '
            'mv %s/record.$$ %s/record\n' % (OPENED, OPENED, OPENED))
os.chmod(os.path.join(BIN, "xdg-open"), 0o755)
os.environ["PATH"] = BIN + ":" + os.environ["PATH"]
os.environ["PKEXEC_UID"] = "65534"  # the desktop user when the test runs as root
os.environ["KELVRA_REGISTRY_DIR"] = tempfile.mkdtemp(prefix="xrdlg-registry-")

DEFINITIONS = r"""
; dialogs of the tests
[dlgmain]
W
#XR.Dlg
480
360
Kelvra Setup Test
#XR.Lab
10
10
300
22
Welcome to %APPTITLE%
10
0
HB
#XR.Lab
10
40
100
20

11
255
C
#XR.Edit
10
70
120
24

12
PRO
#XR.Combo
140
70
150
24
13
"Alpha one" Beta "%APPTITLE%"
Beta

#XR.Chk
10
100
150
20
&Check me
14
W
#XR.Cont
170
100
150
60
15
0
S
#XR.Opt
5
5
120
20
Option A
16

#XR.Opt
5
30
120
20
Option B
17
C
#EndCont
#XR.Prog
10
170
300
16
18
#XR.Img
330
10
48
48
19
%XRSFXPATH%/missing.png

#XR.Img
330
60
32
32
20
%XRSFXPATH%/logo.png
B
#XR.LView
10
195
460
115
21
%XRSFXPATH%/strip.png
#XR.But
230
322
75
26
&Next >
101
DF
#XR.But
310
322
75
26
&Yes & no
102

#XR.But
390
322
75
26
Cancel
103

#EndDlg
[dlgsecond]
C
#XR.Dlg
260
90
Second Dialog
#XR.Lab
10
10
240
40
Opens where the first one closed.
50
0

#EndDlg
[dlgdocs]

#XR.Dlg
440
330
Documents
#XR.HTML
10
10
420
200
30
file:%XRSFXPATH%/page.html
0
F
#XR.Rich
10
220
420
100
31
%XRSFXPATH%/licence.rtf
RF
#EndDlg
[dlgforeign]

#XR.Dlg
300
200
Foreign Page
#XR.HTML
10
10
280
180
60
<script>location.href = "http://127.0.0.1:%EVILPORT%/evil.html";</script>
0

#EndDlg
[dlgprogress]
C
#XR.Dlg
360
110
Copying
#XR.Lab
10
10
340
20
Copying the files of %APPTITLE%
40
0

#XR.Prog
10
40
340
20
41
#XR.But
140
72
80
26
Stop
42

#XR.But
270
72
80
26
Details
43

#EndDlg
"""

with open(os.path.join(SFX, "xrdlg.dat"), "w", encoding="utf-8") as f:
    f.write(DEFINITIONS)
with open(os.path.join(SFX, "page.md"), "w", encoding="utf-8") as f:
    f.write("[OPEN THE SITE](https://example.org/x?a=1&b=2)\n\n## %APPTITLE% notes\n\nShown in place of the HTML page.\n")
with open(os.path.join(SFX, "page.html"), "w", encoding="utf-8") as f:
    f.write('<html><head><link rel="stylesheet" href="xrstyle_rt.css"></head><body>\n'
            '<h1>%APPTITLE% page</h1><p>Shown by the web view.</p>\n'
            '<script>xrOpenExternal("  https://example.org/from page ");</script></body></html>\n')
shutil.copy(os.path.join(FIXTURES, "licence.rtf"), SFX)
subprocess.run(["convert", "-size", "32x32", "xc:#2060c0", os.path.join(SFX, "logo.png")], check=True)
subprocess.run(["convert", "-size", "16x16", "xc:#c0c0c0", "xc:#20a020", "xc:#606060", "+append",
                os.path.join(SFX, "strip.png")], check=True)

lib = ctypes.CDLL(LIBRARY)
T, I = ctypes.c_void_p, ctypes.c_int64
CALLBACK = ctypes.CFUNCTYPE(I, I, I, I)
for name, (args, result) in {
    "SetVar": ([T, T], I), "EvalVar": ([T], T), "ShowDialogBox": ([T, CALLBACK], I),
    "ShowProgressBox": ([CALLBACK], I), "AddDlgComponent": ([T, T, T, I], I),
    "XRDlgGetDlgItem": ([I, I], I), "XRWinSendMessage": ([I, I, I, I], I),
    "XRWinPostMessage": ([I, I, I, I], I),
}.items():
    getattr(lib, name).argtypes = args
    getattr(lib, name).restype = result


def u16(text):
    """A UTF-16 text with its NUL unit, alive as long as the buffer."""
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


def read_text(address):
    units = []
    array = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint16))
    while address and array[len(units)] != 0:
        units.append(array[len(units)])
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le")


def set_var(name, value):
    a, b = u16(name), u16(value)
    lib.SetVar(ctypes.addressof(a), ctypes.addressof(b))


def eval_var(text):
    a = u16(text)
    return read_text(lib.EvalVar(ctypes.addressof(a)))


def send(window, message, w=0, l=0):
    return lib.XRWinSendMessage(window, message, w, l)


def get_text(window):
    buffer = ctypes.create_string_buffer(2 * 256)
    units = send(window, WM_GETTEXT, 256, ctypes.addressof(buffer))
    return buffer.raw[:2 * units].decode("utf-16-le")


def set_text(window, text):
    buffer = u16(text)
    return send(window, WM_SETTEXT, 0, ctypes.addressof(buffer))


def rect(window):
    """Left, top, width and height of a control in its dialog's client area, through the shim."""
    values = (ctypes.c_int32 * 4)()
    if send(window, XR_GET_RECT, 0, ctypes.addressof(values)) != 1:
        return None
    return values[0], values[1], values[2] - values[0], values[3] - values[1]


def client_origin(window, dialog):
    """Where a dialog's client area starts in its X window: below the title bar that a dialog
    without system menu draws itself."""
    _, _, width, height = geometry(window)
    _, _, client_width, client_height = rect(dialog)
    return width - client_width, height - client_height


def px_rect(x, y, w, h):
    return px(x), px(y), px(w), px(h)


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True,
                          text=True, timeout=WAIT_SECONDS).stdout.strip()


def find_window(title):
    return wait_for_window("^%s$" % title)


def geometry(window):
    values = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", window).splitlines())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screenshot(name, window=None):
    """A picture of the whole screen, kept under name. With a window, taken once that window has
    drawn itself: it shows on the display as soon as it is mapped, and its first frame follows
    when its UI thread gets to it. Until then its rectangle is one flat colour (what lay beneath
    it); GTK puts a frame on the screen whole, so the first picture in which the rectangle holds
    more than one colour shows a whole frame."""
    path = os.path.join(SHOTS, name)
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        subprocess.run(["import", "-window", "root", path], check=True, timeout=WAIT_SECONDS)
        if window is None or colour_count(path, geometry(window)) > 1:
            return path
        if time.monotonic() > deadline:
            raise AssertionError("window %s never drew itself; see %s" % (window, path))
        time.sleep(0.05)


def colour_count(path, area):
    """How many colours a rectangle (left, top, width, height) of a screenshot holds."""
    left, top, width, height = area
    out = subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (width, height, left, top), "+repage",
                          "-format", "%k", "info:"], check=True, capture_output=True, text=True).stdout
    return int(out)


def red_area(path):
    """Width and height of the pure red pixels of a screenshot."""
    out = subprocess.run(["convert", path, "-fill", "black", "+opaque", "#ff0000", "-trim", "-format",
                          "%w %h", "info:"], check=True, capture_output=True, text=True).stdout
    return tuple(int(v) for v in out.split())


def fill_height(path, left, top, width, height):
    """Height of the area that has the colour found 4 pixels into the left end, at mid-height, of
    a rectangle of a screenshot: a progress bar's fill."""
    crop = "%dx%d+%d+%d" % (width, height, left, top)
    colour = subprocess.run(["convert", path, "-crop", crop, "+repage", "-format", "%%[pixel:p{4,%d}]" % (height // 2),
                             "info:"], check=True, capture_output=True, text=True).stdout.strip()
    out = subprocess.run(["convert", path, "-crop", crop, "+repage", "-fill", "black", "+opaque", colour,
                          "-trim", "-format", "%h", "info:"], check=True, capture_output=True, text=True).stdout
    return int(out)


LINK_COLOUR = "#0645ad"  # the rich view's links


def first_link(path, window, area):
    """A point on the uppermost link of a rich view: its area cut from a screenshot, the link
    colour's rows found, then the first of them; in the window's coordinates."""
    left, top, _, _ = geometry(window)
    x, y, w, h = area

    def box(crop):
        out = subprocess.run(["convert", path, "-crop", crop, "+repage", "-fill", "black", "+opaque", LINK_COLOUR,
                              "-trim", "-format", "%w %h %X %Y", "info:"], check=True, capture_output=True,
                             text=True).stdout.split()
        return [int(v) for v in out]

    _, _, _, first_row = box("%dx%d+%d+%d" % (w, h, left + x, top + y))
    line_w, _, line_x, line_y = box("%dx%d+%d+%d" % (w, 4, left + x, top + y + first_row))
    return x + line_x + line_w // 2, y + first_row + line_y + 1


def px(units):
    return int(units * DPI / 96 + 0.5)


SHOWN_DIALOGS = []  # every dialog that reported event 0, closed when a driver fails


class Recorder:
    """The callback's events, and waits for them from the helper thread."""

    def __init__(self, answer=None):
        self.events = []
        self.notes = {}
        self.changed = threading.Condition()
        self.answer = answer or (lambda recorder, event, dialog, value: 0)
        self.function = CALLBACK(self.on_event)
        self.failure = None

    def on_event(self, event, dialog, value):
        try:
            result = self.answer(self, event, dialog, value)
        except Exception as error:  # reported by the test, never across the C boundary
            self.failure = error
            result = 0
        if event == 0:
            SHOWN_DIALOGS.append(dialog)
        with self.changed:
            self.events.append((event, dialog, value))
            self.changed.notify_all()
        return result

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT_SECONDS
        with self.changed:
            while not predicate(self.events):
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no %s in %r" % (what, self.events))
                self.changed.wait(left)

    def wait_count(self, event, value, count=1):
        self.wait_for(lambda events: sum(1 for e in events if e[0] == event and e[2] == value) >= count,
                      "event %d with %d (x%d)" % (event, value, count))

    def dialog(self):
        self.wait_for(lambda events: any(e[0] == 0 for e in events), "event 0")
        return next(e[1] for e in self.events if e[0] == 0)


def run_with_driver(run, drive):
    """Runs the dialog on this thread and the driver beside it; the driver's failure is raised."""
    errors = []

    def guarded():
        try:
            drive()
        except BaseException as error:
            errors.append(error)
            for dialog in SHOWN_DIALOGS:  # so that the dialog's run returns and the failure shows
                lib.XRWinPostMessage(dialog, XR_CLOSE_PROGRESS, 0, 0)
                lib.XRWinPostMessage(dialog, WM_CLOSE, 0, 0)

    helper = threading.Thread(target=guarded)
    helper.start()
    result = run()
    helper.join(WAIT_SECONDS)
    if errors:
        raise errors[0]
    return result


def wait_for_file(path):
    deadline = time.monotonic() + WAIT_SECONDS
    while not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.05)
    return open(path).read() if os.path.exists(path) else ""


class Dialogs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        set_var("XRSFXPATH", SFX)
        set_var("APPTITLE", "Demo App")
        set_var("C1", "0")
        set_var("C2", "1")
        set_var("C3", "0")

    def test_1_main_dialog_keys_controls_and_close_button(self):
        ids = [10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 101, 102, 103]

        def answer(recorder, event, dialog, value):
            if event == 0:
                recorder.notes["items"] = {i: lib.XRDlgGetDlgItem(dialog, i) for i in ids}
                nested = u16("dlgsecond")
                recorder.notes["nested"] = lib.ShowDialogBox(ctypes.addressof(nested), recorder.function)
                for name, description, key, state in (("Program", "The program", "%C1%", 0),
                                                      ("Help", "Its manual", "%C2%", 0),
                                                      ("Core", "Always there", "%C3%", 2)):
                    a, b, c = u16(name), u16(description), u16(key)
                    lib.AddDlgComponent(ctypes.addressof(a), ctypes.addressof(b), ctypes.addressof(c), state)
            if event == 1 and value == 21:
                recorder.notes.setdefault("components", []).append((eval_var("%C1%"), eval_var("%C2%"),
                                                                    eval_var("%C3%")))
            if event == 2:
                recorder.notes["edit at end"] = get_text(lib.XRDlgGetDlgItem(dialog, 12))
            return 0

        recorder = Recorder(answer)

        def drive():
            dialog = recorder.dialog()
            items = recorder.notes["items"]
            window = find_window("Kelvra Setup Test")
            left, top, width, height = geometry(window)
            self.assertEqual((px(480), px(360)), (width, height))
            xdotool("windowfocus", "--sync", window)
            shot = screenshot("dialog-main.png", window)
            self.assertEqual((px(100), px(20)), red_area(shot))
            # Before any key is pressed the dialog shows where the focus is (on Next, marked "F").
            self.assertEqual(0, send(dialog, WM_QUERYUISTATE) & UISF_HIDEFOCUS)
            self.assertEqual(0, send(items[101], WM_QUERYUISTATE) & UISF_HIDEFOCUS)

            # The digits-only field takes digits only and is neither password nor read-only.
            xdotool("mousemove", "--window", window, px(60), px(82), "click", "1")
            xdotool("type", "--delay", "20", "a1b2")
            recorder.wait_count(1, 12, 2)
            self.assertEqual("12", get_text(items[12]))

            # Enter gives event 3 and the dialog stays; two "&" give no shortcut; one gives event 1.
            xdotool("key", "--clearmodifiers", "Return")
            recorder.wait_count(3, 0, 1)
            xdotool("key", "alt+y")
            xdotool("key", "--clearmodifiers", "Return")
            recorder.wait_count(3, 0, 2)
            self.assertNotIn(102, [e[2] for e in recorder.events if e[0] == 1])
            xdotool("key", "alt+n")
            recorder.wait_count(1, 101)

            # The component list: a click toggles a free item; a fixed one still raises event 1.
            header_and_row = px(195) + 40
            xdotool("mousemove", "--window", window, px(80), header_and_row, "click", "1")
            recorder.wait_count(1, 21, 1)

            # Buttons and boxes answer with the definition's own text, "&" and all.
            for item, text in ((101, "&Next >"), (102, "&Yes & no"), (103, "Cancel"), (14, "&Check me")):
                self.assertEqual(text, get_text(items[item]))
                self.assertEqual(len(text), send(items[item], WM_GETTEXTLENGTH))
            self.assertEqual(1, set_text(items[103], "&Quit"))
            self.assertEqual("&Quit", get_text(items[103]))

            # Controls through the shim.
            self.assertEqual(1, send(items[13], CB_GETCURSEL))
            self.assertEqual(3, send(items[13], CB_GETCOUNT))
            self.assertEqual(2, send(items[13], CB_SETCURSEL, 2))
            self.assertEqual("Demo App", get_text(items[13]))
            self.assertEqual((0, 1), (send(items[16], BM_GETCHECK), send(items[17], BM_GETCHECK)))
            send(items[14], BM_SETCHECK, 1)
            self.assertEqual(1, send(items[14], BM_GETCHECK))
            self.assertEqual(0, send(items[18], PBM_SETPOS, 40))
            self.assertEqual(40, send(items[18], PBM_GETPOS))
            send(items[18], PBM_SETRANGE32, 0, 200)
            self.assertEqual(40, send(items[18], PBM_SETPOS, 150))
            self.assertEqual(1, set_text(items[10], "Welcome, shim"))
            self.assertEqual("Welcome, shim", get_text(items[10]))
            self.assertEqual(len("Welcome, shim"), send(items[10], WM_GETTEXTLENGTH))
            send(items[103], WM_ENABLE, 0)
            self.assertEqual(0, lib.XRWinPostMessage(items[10], WM_SETTEXT, 0, 0))  # pointers are not posted
            time.sleep(0.5)  # lets the window redraw before the picture; nothing is measured in it
            screenshot("dialog-main-changed.png")
            self.assertNotIn(14, [e[2] for e in recorder.events if e[0] == 1])  # the shim raised nothing
            recorder.notes["position"] = (left, top)
            send(dialog, WM_CLOSE)

        name = u16("dlgmain")
        result = run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive)
        self.assertIsNone(recorder.failure)
        self.assertEqual(2, result)
        items = recorder.notes["items"]
        self.assertEqual(0, items[19])  # the picture whose file is missing
        self.assertTrue(all(items[i] != 0 for i in items if i != 19))
        self.assertEqual(4, recorder.notes["nested"])
        self.assertEqual("12", recorder.notes["edit at end"])  # event 2 still sees the controls
        self.assertEqual((2, 2), recorder.events[-1][0::2])
        self.assertEqual(0, lib.XRDlgGetDlgItem(recorder.dialog(), 12))
        self.assertEqual([("1", "1", "0")], recorder.notes["components"][:1])
        Dialogs.first_position = recorder.notes["position"]

    def test_1b_controls_stand_at_the_definitions_rectangles(self):
        check_geometry(self, "dialog-main-geometry.png")

    def test_2_second_dialog_opens_where_the_first_closed(self):
        recorder = Recorder()

        def drive():
            dialog = recorder.dialog()
            window = find_window("Second Dialog")
            left, top, _, _ = geometry(window)
            recorder.notes["position"] = (left, top)
            screenshot("dialog-second.png", window)
            send(dialog, WM_CLOSE)

        name = u16("dlgsecond")
        self.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive))
        self.assertEqual(Dialogs.first_position, recorder.notes["position"])

    def test_3_documents_markdown_in_place_of_html_links_and_rich_text(self):
        recorder = Recorder()

        def drive():
            dialog = recorder.dialog()
            window = find_window("Documents")
            xdotool("windowfocus", "--sync", window)
            screenshot("dialog-documents.png", window)
            self.assertNotEqual(0, lib.XRDlgGetDlgItem(dialog, 30))
            rich = lib.XRDlgGetDlgItem(dialog, 31)
            self.assertIn("This is bold and italic text with a link.", get_text(rich))
            # "F": the view's frame lies outside a box of exactly the defined size.
            self.assertEqual(px_rect(10, 220, 420, 100), rect(rich))
            xdotool("mousemove", "--window", window, px(40), px(22), "click", "1")
            recorder.notes["opened"] = wait_for_file(os.path.join(OPENED, "record"))
            # A click on the hyperlink field of the rich view is an event of the view.
            x, y = first_link(screenshot("dialog-documents-rich.png", window), window, rect(rich))
            xdotool("mousemove", "--window", window, x, y, "click", "1")
            recorder.wait_count(1, 31)
            send(dialog, WM_CLOSE)

        name = u16("dlgdocs")
        self.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive))
        expected_user = "65534" if os.geteuid() == 0 else str(os.getuid())
        self.assertEqual(expected_user + "\n[https://example.org/x?a=1&b=2]\n", recorder.notes["opened"])

    def test_4_progress_box_twice_in_one_process(self):
        for round_number, (ending, expected_result) in enumerate((("close message", 0), ("button", 5))):
            def answer(recorder, event, dialog, value):
                return 5 if (event == 1 and value == 42 and ending == "button") else 0

            recorder = Recorder(answer)
            self.assertEqual(0, lib.ShowProgressBox(recorder.function))
            dialog = recorder.dialog()  # event 0 came before the caller was released
            bar = lib.XRDlgGetDlgItem(dialog, 41)
            self.assertNotEqual(0, bar)
            self.assertEqual(0, send(bar, PBM_SETPOS, 60))
            self.assertEqual(60, send(bar, PBM_GETPOS))
            window = find_window("Copying")
            shot = screenshot("progress-%d.png" % (round_number + 1), window)
            self.assertEqual(px_rect(10, 40, 340, 20), rect(bar))
            # The bar fills its rectangle but for the frame, not a thin line across it.
            left, top, _, _ = geometry(window)
            dx, dy = client_origin(window, dialog)
            self.assertGreaterEqual(fill_height(shot, left + dx + px(10), top + dy + px(40), px(340), px(20)), px(20) - 4)
            if round_number == 0:
                # No Enter key: Enter clicks nothing, not even Stop, which has the focus. The
                # click on Details comes after the key in the same event stream, so the key has
                # been handled when its event arrives.
                xdotool("windowfocus", "--sync", window)
                xdotool("key", "--clearmodifiers", "Return")
                xdotool("mousemove", "--window", window, dx + px(310), dy + px(85), "click", "1")
                recorder.wait_count(1, 43)
                time.sleep(1)  # a button pressed by the key would have been clicked by now
                self.assertEqual([(0, 0), (1, 43)], [(e[0], e[2]) for e in recorder.events])
            send(dialog, WM_CLOSE)  # the close button does nothing
            send(lib.XRDlgGetDlgItem(dialog, 42), BM_CLICK)
            recorder.wait_count(1, 42)
            if ending == "close message":
                self.assertEqual(1, lib.XRWinPostMessage(dialog, XR_CLOSE_PROGRESS, 0, 0))
            recorder.wait_for(lambda events: any(e[0] == 2 for e in events), "event 2")
            expected = [(0, 0)] + ([(1, 43)] if round_number == 0 else []) + [(1, 42), (2, expected_result)]
            self.assertEqual(expected, [(e[0], e[2]) for e in recorder.events])
            deadline = time.monotonic() + WAIT_SECONDS
            while lib.XRDlgGetDlgItem(dialog, 41) != 0 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(0, lib.XRDlgGetDlgItem(dialog, 41))


    def test_4b_progress_box_starts_on_the_control_the_first_tab_reaches(self):
        """Keys only: the focus stands on Stop, marked, as soon as the box stands, so Space
        presses it."""
        recorder = Recorder()
        self.assertEqual(0, lib.ShowProgressBox(recorder.function))
        dialog = recorder.dialog()
        try:
            window = find_window("Copying")
            xdotool("windowfocus", "--sync", window)
            self.assertEqual(0, send(lib.XRDlgGetDlgItem(dialog, 42), WM_QUERYUISTATE) & UISF_HIDEFOCUS)
            screenshot("progress-focus.png", window)
            xdotool("key", "--clearmodifiers", "space")
            recorder.wait_count(1, 42)
        finally:
            lib.XRWinPostMessage(dialog, XR_CLOSE_PROGRESS, 0, 0)
        recorder.wait_for(lambda events: any(e[0] == 2 for e in events), "event 2")
        self.assertEqual([(0, 0), (1, 42), (2, 0)], [(e[0], e[2]) for e in recorder.events])

    def test_5_a_dialog_without_definition_says_so_in_a_message_box(self):
        def drive():
            box = find_window("Demo App")
            xdotool("windowfocus", "--sync", box)
            screenshot("message-not-created.png", box)
            xdotool("key", "--clearmodifiers", "Return")

        name = u16("dlgmissing")
        self.assertEqual(4, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), CALLBACK()), drive))


class Html(unittest.TestCase):
    def test_a_page_of_the_installer_opens_addresses_for_the_desktop_user(self):
        set_var("XRSFXPATH", SFX)
        set_var("APPTITLE", "Demo App")
        recorder = Recorder()

        def drive():
            dialog = recorder.dialog()
            window = find_window("Documents")
            recorder.notes["opened"] = wait_for_file(os.path.join(OPENED, "record"))
            time.sleep(0.5)  # lets the page draw before the picture; nothing is measured in it
            screenshot("dialog-documents-html.png")
            send(dialog, WM_CLOSE)

        name = u16("dlgdocs")
        self.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive))
        expected_user = "65534" if os.geteuid() == 0 else str(os.getuid())
        self.assertEqual(expected_user + "\n[https://example.org/from page]\n", recorder.notes["opened"])
        with open(os.path.join(SFX, "_ev_page.html"), "rb") as f:
            copy = f.read()
        self.assertTrue(copy.startswith(b"\xef\xbb\xbf<html>"))
        self.assertIn(b"<h1>Demo App page</h1>", copy)
        with open(os.path.join(SFX, "xrstyle_rt.css"), "rb") as f:
            sheet = f.read()
        self.assertRegex(sheet, rb"^\xef\xbb\xbf:root \{ --sys-font: '[^']+', 'Segoe UI', sans-serif; "
                                rb"--sys-font-size: \d+\.\dpt; \}\nbody \{ font-family: var\(--sys-font\); "
                                rb"font-size: var\(--sys-font-size\); \}$")
        data = os.path.join(os.environ["XDG_CACHE_HOME"], "XRWebViewData")
        self.assertEqual(["WV2_%d" % os.getpid()], os.listdir(data))


    def test_b_a_page_from_elsewhere_cannot_open_anything(self):
        import http.server
        requests = []
        done = threading.Event()

        class Pages(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                body = (b"<p>elsewhere</p><script>xrOpenExternal('https://evil.example/');"
                        b"fetch('/done');</script>") if self.path == "/evil.html" else b"ok"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                if self.path == "/done":
                    done.set()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        set_var("EVILPORT", str(server.server_address[1]))
        record = os.path.join(OPENED, "record")
        before = open(record).read() if os.path.exists(record) else ""
        recorder = Recorder()

        def drive():
            dialog = recorder.dialog()
            self.assertTrue(done.wait(WAIT_SECONDS), "the page elsewhere never ran: %r" % requests)
            find_window("Foreign Page")
            send(dialog, WM_CLOSE)

        name = u16("dlgforeign")
        self.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive))
        server.shutdown()
        self.assertEqual(["/evil.html", "/done"], requests[:2])
        time.sleep(0.5)  # an opener started by mistake would have written its record by now
        self.assertEqual(before, open(record).read() if os.path.exists(record) else "")


class SizeOnly(unittest.TestCase):
    def test_a_label_100_units_wide_at_this_dpi(self):
        set_var("XRSFXPATH", SFX)
        set_var("APPTITLE", "Demo App")
        recorder = Recorder()

        def drive():
            dialog = recorder.dialog()
            window = find_window("Kelvra Setup Test")
            shot = screenshot("dialog-main-%ddpi.png" % DPI, window)
            recorder.notes["red"] = red_area(shot)
            send(dialog, WM_CLOSE)

        name = u16("dlgmain")
        self.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive))
        self.assertEqual((px(100), px(20)), recorder.notes["red"])

    def test_b_controls_stand_at_the_definitions_rectangles(self):
        set_var("XRSFXPATH", SFX)
        set_var("APPTITLE", "Demo App")
        check_geometry(self, "dialog-main-geometry-%ddpi.png" % DPI)


def check_geometry(test, shot_name):
    """Every control of the main dialog at its defined rectangle, scaled, whatever GTK's minimum
    sizes; rows keep their gaps."""
    recorder = Recorder()
    expected = {12: (10, 70, 120, 24), 13: (140, 70, 150, 24), 14: (10, 100, 150, 20),
                15: (170, 100, 150, 60), 18: (10, 170, 300, 16), 21: (10, 195, 460, 115),
                101: (230, 322, 75, 26), 102: (310, 322, 75, 26), 103: (390, 322, 75, 26)}

    def drive():
        dialog = recorder.dialog()
        window = find_window("Kelvra Setup Test")
        screenshot(shot_name, window)
        recorder.notes["rects"] = {i: rect(lib.XRDlgGetDlgItem(dialog, i)) for i in expected}
        recorder.notes["client"] = rect(dialog)
        send(dialog, WM_CLOSE)

    name = u16("dlgmain")
    test.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(name), recorder.function), drive))
    test.assertEqual((0, 0, px(480), px(360)), recorder.notes["client"])
    for item, defined in expected.items():
        with test.subTest(control=item):
            test.assertEqual(px_rect(*defined), recorder.notes["rects"][item])


class WindowManager(unittest.TestCase):
    """Under a window manager: a "C" dialog has no close button (the manager draws no frame around
    it and its own title bar has none); the others have the manager's frame with its close
    button. Either shows its focus indicator once the manager has activated it."""

    @classmethod
    def setUpClass(cls):
        set_var("XRSFXPATH", SFX)
        set_var("APPTITLE", "Demo App")
        cls.manager = start_window_manager()

    @classmethod
    def tearDownClass(cls):
        cls.manager.terminate()
        cls.manager.wait(WAIT_SECONDS)

    def properties(self, name, title):
        recorder = Recorder()

        def drive():
            dialog = recorder.dialog()
            window = find_window(title)
            deadline = time.monotonic() + WAIT_SECONDS
            while "_NET_FRAME_EXTENTS(" not in xprop("-id", window, "_NET_FRAME_EXTENTS"):
                if time.monotonic() > deadline:
                    raise AssertionError("the window manager never managed %s" % title)
                time.sleep(0.05)
            time.sleep(0.3)  # lets the frame draw before the picture; nothing is measured in it
            screenshot("wm-%s.png" % name)
            recorder.notes["properties"] = xprop("-id", window, "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS")
            recorder.notes["client"] = rect(dialog)
            self.assertEqual(0, send(dialog, WM_QUERYUISTATE) & UISF_HIDEFOCUS)
            send(dialog, WM_CLOSE)

        text = u16(name)
        self.assertEqual(2, run_with_driver(lambda: lib.ShowDialogBox(ctypes.addressof(text), recorder.function), drive))
        return recorder.notes

    def test_a_dialog_with_c_has_no_close_button(self):
        notes = self.properties("dlgsecond", "Second Dialog")
        self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", notes["properties"])
        self.assertEqual((0, 0, px(260), px(90)), notes["client"])

    def test_b_a_dialog_without_c_has_one(self):
        notes = self.properties("dlgdocs", "Documents")
        self.assertIn("_NET_WM_ACTION_CLOSE", notes["properties"])
        self.assertNotIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", notes["properties"])


def start_window_manager():
    """openbox on the test's display, with settings and caches of its own; returns its process
    once it manages the screen. A manager that quits or stalls before that is started again
    (twice at most); what each attempt printed is shown when it never comes up."""
    home = tempfile.mkdtemp(prefix="xrdlg-openbox-")
    environment = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_CACHE_HOME=home)
    report = []
    for attempt in range(3):
        log_path = os.path.join(home, "openbox-%d.log" % attempt)
        with open(log_path, "w") as log:
            manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=subprocess.STDOUT,
                                       env=environment)
        deadline = time.monotonic() + WAIT_SECONDS
        while not window_manager_running():
            if manager.poll() is not None or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        else:
            return manager
        if manager.poll() is None:
            manager.kill()
        manager.wait()
        with open(log_path) as log:
            report.append("attempt %d: exit status %s\n%s" % (attempt + 1, manager.returncode, log.read()))
    raise AssertionError("openbox did not start\n" + "\n".join(report))


def window_manager_running():
    """Whether a window manager runs on the display now: the root window names its check window,
    and that window still exists (a manager that quit leaves the root's property behind)."""
    named = re.search(r"window id # (0x[0-9a-fA-F]+)", xprop("-root", "_NET_SUPPORTING_WM_CHECK"))
    return named is not None and "window id" in xprop("-id", named.group(1), "_NET_SUPPORTING_WM_CHECK")


def xprop(*args):
    return subprocess.run(["xprop"] + list(args), capture_output=True, text=True, timeout=WAIT_SECONDS).stdout


if __name__ == "__main__":
    os.makedirs(SHOTS, exist_ok=True)
    chosen = Html if WITH_HTML else WindowManager if WITH_WM else SizeOnly if DPI != 96 else Dialogs
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(chosen)
    sys.exit(0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1)
