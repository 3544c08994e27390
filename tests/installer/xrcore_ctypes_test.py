"""libxrcore64.so called through python3 ctypes, as a foreign host calls it: texts handed over as
UTF-16LE with a trailing NUL unit, numbers as 64-bit integers, results read back unit by unit.
Outside oracles: zlib.crc32, openssl-made fixtures, the shell, xr-reg and python -m json.tool."""

import ctypes
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

LIBRARY = os.environ["XRCORE_LIBRARY"]
XR_REG = os.environ["XR_REG"]
FIXTURES = os.path.join(os.environ["KELVRA_FIXTURES"], "installer")

REGISTRY_DIR = tempfile.mkdtemp(prefix="xrcore-ctypes-")
os.environ["KELVRA_REGISTRY_DIR"] = REGISTRY_DIR  # read by the library's first call

lib = ctypes.CDLL(LIBRARY)
T = ctypes.c_void_p
I = ctypes.c_int64
SIGNATURES = {
    "SetVar": ([T, T], I), "EvalVar": ([T], T), "EvalVarBuf": ([T, T, I], I),
    "PerformOpVar": ([T, I, T], T), "XRFindString": ([T, T, I, I], T),
    "XRStringReplace": ([T, T, T], T), "XRGetFileInfo": ([T, I, T], I),
    "CheckData": ([T, T], T), "ExecuteProgram": ([T, T, T, I, I, T], I),
    "XRRegDeleteKeysRecursive": ([T], I), "XRRegDeleteKey": ([T], I),
    "XRRegDeleteValue": ([T, T], I), "ManageUninstLog": ([I], I), "AddUninstLog": ([I, T], I),
    "IsProcessElevated": ([], I), "GetSpecialDirectory": ([I], T),
}
for name, (args, result) in SIGNATURES.items():
    getattr(lib, name).argtypes = args
    getattr(lib, name).restype = result


class Text:
    """A UTF-16LE text with its NUL unit, alive as long as this object."""

    def __init__(self, text):
        self.buffer = ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")

    @property
    def ptr(self):
        return ctypes.cast(self.buffer, ctypes.c_void_p)


def read_text(address):
    units = []
    if address:
        array = ctypes.cast(address, ctypes.POINTER(ctypes.c_uint16))
        while array[len(units)] != 0:
            units.append(array[len(units)])
    return b"".join(u.to_bytes(2, "little") for u in units).decode("utf-16-le")


def call_text(function, *args):
    keep = [Text(a) if isinstance(a, str) else a for a in args]
    return read_text(function(*[k.ptr if isinstance(k, Text) else k for k in keep]))


def call(function, *args):
    keep = [Text(a) if isinstance(a, str) else a for a in args]
    return function(*[k.ptr if isinstance(k, Text) else k for k in keep])


def evaluate(text):
    return call_text(lib.EvalVar, text)


class Variables(unittest.TestCase):
    def test_expansion_keeps_every_plane(self):
        self.assertEqual(0, call(lib.SetVar, "Name", "Zoë 😀"))
        self.assertEqual("Hi Zoë 😀\r\nbye", evaluate("Hi %NAME%/$bye"))
        self.assertEqual("%UNSET%", evaluate("%UNSET%"))

    def test_buffer_copy_counts_bytes_and_never_splits_a_pair(self):
        buffer = (ctypes.c_uint16 * 8)(*([0x2323] * 8))
        written = call(lib.EvalVarBuf, "ab😀cd", ctypes.cast(buffer, ctypes.c_void_p), 8)
        self.assertEqual(4, written)  # room for three units: a, b and not half of the pair
        self.assertEqual([ord("a"), ord("b"), 0, 0x2323], list(buffer)[:4])
        self.assertEqual(0, call(lib.EvalVarBuf, "abc", ctypes.cast(buffer, ctypes.c_void_p), 2))

    def test_operations(self):
        cases = [("  abc  ", 0, "", "abc"), ("xxabcxx", 1, "x", "abc"), ("abc", 2, "", "3"),
                 ("abcdef", 3, "2", "ab"), ("abcdef", 4, "2", "ef"), ("a😀", 2, "", "3")]
        for expression, operation, argument, expected in cases:
            with self.subTest(expression=expression, operation=operation):
                self.assertEqual(expected, call_text(lib.PerformOpVar, expression, operation, argument))

    def test_find_and_replace(self):
        self.assertEqual("5", call_text(lib.XRFindString, "abcABC", "BC", 3, 0))
        self.assertEqual("0", call_text(lib.XRFindString, "abcABC", "bc", 3, 1))
        self.assertEqual("x-x-bB", call_text(lib.XRStringReplace, "aAbB", "a", "x-"))
        self.assertEqual("same", call_text(lib.XRStringReplace, "same", "", "zz"))


class Files(unittest.TestCase):
    def test_crc_matches_zlib(self):
        with tempfile.TemporaryDirectory() as folder:
            for size in (0, 3, 1048576 + 5):
                path = os.path.join(folder, "f%d" % size)
                data = os.urandom(size)
                with open(path, "wb") as f:
                    f.write(data)
                call(lib.XRGetFileInfo, path, 0, "CRC")
                self.assertEqual("%08X" % zlib.crc32(data), evaluate("%CRC%"))

    def test_check_data_fixtures(self):
        key = Text("Key-0123")
        for name in ("checkdata-blocks", "checkdata-stolen"):
            with open(os.path.join(FIXTURES, name + ".b64"), "rb") as f:
                data = ctypes.create_string_buffer(f.read() + b"\0\0")
            with open(os.path.join(FIXTURES, name + ".txt"), encoding="utf-8") as f:
                expected = f.read()
            with self.subTest(name=name):
                self.assertEqual(expected, read_text(lib.CheckData(ctypes.cast(data, ctypes.c_void_p), key.ptr)))


# Run in a child process: loads the library, then lets the address space grow by at most the
# given number of bytes while XRReadDataFromFile reads the file, and writes the variable's value
# (UTF-16LE, at most room_bytes - 2 bytes of it) to the output file. Prints the export's result.
READ_UNDER_LIMIT = r"""
import ctypes, resource, sys
library, path, flags, allowance, room_bytes, output = sys.argv[1:]
lib = ctypes.CDLL(library)
lib.XRReadDataFromFile.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
lib.XRReadDataFromFile.restype = ctypes.c_int64
lib.EvalVarBuf.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
lib.EvalVarBuf.restype = ctypes.c_int64
texts = [ctypes.create_string_buffer(t.encode("utf-16-le") + b"\0\0") for t in (path, "LONG", "%LONG%")]
ptr = [ctypes.cast(t, ctypes.c_void_p) for t in texts]
with open("/proc/self/status") as status:
    used = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (used + int(allowance), hard))
result = lib.XRReadDataFromFile(ptr[0], ptr[1], int(flags))
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
# Room for one unit more than the expected value, so that a longer value shows.
room = ctypes.create_string_buffer(int(room_bytes))
written = lib.EvalVarBuf(ptr[2], ctypes.cast(room, ctypes.c_void_p), len(room))
with open(output, "wb") as f:
    f.write(room.raw[:written])
print(result)
"""


class LongLines(unittest.TestCase):
    """A file of one long line is held once, as the text it gives: never beside a copy of the
    file's bytes or of the text. Each read runs in a child whose address space may grow by twice
    the text's size only; python decodes the file as the oracle."""

    def test_one_long_line_fits_in_twice_its_text(self):
        # Characters of one to four bytes, so that block ends fall inside them.
        utf8_line = "aé€😀" * 1_200_000
        cases = [
            ("UTF-8, one line then more", 0, utf8_line.encode() + b"\nsecond line", utf8_line),
            ("UTF-8, the whole rest", 65536, utf8_line.encode(), utf8_line),
            ("UTF-16LE", 25, utf8_line.encode("utf-16-le") + "\r\nnext".encode("utf-16-le"),
             utf8_line),
            ("ANSI", 1, b"x\x80y" * 4_000_000, "x\u20acy" * 4_000_000),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for label, flags, data, expected in cases:
                with self.subTest(label):
                    path = os.path.join(folder, "long.txt")
                    output = os.path.join(folder, "value")
                    with open(path, "wb") as f:
                        f.write(data)
                    text_bytes = len(expected.encode("utf-16-le"))
                    child = subprocess.run(
                        [sys.executable, "-c", READ_UNDER_LIMIT, LIBRARY, path, str(flags),
                         str(2 * text_bytes), str(text_bytes + 4), output],
                        capture_output=True, text=True, timeout=120)
                    self.assertEqual("1\n", child.stdout, child.stderr)
                    with open(output, "rb") as f:
                        self.assertTrue(f.read() == expected.encode("utf-16-le"),
                                        "the value differs from python's decoding")


class Programs(unittest.TestCase):
    def test_exit_codes_and_missing_programs(self):
        call(lib.ExecuteProgram, "sh", "-c \"exit 7\"", "", 1, 0, "RC")
        self.assertEqual("7", evaluate("%RC%"))
        call(lib.ExecuteProgram, "sleep", "1", "", 0, 0, "RC")
        self.assertEqual("259", evaluate("%RC%"))
        call(lib.ExecuteProgram, "/nonexistent/program", "", "", 1, 0, "RC")
        self.assertEqual("-2", evaluate("%RC%"))

    def test_parameters_never_reach_a_shell(self):
        with tempfile.TemporaryDirectory() as folder:
            marker = os.path.join(folder, "marker")
            call(lib.ExecuteProgram, "echo", "; touch %s" % marker, "", 1, 0, "RC")
            self.assertEqual("0", evaluate("%RC%"))
            self.assertFalse(os.path.exists(marker))

    def test_elevation_is_the_effective_user(self):
        self.assertEqual(1 if os.geteuid() == 0 else 0, lib.IsProcessElevated())


class Registry(unittest.TestCase):
    def reg(self, *args):
        return subprocess.run([XR_REG] + list(args), capture_output=True, text=True)

    def test_keys_written_by_xr_reg_are_deleted_by_the_library(self):
        key = "HKEY_LOCAL_MACHINE\\Software\\Ctypes"
        self.assertEqual(0, self.reg("add", key + "\\A\\B", "--value", "V", "--data", "1").returncode)
        self.assertEqual(0, self.reg("add", "--32", key, "--value", "W", "--type", "REG_DWORD", "--data", "0x10").returncode)
        self.assertEqual("REG_DWORD\t16\n", self.reg("query", "--32", key, "--value", "W").stdout)
        self.assertEqual(0, call(lib.XRRegDeleteKey, key + "\\A"))  # it has a subkey
        self.assertEqual(1, call(lib.XRRegDeleteValue, "WOW64_32KEY\\" + key, "w"))
        call(lib.XRRegDeleteKeysRecursive, key)
        self.assertEqual(1, self.reg("query", key).returncode)
        hive = os.path.join(REGISTRY_DIR, "HKEY_LOCAL_MACHINE.json")
        checked = subprocess.run([sys.executable, "-m", "json.tool", hive], capture_output=True)
        self.assertEqual(0, checked.returncode, checked.stderr)
        with open(hive, encoding="utf-8") as f:
            self.assertIn("WOW6432Node", json.load(f)["keys"]["Software"]["keys"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
