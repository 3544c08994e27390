// Sets made for real in a temporary folder for the inspection tests: V4 sets whose trailers are
// built with the trailer encoder around data the test writes itself, and names given by the test
// (never derived by the code under test); older sets written by python3 struct.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraCrc32.h"
#include "KelvraInspect.h"
#include "KelvraPieceV4.h"
#include "KelvraSha256.h"
#include "KelvraTestSupport.h"

namespace kelvra::inspecttest {

using TBytes = std::vector<uint8_t>;

// InspectSet's answer, its result and its outputs in one value.
struct TInspected {
  bool ok = false;
  TUniteSetInfo info;
  std::string err;
};

inline TInspected Inspect(const std::string& path) {
  TInspected r;
  r.ok = InspectSet(path, &r.info, &r.err);
  return r;
}

// "<stem>.<nnn>", the names a "{orf}.{oru}" mask gives.
inline std::string Dotted3(const std::string& stem, int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, ".%03d", n);
  return stem + digits;
}

struct TV4SetSpec {
  std::string originalName = "data.bin";
  std::string mask = "{orf}.{oru}";
  int pieces = 5;
  std::size_t pieceBytes = 1000;
  std::size_t fileBytes = 4500;
  bool finalCount = true;     // pieceCount in every trailer; else 0 and lastPiece on the last
  uint32_t seed = 7;
  // File name of piece n (from 1); defaults to Dotted3(originalName, n).
  std::function<std::string(int)> nameOf;
  // Last chance to change a piece's body before it is encoded.
  std::function<void(int, TV4Body&)> editBody;
};

struct TV4Set {
  TBytes data;
  std::vector<std::string> paths;
  TV4SetId id{};
};

inline TV4Set MakeV4Set(const test::TScopedTempDir& dir, const TV4SetSpec& spec) {
  TV4Set set;
  set.data = test::RandomBytes(spec.fileBytes, spec.seed);
  set.id = NewSetIdBytes();
  const TSHA256Digest digest = Sha256OfBuffer(set.data.data(), set.data.size());
  for (int n = 1; n <= spec.pieces; ++n) {
    const std::size_t offset = std::min(set.data.size(), (n - 1) * spec.pieceBytes);
    const std::size_t count = n == spec.pieces ? set.data.size() - offset
                                               : std::min(spec.pieceBytes, set.data.size() - offset);
    TV4Body body;
    body.id = set.id;
    body.pieceIndex = static_cast<uint32_t>(n);
    body.pieceCount = spec.finalCount ? static_cast<uint32_t>(spec.pieces) : 0;
    body.offset = static_cast<int64_t>(offset);
    body.pieceSize = static_cast<int64_t>(count);
    body.pieceCrc32 = Crc32OfBuffer(set.data.data() + offset, count);
    body.fileSize = static_cast<int64_t>(set.data.size());
    body.fileSha256 = digest;
    body.mtime = 1700000000;
    body.splitTime = 1700000100;
    body.utcOffsetMinutes = 60;
    body.winAttributes = 0x20;
    body.originalName = spec.originalName;
    body.mask = spec.mask;
    body.title = "T";
    SetV4Flag(body, kV4FlagHasWinAttributes, true);
    if (spec.finalCount) SetV4Flag(body, kV4FlagHasFileSha256, true);
    if (n == spec.pieces) SetV4Flag(body, kV4FlagLastPiece, true);
    if (spec.editBody) spec.editBody(n, body);
    TBytes bytes(set.data.begin() + static_cast<std::ptrdiff_t>(offset),
                 set.data.begin() + static_cast<std::ptrdiff_t>(offset + count));
    const TBytes trailer = BuildV4Trailer(body);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    const std::string name = spec.nameOf ? spec.nameOf(n) : Dotted3(spec.originalName, n);
    set.paths.push_back(dir / name);
    test::WriteFile(set.paths.back(), bytes);
  }
  return set;
}

// Older sets, written by python3 struct from the published byte tables: put(name, bytes) in the
// folder given as the first argument; the snippet follows these helpers.
inline constexpr const char* kPyTags = R"PY(
import struct, sys, zlib
def ss(v, cap):
    b = v.encode('cp1252')
    return bytes([len(b)]) + b + bytes(cap - len(b))
def first_tag(name, size, crc, count, mask, data, title='T', setid='S'):
    return (ss('KELVRA', 6) + struct.pack('<H', 30001) + ss(name, 255)
            + struct.pack('<IqIIi?', 0, size, 0x20, crc, count, False)
            + ss(title, 100) + ss('A', 75) + ss('D', 255) + struct.pack('<d', 45000.5)
            + ss(setid, 255) + ss(mask, 255) + struct.pack('<qII', data, 0, 0))
def other_tag(name, number, data, title='T', setid='S'):
    return (ss('KELVRA', 6) + struct.pack('<H', 30001) + ss(name, 255) + ss(title, 100)
            + ss(setid, 255) + struct.pack('<qqIi?', data, 0, 0, number, False))
def h1_first(name, size, count, mask, data):
    return (ss('VTN', 3) + ss(name, 255) + struct.pack('<IIqI', 0, 0x1234, size, 0x20)
            + ss('T', 100) + ss('A', 75) + ss('S', 255) + ss(mask, 255)
            + struct.pack('<iiq', count, 18, data) + b'\0')
def h1_other(name, number, data):
    return (ss(name, 255) + ss('VTN', 3) + ss('T', 100) + ss('S', 255) + bytes(4)
            + struct.pack('<i', number) + bytes(4) + struct.pack('<q', data) + b'\0')
d = sys.argv[1]
def put(n, b): open(d + '/' + n, 'wb').write(b)
)PY";

inline void RunPy(const std::string& dir, const std::string& snippet) {
  const test::TCommandResult r =
      test::RunCommand("python3 - " + test::ShellQuote(dir), std::string(kPyTags) + snippet);
  ASSERT_EQ(0, r.exitCode) << snippet;
}

}  // namespace kelvra::inspecttest
