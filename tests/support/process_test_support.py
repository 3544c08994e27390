"""Helpers shared by the process-level tests that drive our programs from python3."""

import hashlib
import os
import select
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
