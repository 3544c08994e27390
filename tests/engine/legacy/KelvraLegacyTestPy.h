// Older-format fixtures built by python3 from the published byte tables (struct.pack, cp1252
// texts, zlib CRC registers), so that the layouts are checked against a writer nobody here wrote
// in C++.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra::legacytest {

// Each builder asserts its own total, so a wrong field width stops python before a fixture reaches
// a test: first_tag gives 1259 bytes or 1255 when short, other_tag 647, h1_first 986, h1_other
// 638. ss writes a length byte, the cp1252 text and zero padding up to cap, so a field takes cap +
// 1 bytes; bytes pass through unencoded and longer text is refused. The '<' formats are
// little-endian without alignment gaps. zlib.crc32 returns the inverted value, so register inverts
// it back.
inline const char* const kPyHelpers = R"PY(
import os, struct, sys, zlib
def ss(v, cap):
    b = v.encode('cp1252') if isinstance(v, str) else v
    if len(b) > cap: raise SystemExit('short string too long')
    return bytes([len(b)]) + b + bytes(cap - len(b))
def first_tag(version=30001, name='data.txt', dos=0, size=0, attr=0x20, crc=0, count=2,
              spanned=False, title='', author='', desc='', ole=0.0, setid='', mask='', data=0,
              crc1=0, created=0, short=False):
    t = (ss('KELVRA', 6) + struct.pack('<H', version) + ss(name, 255)
         + struct.pack('<IqIIi?', dos, size, attr, crc, count, spanned)
         + ss(title, 100) + ss(author, 75) + ss(desc, 255) + struct.pack('<d', ole)
         + ss(setid, 255) + ss(mask, 255) + struct.pack('<qI', data, crc1))
    if not short: t += struct.pack('<I', created)
    assert len(t) == (1255 if short else 1259)
    return t
def other_tag(version=30001, name='', title='', setid='', data=0, offset=0, crc=0, number=2,
              final=False):
    t = (ss('KELVRA', 6) + struct.pack('<H', version) + ss(name, 255) + ss(title, 100)
         + ss(setid, 255) + struct.pack('<qqIi?', data, offset, crc, number, final))
    assert len(t) == 647
    return t
def h1_first(name='', dos=0, crc=0, size=0, attr=0, title='', author='', setid='', mask='',
             count=0, version=0, data=0):
    h = (ss('VTN', 3) + ss(name, 255) + struct.pack('<IIqI', dos, crc, size, attr)
         + ss(title, 100) + ss(author, 75) + ss(setid, 255) + ss(mask, 255)
         + struct.pack('<iiq', count, version, data) + b'\0')
    assert len(h) == 986
    return h
def h1_other(name='', title='', setid='', number=2, data=0):
    h = (ss(name, 255) + ss('VTN', 3) + ss(title, 100) + ss(setid, 255) + bytes(4)
         + struct.pack('<i', number) + bytes(4) + struct.pack('<q', data) + b'\0')
    assert len(h) == 638
    return h
def register(data):  # the running CRC-32 register after data, not inverted
    return ~zlib.crc32(data) & 0xFFFFFFFF
def put(path, data):
    with open(path, 'wb') as f: f.write(data)
)PY";

// Runs the helpers followed by the snippet; the snippet's standard output comes back.
inline std::string RunPy(const std::string& snippet) {
  // The program itself arrives on standard input, so a snippet that wants sys.argv has to assign
  // it.
  const test::TCommandResult r = test::RunCommand("python3 -", std::string(kPyHelpers) + snippet);
  // EXPECT rather than ASSERT, since gtest's fatal checks need a function returning void; callers
  // still get whatever was printed.
  EXPECT_EQ(0, r.exitCode) << "python3 failed on:\n" << snippet;
  return r.output;
}

// The bytes of several python expressions, from one python run (starting python is the slow
// part).
inline std::vector<std::vector<uint8_t>> PyBytesMany(const std::vector<std::string>& expressions) {
  std::string snippet;
  // The parentheses make .hex() apply to the whole expression, even a sum such as a + b.
  for (const std::string& e : expressions) snippet += "print((" + e + ").hex())\n";
  const std::string out = RunPy(snippet);
  std::vector<std::vector<uint8_t>> all;
  std::size_t start = 0;
  while (start < out.size()) {
    // A last line without a newline gives npos, and substr then runs to the end of the output.
    const std::size_t end = out.find('\n', start);
    const std::string hex = out.substr(start, end - start);
    std::vector<uint8_t> bytes;
    // Two digits make a byte, so "0aff" gives 10 and 255; an odd last digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    all.push_back(std::move(bytes));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  EXPECT_EQ(expressions.size(), all.size());
  // Callers index by expression, so after a python failure the missing entries become empty
  // vectors.
  all.resize(expressions.size());
  return all;
}

inline std::vector<uint8_t> PyBytes(const std::string& expression) {
  // The resize in PyBytesMany guarantees that element 0 exists.
  return PyBytesMany({expression})[0];
}

}  // namespace kelvra::legacytest
