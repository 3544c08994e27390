"""The page archive's layout read and written with struct, for the window tests that serve a page
of their own: signature, count, then entries of name length, name, size and content
(little-endian), sorted by name without regard to case."""
import struct

SIGNATURE = bytes(range(1, 9))


def read_archive(path):
    """The archive's entries by name."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == SIGNATURE, path
    (count,) = struct.unpack_from("<i", data, 8)
    pos, entries = 12, {}
    for _ in range(count):
        (length,) = struct.unpack_from("<H", data, pos)
        name = data[pos + 2:pos + 2 + length].decode()
        (size,) = struct.unpack_from("<i", data, pos + 2 + length)
        start = pos + 6 + length
        entries[name] = data[start:start + size]
        pos = start + size
    return entries


def pack_archive(files):
    out = SIGNATURE + struct.pack("<i", len(files))
    for name, content in sorted(files.items(), key=lambda f: f[0].lower()):
        raw = name.encode()
        out += struct.pack("<H", len(raw)) + raw + struct.pack("<i", len(content)) + content
    return out
