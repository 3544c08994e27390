"""Helpers shared by the process-level tests that drive our programs from python3."""

import hashlib
import os
import select
import subprocess
import threading
import time

WAIT_SECONDS = 60  # an upper bound for one awaited event, never a timing assertion


def random_bytes(n, seed):
    """Deterministic pseudo-random bytes (no test depends on the machine's randomness)."""
    out = bytearray()
    counter = 0
    while len(out) < n:
        out += hashlib.sha256(b"%d:%d" % (seed, counter)).digest()
        counter += 1
    return bytes(out[:n])


class FifoReader:
    """Everything a program under test writes into a FIFO: the FIFO is opened for reading before
    the program starts (so that it finds a reader) and drained on a thread until the writer
    closes it, so that outputs larger than a pipe's buffer flow."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.data = bytearray()
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        # Not readable before a writer came: then data, and the end once it closed.
        while True:
            select.select([self.fd], [], [])
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            if not chunk:
                return
            self.data += chunk

    def result(self):
        """What was written; raises AssertionError when the writer has not closed the FIFO."""
        self.thread.join(WAIT_SECONDS)
        if self.thread.is_alive():
            raise AssertionError("the FIFO was never closed by a writer")
        os.close(self.fd)
        return bytes(self.data)


class ProcessReading:
    """A unittest.TestCase mixin: reads a running program's standard output."""

    def read_until(self, proc, marker):
        """Reads the process's standard output until marker shows; returns what was read."""
        seen = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while marker not in seen:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no %r in %r" % (marker, seen))
            ready, _, _ = select.select([proc.stdout], [], [], left)
            if ready:
                chunk = os.read(proc.stdout.fileno(), 65536)
                self.assertTrue(chunk, "output ended before %r: %r" % (marker, seen))
                seen += chunk
        return seen


def wait_for_window(title_regex, proc=None):
    """The id of the first visible window whose title matches title_regex, once one shows on the
    display. Polls xdotool rather than using its own --sync wait, which on a busy server can give
    up with an error. Raises AssertionError, with the program's output, when proc (a Popen whose
    output is a pipe, or None) ends first or when WAIT_SECONDS pass."""
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title_regex],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        if proc is not None and proc.poll() is not None:
            output = proc.stdout.read() if proc.stdout else b""
            raise AssertionError("the program ended (%d) before a window %r showed: %r"
                                 % (proc.returncode, title_regex, output[-4000:]))
        time.sleep(0.2)
    raise AssertionError("no window %r showed" % title_regex)
