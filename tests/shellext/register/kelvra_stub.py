#!/usr/bin/env python3
"""Stands in for the desktop program in the file-manager tests: records its working folder and
its exact arguments (bytes, as hexadecimal) as JSON in the file that KELVRA_STUB_LOG names,
written under a temporary name and renamed, so a reader never sees half of it."""

import json
import os
import sys

out = os.environ["KELVRA_STUB_LOG"]
record = {
    "cwd": os.getcwd(),
    "argv": [os.fsencode(a).hex() for a in sys.argv],
}
with open(out + ".tmp", "w") as f:
    json.dump(record, f)
os.rename(out + ".tmp", out)
