/*
 * Tests the V4 trailer that closes a piece file: a variable-length body followed by a 32-byte
 * locator that gives the body's length and CRC-32. FullBody is the shared sample, and
 * HandMadeFullBody spells out the same 242 bytes by hand, so encoder and decoder are held to fixed
 * bytes as well as to each other. Tests then damage, shorten or stretch that sample and check the
 * result through DecodeError for a bare body or ReadFromBytes for a whole file. Python, zlib and
 * stat serve as outside judges of layout, checksums, set ids and file metadata. The offsets and
 * lengths written as numbers in the tests depend on FullBody, so a change to one of its strings or
 * extensions means recomputing them.
 */
#include "KelvraPieceV4.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"
#include "KelvraTextDetect.h"

namespace kelvra {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

using TBytes = std::vector<uint8_t>;

// A read-only stream over bytes in memory, so the trailer reader can be fed damaged files
// without touching the disk.
class TMemStream : public TStream {
 public:
  explicit TMemStream(TBytes b) : bytes(std::move(b)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // The inner min keeps the subtraction from wrapping when an earlier Seek left pos past the
    // end: with 10 bytes and pos 15 it gives 10 - 10 = 0, a read of nothing, where 10 - 15 would
    // be a huge unsigned count.
    const std::size_t n = std::min(count, bytes.size() - std::min(bytes.size(), pos));
    if (n > 0) std::memcpy(buffer, bytes.data() + pos, n);
    pos += n;
    return n;
  }
  void Write(const void*, std::size_t) override { ADD_FAILURE() << "write on a read stream"; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Begin     ? 0
                         : origin == TSeekOrigin::Current ? int64_t(pos)
                                                          : int64_t(bytes.size());
    // A seek before the start fails the running test. A seek past the end is let through, and the
    // next Read then returns 0.
    EXPECT_GE(base + offset, 0);
    pos = std::size_t(base + offset);
    return int64_t(pos);
  }
  int64_t Size() override { return int64_t(bytes.size()); }
  void SetSize(int64_t) override { ADD_FAILURE() << "SetSize on a read stream"; }

 private:
  TBytes bytes;
  std::size_t pos = 0;
};

// What one call of the trailer reader gave back. Three outcomes matter: ok, found but refused with
// a reason in err, and not found. bodyLength starts at -1 so a test can tell a length of 0 set by
// the reader from one it never touched.
struct TReadResult {
  bool ok = false;
  bool found = false;
  int64_t bodyLength = -1;
  std::string err;
  TV4Body body;
};

TReadResult ReadFromBytes(const TBytes& file) {
  TReadResult r;
  TMemStream stream(file);
  r.ok = ReadV4Trailer(stream, &r.body, &r.bodyLength, &r.found, &r.err);
  return r;
}

// Gives the decoder's reason for refusing a body, or an empty string when it accepts. A refusal
// without a reason would look like acceptance here, so tests that expect a refusal compare against
// a text or against "not empty".
std::string DecodeError(const TBytes& body) {
  TV4Body out;
  std::string err;
  return DecodeV4Body(body, &out, &err) ? "" : err;
}

// A body that uses every field, both known extensions and one this version does not know.
TV4Body FullBody() {
  TV4Body b;
  for (int i = 0; i < 16; ++i) b.id[i] = uint8_t(i);
  b.pieceIndex = 2;
  b.pieceCount = 5;
  // These seven flags add up to 0xEF, the value HandMadeFullBody writes; bit 4 stays clear.
  b.flags = kV4FlagLastPiece | kV4FlagSpanned | kV4FlagTextMode | kV4FlagHasFileSha256 |
            kV4FlagHasBirthTime | kV4FlagHasUnixMode | kV4FlagHasWinAttributes;
  // Eight different byte values, so a swapped byte order or a wrong width shows up in the encoded
  // bytes.
  b.offset = 0x0102030405060708;
  b.pieceSize = 1000;
  b.prefixLength = 3;
  b.suffixLength = 7;
  b.pieceCrc32 = 0xDEADBEEF;
  b.fileSize = 0x0102030405070000;
  for (int i = 0; i < 32; ++i) b.fileSha256[i] = uint8_t(0xA0 + i);
  b.mtime = 1700000000;
  b.mtimeNs = 123456789;
  b.birthTime = 1600000000;
  b.birthTimeNs = 5;
  b.splitTime = 1700000100;
  // Negative, to show that the 16-bit field keeps its sign.
  b.utcOffsetMinutes = -300;
  b.winAttributes = 0x21;
  b.unixMode = 0644;
  b.originalName = "file.bin";
  b.mask = "{name}.{num:3}";
  b.title = "T\xc3\xa9";  // a two-byte character
  b.author = "A";
  b.description = "D";
  b.setLabel = "L";
  // Extensions are written in the order they are added, and HandMadeFullBody relies on this order:
  // creator, text information, then the unknown type.
  AddExtension(b, kV4ExtCreator, StringToBytes(kV4CreatorText));
  AddExtension(b, kV4ExtTextInfo, EncodeTextInfo("utf-8", kV4EolLf));
  AddExtension(b, 0x1234, TBytes{0, 1, 2});
  return b;
}

// The trailer of FullBody written out field by field from the format's description, with no
// help from the encoder, so that a change of order or width anywhere fails.
TBytes HandMadeFullBody() {
  TBytes g;
  // Appends the low n bytes of v, least significant first: le(1000, 8) gives E8 03 and six zero
  // bytes.
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) g.push_back(uint8_t(v >> (8 * i)));
  };
  // Strings carry a 16-bit count of bytes, not characters, and no terminator. The title is two
  // characters but three bytes, so its count is 3.
  auto str = [&](const std::string& s) {
    le(s.size(), 2);
    g.insert(g.end(), s.begin(), s.end());
  };
  for (int i = 0; i < 16; ++i) g.push_back(uint8_t(i));  // id
  le(2, 4);                                               // pieceIndex
  le(5, 4);                                               // pieceCount
  le(0xEF, 4);                                            // flags: bits 0-3, 5-7
  le(0x0102030405060708, 8);                              // offset
  le(1000, 8);                                            // pieceSize
  le(3, 4);                                               // prefixLength
  le(7, 4);                                               // suffixLength
  le(0xDEADBEEF, 4);                                      // pieceCrc32
  le(0, 4);                                               // reserved
  le(0x0102030405070000, 8);                              // fileSize
  le(0, 4);                                               // reserved
  for (int i = 0; i < 32; ++i) g.push_back(uint8_t(0xA0 + i));
  le(1700000000, 8);
  le(123456789, 4);
  le(1600000000, 8);
  le(5, 4);
  le(1700000100, 8);
  // Two's complement in 16 bits: 65536 - 300 = 65236 = 0xFED4.
  le(0xFED4, 2);  // -300
  // Two filler bytes that stay zero. They keep the attributes at offset 140 and the fixed part at
  // 148 bytes.
  le(0, 2);
  le(0x21, 4);
  le(0644, 4);
  // Checks the hand-made bytes themselves before the strings follow. ASSERT_EQ can't be used here
  // because it returns without a value, and this function has to return one.
  EXPECT_EQ(g.size(), 148u);
  str("file.bin");
  str("{name}.{num:3}");
  str("T\xc3\xa9");
  str("A");
  str("D");
  str("L");
  le(3, 2);
  le(1, 2);
  // An extension is a 16-bit type, a 32-bit length and the data. The length covers the data alone,
  // so the six header bytes are not part of this 23.
  le(23, 4);
  for (char c : std::string("Kelvra 4.0 Linux-x86_64")) g.push_back(uint8_t(c));
  le(2, 2);
  // 2 bytes of string length, 5 for "utf-8" and 1 for the line ending make 8.
  le(8, 4);
  str("utf-8");
  g.push_back(1);
  le(0x1234, 2);
  le(3, 4);
  g.insert(g.end(), {0, 1, 2});
  return g;
}

// Has Python's zlib compute the CRC-32, so the expected value does not come from the code under
// test. The result is eight upper-case hex digits with leading zeros, the form the reader's
// mismatch message uses, so it can be pasted into an expected text. A second call with the same
// directory overwrites the first input file.
std::string PythonCrc32(const TScopedTempDir& dir, const TBytes& bytes) {
  const std::string path = dir / "crc-input";
  WriteFile(path, bytes);
  const auto r = RunCommand("python3 -c 'import sys,zlib; "
                            "print(\"%08X\" % zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                            ShellQuote(path));
  EXPECT_EQ(r.exitCode, 0);
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TBytes Concat(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- Layout ------------------------------------------------------------------------------------

TEST(PieceV4Layout, GoldenTrailerMatchesHandMadeBytesAndZlibCrc) {
  TScopedTempDir dir;
  const TBytes body = HandMadeFullBody();
  const std::string crcText = PythonCrc32(dir, body);
  // Stops the test when python3 gave no usable output; std::stoul would throw on an empty string.
  ASSERT_EQ(crcText.size(), 8u);
  const uint32_t crc = uint32_t(std::stoul(crcText, nullptr, 16));

  TBytes golden = body;
  const char magic[] = "KELVRA4";
  golden.insert(golden.end(), magic, magic + 8);  // with its zero byte
  // The version 4 as a 16-bit number, then two reserved bytes. With the magic before them and the
  // length, the CRC and twelve zero bytes after them, the locator comes to 8 + 4 + 4 + 4 + 12 = 32
  // bytes.
  golden.insert(golden.end(), {4, 0, 0, 0});
  for (int i = 0; i < 4; ++i) golden.push_back(uint8_t(body.size() >> (8 * i)));
  for (int i = 0; i < 4; ++i) golden.push_back(uint8_t(crc >> (8 * i)));
  golden.insert(golden.end(), 12, 0);

  EXPECT_EQ(V4BodyToBytes(FullBody()), body);
  EXPECT_EQ(BuildV4Trailer(FullBody()), golden);
  EXPECT_EQ(V4BodySize(FullBody()), int64_t(body.size()));

  // The 1010 data bytes match the body's own numbers: pieceSize 1000, prefix 3 and suffix 7. The
  // reader does not insist on that, since other tests here read the same trailer with 20 data
  // bytes or none.
  const TReadResult r = ReadFromBytes(Concat(TBytes(1010, 'x'), golden));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.bodyLength, int64_t(body.size()));
  EXPECT_EQ(r.body, FullBody());
}

// An independent reader: python's struct and zlib decode a piece we wrote, from the end of the
// file back, and must find every value we put in.
TEST(PieceV4Layout, PythonStructAndZlibDecodeAPieceWeWrote) {
  TScopedTempDir dir;
  TV4Body body = FullBody();
  // Non-zero values show that the encoder writes the two reserved fields out as they stand, not as
  // constant zeros.
  body.reservedAt56 = 0x11223344;
  body.reservedAt68 = 0x55667788;
  body.offset = -2;  // signed fields read back signed
  // The encoder does not check ranges, so this body can be written although DecodeV4Body refuses a
  // negative offset. That is why the piece is read back by Python alone.
  WriteFile(dir / "piece.002", Concat(TBytes(1000, 'd'), BuildV4Trailer(body)));

  // The script works from the end of the file: locator, then body, then fixed fields, six strings
  // and the extensions. The "<" in the struct formats turns off padding; without it the 16-bit
  // type and 32-bit length of an extension would take 8 bytes instead of 6. Output is forced to
  // UTF-8 because the title is not ASCII and the locale may be anything.
  const std::string script =
      "import struct, sys, zlib\n"
      "sys.stdout.reconfigure(encoding='utf-8')\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "magic, version, res, length, crc = struct.unpack_from('<8sHHII', data, len(data) - 32)\n"
      "print('locator', magic == b'KELVRA4\\0', version, res, data[-12:] == bytes(12))\n"
      "body = data[len(data) - 32 - length:len(data) - 32]\n"
      "print('crc', zlib.crc32(body) == crc)\n"
      "fixed = '<16sIIIqqIIIIqI32sqIqIqhHII'\n"
      "print('fixed', struct.calcsize(fixed))\n"
      "for v in struct.unpack_from(fixed, body, 0):\n"
      "    print(v.hex() if isinstance(v, bytes) else v)\n"
      "pos = struct.calcsize(fixed)\n"
      "for i in range(6):\n"
      "    (n,) = struct.unpack_from('<H', body, pos)\n"
      "    print(body[pos + 2:pos + 2 + n].decode('utf-8'))\n"
      "    pos += 2 + n\n"
      "(count,) = struct.unpack_from('<H', body, pos)\n"
      "pos += 2\n"
      "for i in range(count):\n"
      "    kind, n = struct.unpack_from('<HI', body, pos)\n"
      "    print('ext', kind, body[pos + 6:pos + 6 + n].hex())\n"
      "    pos += 6 + n\n"
      "print('end', pos == len(body), 1000 + len(body) + 32 == len(data))\n";
  const auto r = RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(dir / "piece.002"));
  ASSERT_EQ(0, r.exitCode) << r.output;

  const auto hex = [](const uint8_t* p, std::size_t n) {
    std::string out;
    // Room for two digits and the terminating zero that snprintf adds.
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
      std::snprintf(two, sizeof two, "%02x", p[i]);
      out += two;
    }
    return out;
  };
  // The lines follow the order of the Python format string, so a new or moved field has to change
  // in both places. The lone 0 stands for the two filler bytes after the UTC offset, which are
  // unpacked as a number of their own.
  std::ostringstream expected;
  expected << "locator True 4 0 True\ncrc True\nfixed 148\n"
           << hex(body.id.data(), body.id.size()) << "\n"
           << body.pieceIndex << "\n" << body.pieceCount << "\n" << body.flags << "\n"
           << body.offset << "\n" << body.pieceSize << "\n" << body.prefixLength << "\n"
           << body.suffixLength << "\n" << body.pieceCrc32 << "\n" << body.reservedAt56 << "\n"
           << body.fileSize << "\n" << body.reservedAt68 << "\n"
           << hex(body.fileSha256.data(), body.fileSha256.size()) << "\n"
           << body.mtime << "\n" << body.mtimeNs << "\n" << body.birthTime << "\n"
           << body.birthTimeNs << "\n" << body.splitTime << "\n" << body.utcOffsetMinutes << "\n"
           << 0 << "\n" << body.winAttributes << "\n" << body.unixMode << "\n"
           << body.originalName << "\n" << body.mask << "\n" << body.title << "\n"
           << body.author << "\n" << body.description << "\n" << body.setLabel << "\n";
  for (const TV4Extension& e : body.extensions) {
    expected << "ext " << e.type << " " << hex(e.data.data(), e.data.size()) << "\n";
  }
  expected << "end True True\n";
  EXPECT_EQ(expected.str(), r.output);
}

// ---- Round trips -------------------------------------------------------------------------------

TEST(PieceV4Body, RoundTripsEveryKindOfBody) {
  struct TCase {
    const char* label;
    TV4Body body;
  };
  TV4Body empty;
  // The decoder refuses pieceIndex 0, so even the otherwise empty body needs a 1 here.
  empty.pieceIndex = 1;
  TV4Body reserved = FullBody();
  reserved.reservedAt56 = 0x11223344;
  reserved.reservedAt68 = 0x55667788;
  TV4Body extremes = FullBody();
  extremes.pieceIndex = 0xFFFFFFFF;
  extremes.pieceCount = 0xFFFFFFFF;
  // Sets flag bits that have no constant in this test; they must come back unchanged.
  extremes.flags = 0xFFFFFFFF;
  extremes.offset = 0;
  // The largest values have to leave room for the whole piece below INT64_MAX. 0x200000000 covers
  // a prefix and a suffix of 0xFFFFFFFF each, 16777216 covers the largest body, and 64 is more
  // than the 32-byte locator needs.
  extremes.pieceSize = INT64_MAX - 0x200000000 - 16777216 - 64;
  extremes.fileSize = INT64_MAX;
  extremes.prefixLength = extremes.suffixLength = 0xFFFFFFFF;
  extremes.mtime = -62104060800;
  extremes.mtimeNs = 999999999;
  extremes.birthTime = 253370764800;
  extremes.splitTime = 0;
  extremes.utcOffsetMinutes = 1440;
  // 65535 is the longest string a 16-bit length can describe. The 70000-byte extension below needs
  // more than 16 bits for its length, and the one after it has no data at all.
  extremes.originalName = std::string(65535, 'n');
  extremes.extensions.push_back({0xFFFF, TBytes(70000, 0xEE)});
  extremes.extensions.push_back({7, {}});
  const TCase cases[] = {{"empty", empty}, {"full", FullBody()}, {"reserved kept", reserved},
                         {"extremes", extremes}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TBytes bytes = V4BodyToBytes(c.body);
    EXPECT_EQ(V4BodySize(c.body), int64_t(bytes.size()));
    TV4Body decoded;
    std::string err;
    ASSERT_TRUE(DecodeV4Body(bytes, &decoded, &err)) << err;
    EXPECT_EQ(decoded, c.body);
    // The trailer is read with no piece data in front of it, so the body starts at offset 0 of the
    // stream.
    const TReadResult r = ReadFromBytes(BuildV4Trailer(c.body));
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.body, c.body);
  }
}

TEST(PieceV4Body, BytesAfterTheLastExtensionAreIgnored) {
  TBytes bytes = V4BodyToBytes(FullBody());
  // The extension count ends the decoding, not the end of the body, so bytes left over are no
  // error.
  bytes.insert(bytes.end(), {9, 9, 9});
  TV4Body decoded;
  std::string err;
  ASSERT_TRUE(DecodeV4Body(bytes, &decoded, &err)) << err;
  EXPECT_EQ(decoded, FullBody());
}

TEST(PieceV4Body, RewrittenTrailerKeepsUnknownExtensionsByteForByte) {
  TScopedTempDir dir;
  TV4Body original = FullBody();
  // A piece whose set is still incomplete: the total is unknown and the file digest is not marked
  // as present.
  original.pieceCount = 0;
  SetV4Flag(original, kV4FlagHasFileSha256, false);
  // Zero bytes in the middle and at the end, and bytes that are not valid UTF-8, would not survive
  // being handled as text.
  const TBytes odd = {0xFF, 0x00, 0x80, 'x', 0x00};
  // Put in front of the known extensions, so the comparison below also fails if a rewrite changes
  // their order.
  original.extensions.insert(original.extensions.begin(), TV4Extension{0x8001, odd});
  WriteFile(dir / "p.002", Concat(TBytes(50, 'd'), BuildV4Trailer(original)));

  TV4Body read;
  int64_t bodyLength = 0;
  bool found = false;
  std::string err;
  ASSERT_TRUE(ReadV4Trailer(dir / "p.002", &read, &bodyLength, &found, &err)) << err;
  // What the split engine does to pieces 2..n once the set is complete.
  read.pieceCount = 5;
  SetV4Flag(read, kV4FlagHasFileSha256, true);
  const TBytes rewritten = BuildV4Trailer(read);

  // Built from the original, not from what was read, so anything the reader loses shows as a
  // difference. That includes the digest bytes, which have to survive reading while their flag is
  // off.
  TV4Body expected = original;
  expected.pieceCount = 5;
  SetV4Flag(expected, kV4FlagHasFileSha256, true);
  EXPECT_EQ(rewritten, BuildV4Trailer(expected));
  std::vector<uint8_t> data;
  ASSERT_TRUE(FindExtension(read, 0x8001, &data));
  EXPECT_EQ(data, odd);
  ASSERT_TRUE(FindExtension(read, 0x1234, &data));
  EXPECT_EQ(data, (TBytes{0, 1, 2}));
  EXPECT_FALSE(FindExtension(read, 0x4444, &data));
}

// ---- Decoder refusals --------------------------------------------------------------------------

TEST(PieceV4Decode, RefusesDamagedBodiesWithTheirReason) {
  struct TCase {
    const char* label;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*mutate)(TV4Body&);
    const char* error;  // "" when the body is valid
  };
  // Limits are tested on both sides. Times may run from -62104060800 (start of year 2) to
  // 253370764800 (start of year 9999), both included, with nanoseconds below 1000000000, and the
  // UTC offset may be at most 1440 minutes, one day, either way.
  const TCase cases[] = {
      {"valid", [](TV4Body&) {}, ""},
      {"pieceIndex 0", [](TV4Body& b) { b.pieceIndex = 0; }, "pieceIndex 0"},
      {"negative pieceSize", [](TV4Body& b) { b.pieceSize = -1; }, "negative length or offset"},
      {"negative offset", [](TV4Body& b) { b.offset = INT64_MIN; }, "negative length or offset"},
      {"negative fileSize", [](TV4Body& b) { b.fileSize = -5; }, "negative length or offset"},
      {"offset + size overflow",
       [](TV4Body& b) {
         // Each value is valid alone, but their sum is INT64_MAX + 1.
         b.offset = INT64_MAX - 10;
         b.pieceSize = 11;
       },
       "length or offset out of range"},
      {"piece extent overflow",
       [](TV4Body& b) {
         // Offset plus size still fits here. Prefix 3, suffix 7 and the locator's 32 use 42 of the
         // 100 bytes left, and the 242-byte body then goes past the limit.
         b.offset = 0;
         b.pieceSize = INT64_MAX - 100;
       },
       "length or offset out of range"},
      {"mtime one second past 9999",
       [](TV4Body& b) { b.mtime = 253370764801; }, "a time in the body is out of range"},
      {"mtime at 9999", [](TV4Body& b) { b.mtime = 253370764800; }, ""},
      {"mtime at year 2", [](TV4Body& b) { b.mtime = -62104060800; }, ""},
      {"mtime before year 2",
       [](TV4Body& b) { b.mtime = -62104060801; }, "a time in the body is out of range"},
      {"mtimeNs 1e9", [](TV4Body& b) { b.mtimeNs = 1000000000; },
       "a time in the body is out of range"},
      {"birth time checked without its flag",
       [](TV4Body& b) {
         // The range check does not look at the flag, so a writer has to keep unused time fields
         // in range too.
         SetV4Flag(b, kV4FlagHasBirthTime, false);
         b.birthTimeNs = 1000000000;
       },
       "a time in the body is out of range"},
      {"splitTime far future", [](TV4Body& b) { b.splitTime = INT64_MAX; },
       "a time in the body is out of range"},
      {"utc offset 1441", [](TV4Body& b) { b.utcOffsetMinutes = 1441; },
       "a time in the body is out of range"},
      {"utc offset -1441", [](TV4Body& b) { b.utcOffsetMinutes = -1441; },
       "a time in the body is out of range"},
      {"utc offset 1440", [](TV4Body& b) { b.utcOffsetMinutes = 1440; }, ""},
      {"utc offset -1440", [](TV4Body& b) { b.utcOffsetMinutes = -1440; }, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh body for each case, so one change can't hide behind another.
    TV4Body b = FullBody();
    c.mutate(b);
    EXPECT_EQ(DecodeError(V4BodyToBytes(b)), c.error);
  }
}

TEST(PieceV4Decode, ShortBodiesNameWhereTheyEnd) {
  const TBytes full = V4BodyToBytes(FullBody());
  struct TCase {
    const char* label;
    std::size_t length;
    const char* error;
  };
  // 148 fixed bytes, six 2-byte lengths and 28 bytes of text end at 188. The extension count takes
  // 188 and 189, and the extensions start at 190, 219 and 233.
  const std::size_t stringsEnd = 148 + 6 * 2 + 8 + 14 + 3 + 1 + 1 + 1;
  // The message names the extension that could not be read, counting from 1, and its type if that
  // much was there. At 190 bytes the type itself is missing, so it reads as 0. At 236 the third
  // header has its two type bytes but one byte of length, so the type 4660 (0x1234) is already
  // known.
  const TCase cases[] = {
      {"empty", 0, "body of 0 bytes, at least 148 expected"},
      {"147", 147, "body of 147 bytes, at least 148 expected"},
      {"fixed part only", 148, "body ends inside the strings"},
      {"inside the last string", stringsEnd - 1, "body ends inside the strings"},
      {"half an extension count", stringsEnd + 1, "body ends before the extension count"},
      {"no extension at all", stringsEnd + 2, "extension 1 (type 0) ends past the body"},
      {"inside extension 1's data", stringsEnd + 2 + 6 + 22,
       "extension 1 (type 1) ends past the body"},
      {"extension 3 header cut", stringsEnd + 2 + 29 + 14 + 3,
       "extension 3 (type 4660) ends past the body"},
      {"one byte short", full.size() - 1, "extension 3 (type 4660) ends past the body"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DecodeError(TBytes(full.begin(), full.begin() + long(c.length))), c.error);
  }
}

TEST(PieceV4Decode, ExtensionCountPromisingMoreNamesTheFirstMissing) {
  TV4Body b = FullBody();
  TBytes bytes = V4BodyToBytes(b);
  // Counts back from the end over the three extensions and the count itself: 242 - 29 - 14 - 9 - 2
  // = 188, the low byte of the extension count.
  const std::size_t countAt = V4BodySize(b) - (6 + 23) - (6 + 8) - (6 + 3) - 2;
  bytes[countAt] = 5;  // three present, the fourth is missing
  EXPECT_EQ(DecodeError(bytes), "extension 4 (type 0) ends past the body");
  // A huge length must not be allocated before it is checked.
  bytes[countAt] = 3;
  // The third extension has its length at 235 to 238 and its data from 239. This is 242 - 4 = 238,
  // the highest byte of that little-endian length.
  bytes[bytes.size() - 3 - 4 + 3] = 0x7F;  // last extension: length 0x7F000003
  EXPECT_EQ(DecodeError(bytes), "extension 3 (type 4660) ends past the body");
}

TEST(PieceV4Decode, EveryTruncationAndFlippedBitIsDecodedOrRefusedWithAReason) {
  const TBytes body = V4BodyToBytes(FullBody());
  // Stops before the full size. Any shorter body has to be refused, because the count still
  // promises three extensions.
  for (std::size_t n = 0; n < body.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(DecodeError(TBytes(body.begin(), body.begin() + long(n))), "");
  }
  // Without the CRC in front, the decoder itself has to cope with every damaged byte.
  for (std::size_t i = 0; i < body.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      TBytes damaged = body;
      damaged[i] ^= uint8_t(1u << bit);
      TV4Body out;
      std::string err;
      // Many flips give another valid body, so acceptance is fine here. What counts is that the
      // decoder returns for each of the 242 * 8 bodies and that a refusal has a reason.
      if (!DecodeV4Body(damaged, &out, &err)) {
        EXPECT_NE(err, "") << i << "/" << bit;
      }
    }
  }
}

// ---- Locator and trailer reader ----------------------------------------------------------------

TEST(PieceV4Locator, ParsesOnlyTheFourthVersionWithinTheSizeLimit) {
  const TBytes body = V4BodyToBytes(FullBody());
  const auto good = EncodeV4Locator(body);
  struct TCase {
    const char* label;
    // Byte offset in the locator: magic 0 to 7, version 8 and 9, reserved 10 and 11, body length
    // 12 to 15, CRC 16 to 19, reserved 20 to 31.
    std::size_t at;
    uint8_t value;
    bool ok;
  };
  // Reserved bytes may hold anything, while a wrong magic or version means the locator is not one
  // of ours. Setting byte 15 to 1 adds 16777216 to the length of 242, which takes it over the
  // limit.
  const TCase cases[] = {
      {"as written", 0, 'K', true},      {"magic", 6, '3', false},
      {"magic zero", 7, 1, false},       {"version 3", 8, 3, false},
      {"version 5", 8, 5, false},        {"version high byte", 9, 1, false},
      {"reserved", 10, 0xAB, true},      {"tail reserved", 25, 0xAB, true},
      {"length 16 MiB + x", 15, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto loc = good;
    loc[c.at] = c.value;
    TV4Locator parsed;
    EXPECT_EQ(ParseV4Locator(loc, &parsed), c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed.bodyLength, body.size());
      EXPECT_EQ(parsed.bodyCrc32, Crc32OfBuffer(body.data(), body.size()));
    }
  }
  auto limit = good;
  // The limit itself is allowed. No such body exists here, and none is needed, because parsing a
  // locator does not look at the body.
  limit[12] = 0, limit[13] = 0, limit[14] = 0, limit[15] = 1;  // exactly 16777216
  TV4Locator parsed;
  EXPECT_TRUE(ParseV4Locator(limit, &parsed));
  // The locator must be exactly 32 bytes; one fewer or one more is refused.
  EXPECT_FALSE(ParseV4Locator(std::span(good).first(31), &parsed));
  TBytes longer(good.begin(), good.end());
  longer.push_back(0);
  EXPECT_FALSE(ParseV4Locator(longer, &parsed));
}

TEST(PieceV4Trailer, FilesWithoutATrailerAreNotFoundAndNotAnError) {
  const TBytes trailer = BuildV4Trailer(FullBody());
  struct TCase {
    const char* label;
    TBytes file;
  };
  // The last two cases hold a complete locator, but its 242 body bytes would start before the file
  // does: with the locator alone none are there, and in the last case 241.
  const TCase cases[] = {
      {"empty file", {}},
      {"31 bytes", TBytes(31, 'K')},
      {"plain data", TBytes(4000, 'z')},
      {"locator only, body missing", TBytes(trailer.end() - 32, trailer.end())},
      {"body longer than the file", TBytes(trailer.begin() + 1, trailer.end())},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TReadResult r = ReadFromBytes(c.file);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.found);
    // An empty err is what sets "no trailer" apart from a failure, so callers can treat the file
    // as plain data. The length must be set to 0 as well, since it went in as -1.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.bodyLength, 0);
  }
}

TEST(PieceV4Trailer, FlippedBodyByteGivesBothCrcsAsZlibComputesThem) {
  TScopedTempDir dir;
  TBytes trailer = BuildV4Trailer(FullBody());
  const std::size_t bodySize = trailer.size() - 32;
  // The CRC as the locator holds it, taken before the body is changed.
  const std::string stored = PythonCrc32(dir, TBytes(trailer.begin(), trailer.begin() + long(bodySize)));
  // Byte 100 lies in the file digest at 72 to 103, where any value decodes, so the CRC is what
  // catches the change.
  trailer[100] ^= 0x10;
  const std::string computed =
      PythonCrc32(dir, TBytes(trailer.begin(), trailer.begin() + long(bodySize)));
  const TReadResult r = ReadFromBytes(trailer);
  EXPECT_FALSE(r.ok);
  // The magic and the length were good, so the trailer counts as found although its body is
  // refused. This is how damage differs from a missing trailer.
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.bodyLength, int64_t(bodySize));
  EXPECT_EQ(r.err, "body CRC-32 " + computed + ", locator says " + stored);
}

TEST(PieceV4Trailer, EveryTruncationAndFlippedByteOfAPieceIsHandled) {
  const TBytes piece = Concat(TBytes(20, 'd'), BuildV4Trailer(FullBody()));
  // The contract of the reader in one place: success gives the true body, a damaged trailer gives
  // a reason, and a missing one gives no message.
  auto check = [](const TReadResult& r) {
    if (r.ok) {
      EXPECT_EQ(r.body, FullBody());
    } else if (r.found) {
      EXPECT_NE(r.err, "");
    } else {
      EXPECT_EQ(r.err, "");
    }
  };
  for (std::size_t n = 0; n <= piece.size(); ++n) {
    SCOPED_TRACE(n);
    // Cutting at the end removes the locator, so the uncut piece is the one length that may
    // succeed.
    const TReadResult head = ReadFromBytes(TBytes(piece.begin(), piece.begin() + long(n)));
    check(head);
    EXPECT_EQ(head.ok, n == piece.size());
    // Cutting at the front can still succeed: the last 242 + 32 = 274 bytes hold the whole trailer
    // and the 20 data bytes are not needed. So there is no fixed expectation for ok here, just the
    // contract.
    check(ReadFromBytes(TBytes(piece.end() - long(n), piece.end())));
  }
  int accepted = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    // Lowest bit, highest bit and all bits of each byte.
    for (uint8_t mask : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
      SCOPED_TRACE(testing::Message() << i << "^" << int(mask));
      TBytes damaged = piece;
      damaged[i] ^= mask;
      const TReadResult r = ReadFromBytes(damaged);
      check(r);
      if (r.ok) ++accepted;
    }
  }
  // Only the data before the trailer and the reserved locator bytes may change unnoticed.
  EXPECT_EQ(accepted, 3 * (20 + 2 + 12));
}

// A trailer whose locator and body read names its piece whatever values the decoder refuses; a
// damaged body names none.
TEST(PieceV4Trailer, PieceIndexIsReadWhateverTheOtherValues) {
  TV4Body refused = FullBody();
  refused.pieceIndex = 7;
  // The encoder writes this and its CRC is right, but DecodeV4Body refuses it. The index must be
  // found all the same.
  refused.offset = -1;
  TV4Body good = FullBody();
  good.pieceIndex = 7;
  TBytes flipped = Concat(TBytes(20, 'd'), BuildV4Trailer(good));
  // After 20 data bytes this is byte 10 of the body, inside the id. The index bytes are intact,
  // yet the CRC no longer matches and so the index may not be used.
  flipped[30] ^= 0x01;
  struct TCase {
    const char* label;
    TBytes file;
    uint32_t index;
  };
  // An index of 0 means "none". It can't be mistaken for a real piece, because the decoder refuses
  // pieceIndex 0.
  const TCase cases[] = {
      {"sound", Concat(TBytes(20, 'd'), BuildV4Trailer(good)), 7},
      {"negative offset", Concat(TBytes(20, 'd'), BuildV4Trailer(refused)), 7},
      {"body byte flipped", flipped, 0},
      {"no trailer", TBytes(4000, 'z'), 0},
  };
  TScopedTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "piece", c.file);
    EXPECT_EQ(c.index, ReadV4TrailerPieceIndex(dir / "piece"));
  }
  EXPECT_EQ(0u, ReadV4TrailerPieceIndex(dir / "missing"));
}

TEST(PieceV4Trailer, OpenAndReadFailuresAreReportedNotThrown) {
  TScopedTempDir dir;
  TV4Body body;
  int64_t bodyLength = -1;
  // Starts as true so that the reader has to clear it itself when the file can't be opened.
  bool found = true;
  std::string err;
  EXPECT_FALSE(ReadV4Trailer(dir / "missing", &body, &bodyLength, &found, &err));
  EXPECT_FALSE(found);
  EXPECT_NE(err, "");

  const std::string fifo = dir / "fifo";
  // Opening a fifo for reading normally blocks until a writer comes, and none does here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  err.clear();
  EXPECT_FALSE(ReadV4Trailer(fifo, &body, &bodyLength, &found, &err));  // must not wait
  EXPECT_NE(err, "");

  const std::string piece = dir / "p.001";
  WriteFile(piece, BuildV4Trailer(FullBody()));
  // Makes reads of this one path fail with EIO; returning 0 lets other operations go ahead. The
  // hook holds references to locals of this test, so it has to be removed before they go out of
  // scope.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Read && path == piece ? EIO : 0;
  });
  err.clear();
  const bool ok = ReadV4Trailer(piece, &body, &bodyLength, &found, &err);
  // Removed before the checks, so the last read below runs normally and proves that the file
  // itself was good.
  SetFileFaultHookForTests({});
  EXPECT_FALSE(ok);
  EXPECT_FALSE(found);
  EXPECT_NE(err, "");
  EXPECT_TRUE(ReadV4Trailer(piece, &body, &bodyLength, &found, &err)) << err;
}

// ---- Encoder limits ----------------------------------------------------------------------------

TEST(PieceV4Encode, RefusesWhatTheFormatCannotHold) {
  TV4Body longName = FullBody();
  // The length field has 16 bits. 70000 would wrap to 4464 and shift everything after the string,
  // so the encoder has to throw.
  longName.originalName = std::string(70000, 'a');
  try {
    (void)V4BodyToBytes(longName);
    ADD_FAILURE() << "no exception";
  } catch (const EV4Format& e) {
    EXPECT_STREQ(e.what(), "string of 70000 bytes exceeds 65535");
  }

  TV4Body manyExtensions = FullBody();
  // The extension count has 16 bits too: 65536 would be written as 0, and 65535 is the most that
  // fits.
  manyExtensions.extensions.assign(65536, TV4Extension{9, {}});
  EXPECT_THROW((void)V4BodyToBytes(manyExtensions), EV4Format);
  manyExtensions.extensions.resize(65535);
  EXPECT_EQ(int64_t(V4BodyToBytes(manyExtensions).size()), V4BodySize(manyExtensions));

  TV4Body longExtension = FullBody();
  // One byte above 16 MiB. The 32-bit length field could hold it, so this limit is a rule of the
  // encoder and not of the field width.
  longExtension.extensions = {TV4Extension{9, TBytes(16777217, 1)}};
  try {
    (void)V4BodyToBytes(longExtension);
    ADD_FAILURE() << "no exception";
  } catch (const EV4Format& e) {
    EXPECT_STREQ(e.what(), "extension too long");
  }
}

TEST(PieceV4Encode, TrailerBodyAbove16MiBIsRefusedAndTheLimitItselfReadsBack) {
  TV4Body body = FullBody();
  body.extensions.clear();
  // Without extensions the body is 190 bytes, and a new extension adds a 6-byte header: 196. Data
  // of 16777216 - 196 bytes then fills the body to exactly the limit.
  const int64_t base = V4BodySize(body) + 6;
  body.extensions.push_back({9, TBytes(std::size_t(16777216 - base), 0x5A)});
  ASSERT_EQ(V4BodySize(body), 16777216);
  const TReadResult r = ReadFromBytes(BuildV4Trailer(body));
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.bodyLength, 16777216);
  EXPECT_EQ(r.body, body);

  // One byte more puts the body over the limit while the extension stays below its own, so the
  // message is the one for the body.
  body.extensions[0].data.push_back(0);
  try {
    (void)BuildV4Trailer(body);
    ADD_FAILURE() << "no exception";
  } catch (const EV4Format& e) {
    EXPECT_STREQ(e.what(), "body of 16777217 bytes exceeds 16777216");
  }
}

TEST(PieceV4Encode, WriterGrowsAndWritesLittleEndian) {
  TV4Writer w;
  w.WriteU8(0x01);
  w.WriteU16(0x0302);
  w.WriteU32(0x07060504);
  w.WriteU64(0x0F0E0D0C0B0A0908);
  // A count of zero or less writes nothing, as the expected bytes show.
  w.WriteBytes("xyz", 0);
  w.WriteBytes("xyz", -4);
  // An empty string still takes its two length bytes; these are the two zeros after 15.
  w.WriteString("");
  w.WriteString("ab");
  EXPECT_EQ(w.ToBytes(), (TBytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 2, 0,
                                 'a', 'b'}));
  const TBytes written = w.ToBytes();
  TV4Reader r(written);
  EXPECT_EQ(r.ReadU8(), 1);
  EXPECT_EQ(r.ReadU16(), 0x0302);
  EXPECT_EQ(r.ReadU32(), 0x07060504u);
  EXPECT_EQ(r.ReadU64(), 0x0F0E0D0C0B0A0908u);
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_EQ(r.ReadString(), "ab");
  EXPECT_FALSE(r.Failed());
  uint8_t buf[3] = {7, 7, 7};
  // All 21 bytes have been read by now. A read past the end fills the buffer with zeros, so the 7s
  // must be gone, and marks the reader as failed. Later reads then give zero or an empty block,
  // which lets a caller check Failed() after a group of reads.
  r.ReadBytes(buf, 3);
  EXPECT_TRUE(r.Failed());
  EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
  EXPECT_EQ(r.ReadU32(), 0u);
  EXPECT_TRUE(r.ReadBlock(1).empty());
  EXPECT_TRUE(r.Failed());
}

// ---- String limits -----------------------------------------------------------------------------

// Whether s is a prefix of original that ends on a character boundary of it.
bool CutAtCharacter(const std::string& s, const std::string& original) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so a cut is clean if the next byte of
  // the original is not one. Cutting C3 A9 after C3 leaves A9 next, and A9 & C0 is 80. The compare
  // comes first and fails when s is longer than original, which keeps the index in range.
  return original.compare(0, s.size(), s) == 0 &&
         (s.size() == original.size() || (uint8_t(original[s.size()]) & 0xC0) != 0x80);
}

std::size_t Characters(const std::string& s) {
  std::size_t n = 0;
  // Counts the bytes that start a character and skips the continuation bytes; the comparison adds
  // 1 or 0.
  for (char c : s) n += (uint8_t(c) & 0xC0) != 0x80;
  return n;
}

TEST(PieceV4Limits, CutsEachStringAtItsCharacterLimit) {
  // 1-, 2-, 3- and 4-byte characters in turn.
  std::string mixed;
  // 5000 characters in 12500 bytes, more than the longest length of 4500 tried below.
  for (int i = 0; i < 5000; ++i) {
    static const char* const kChars[] = {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    mixed += kChars[i % 4];
  }
  // Returns the given number of characters from the start of mixed. Asking for 255 gives 636
  // bytes: 63 rounds of 10 bytes, then characters of 1, 2 and 3 bytes. A limit counted in bytes
  // would therefore fail these tests.
  auto first = [&](std::size_t characters) {
    std::string s = mixed;
    for (std::size_t i = 0, n = 0; i < s.size(); ++i) {
      // n counts the characters begun so far. When the one after the last wanted character starts,
      // i is the cut position.
      if ((uint8_t(s[i]) & 0xC0) != 0x80 && n++ == characters) return s.substr(0, i);
    }
    return s;
  };
  struct TCase {
    const char* label;
    // A pointer to member lets the same checks run on each of the five fields.
    std::string TV4Body::*field;
    std::size_t limit;
  };
  const TCase cases[] = {{"title", &TV4Body::title, 255},
                         {"author", &TV4Body::author, 255},
                         {"description", &TV4Body::description, 4096},
                         {"mask", &TV4Body::mask, 1024},
                         {"setLabel", &TV4Body::setLabel, 255}};
  for (const TCase& c : cases) {
    for (std::size_t length : {c.limit - 1, c.limit, c.limit + 1, std::size_t(4500)}) {
      SCOPED_TRACE(testing::Message() << c.label << " " << length);
      TV4Body b = FullBody();
      b.*c.field = first(length);
      // Cutting a string is not an error, so the call succeeds and leaves err alone.
      std::string err = "untouched";
      EXPECT_TRUE(LimitV4Strings(b, &err));
      EXPECT_EQ(err, "untouched");
      EXPECT_EQ(Characters(b.*c.field), std::min(length, c.limit));
      EXPECT_TRUE(CutAtCharacter(b.*c.field, mixed));
    }
  }
}

TEST(PieceV4Limits, OriginalNameIsNeverCutButMustFitSixteenBits) {
  TV4Body b = FullBody();
  // This limit counts bytes, as it comes from the 16-bit length field and not from a number of
  // characters.
  b.originalName = std::string(65535, 'n');
  std::string err;
  EXPECT_TRUE(LimitV4Strings(b, &err));
  b.originalName = std::string(70000, 'n');
  b.title = std::string(300, 't');
  EXPECT_FALSE(LimitV4Strings(b, &err));
  EXPECT_EQ(err, "originalName: 70000 bytes, at most 65535");
  EXPECT_EQ(b.originalName.size(), 70000u);
  // The other strings are cut even when the call fails, so a caller must not assume that the body
  // is unchanged after false.
  EXPECT_EQ(b.title.size(), 255u);  // cut all the same
}

// ---- Text information --------------------------------------------------------------------------

TEST(PieceV4TextInfo, RoundTripsAndRefusesShortData) {
  // Wrong starting values show that the decoder really sets both outputs.
  std::string name = "stale";
  uint8_t eol = 9;
  ASSERT_TRUE(DecodeTextInfo(EncodeTextInfo("utf-16-be", kV4EolCrLf), &name, &eol));
  EXPECT_EQ(name, "utf-16-be");
  EXPECT_EQ(eol, kV4EolCrLf);
  const TBytes info = EncodeTextInfo("utf-8", kV4EolCr);
  // The data is 8 bytes: length 2, name 5, line ending 1. At 7 bytes the name is complete and only
  // the line ending is missing, yet the name must come back empty, so callers never see half a
  // result.
  for (std::size_t n = 0; n < info.size(); ++n) {
    SCOPED_TRACE(n);
    name = "stale";
    eol = 9;
    EXPECT_FALSE(DecodeTextInfo(std::span(info).first(n), &name, &eol));
    EXPECT_EQ(name, "");
    EXPECT_EQ(eol, 0);
  }
}

TEST(PieceV4TextInfo, LineEndingBytesDifferFromTheDetectorsNumbers) {
  struct TCase {
    int32_t detector;
    uint8_t v4;
  };
  const TCase cases[] = {{kLineEndingNone, 0}, {kLineEndingLf, 1}, {kLineEndingCrLf, 2},
                         {kLineEndingCr, 3}};
  for (const TCase& c : cases) {
    EXPECT_EQ(V4EolFromLineEnding(c.detector), c.v4);
    EXPECT_EQ(LineEndingFromV4Eol(c.v4), c.detector);
  }
  // Numbers outside the table become "none" in both directions, so an unknown byte from a file
  // does not fail here.
  EXPECT_EQ(V4EolFromLineEnding(77), kV4EolNone);
  EXPECT_EQ(LineEndingFromV4Eol(77), kLineEndingNone);
}

// ---- Set ids -----------------------------------------------------------------------------------

TEST(PieceV4SetId, ParsesTheAcceptedFormsAndRefusesTheRest) {
  const std::string canonical = "{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}";
  struct TCase {
    const char* label;
    std::string text;
    bool ok;
  };
  // Braces count only as a pair, dashes only in their usual places, and blanks only around the
  // text. The misplaced dash, extra dash and inner blank cases all keep the right length of 36, so
  // a check of the length alone would let them pass.
  const TCase cases[] = {
      {"braced", canonical, true},
      {"braced upper", "{0123ABCD-4567-89EF-0A1B-2C3D4E5F6789}", true},
      {"dashed", "0123abcd-4567-89ef-0a1b-2c3d4e5f6789", true},
      {"bare", "0123abcd456789ef0a1b2c3d4e5f6789", true},
      {"blanks around", " \t{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}\n ", true},
      {"braced bare", "{0123abcd456789ef0a1b2c3d4e5f6789}", true},
      {"35 characters", "0123abcd-4567-89ef-0a1b-2c3d4e5f678", false},
      {"37 characters", "0123abcd-4567-89ef-0a1b-2c3d4e5f67890", false},
      {"dash misplaced", "0123abc-d4567-89ef-0a1b-2c3d4e5f6789", false},
      {"extra dash", "0123abcd-4567-89ef-0a1b-2c3d4e5f-789", false},
      {"non-hex", "0123abcd-4567-89ef-0a1b-2c3d4e5f678g", false},
      {"one brace", "{0123abcd-4567-89ef-0a1b-2c3d4e5f6789", false},
      {"blank inside", "0123abcd-4567-89ef-0a1b-2c3d4e5f 789", false},
      {"empty", "", false},
      {"braces only", "{}", false},
      {"lone brace", "{", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TV4SetId id;
    // A non-zero pattern proves that a refused text leaves an all-zero id and not the old
    // contents.
    id.fill(0x55);
    EXPECT_EQ(ParseSetId(c.text, &id), c.ok);
    if (c.ok) {
      // Each accepted form comes back as the same text: lower case, dashed and in braces.
      EXPECT_EQ(SetIdToText(id), canonical);
    } else {
      EXPECT_EQ(id, TV4SetId{});
    }
  }
}

TEST(PieceV4SetId, NewIdsAreRandomVersion4AsPythonReadsThem) {
  const TV4SetId a = NewSetIdBytes();
  const TV4SetId b = NewSetIdBytes();
  EXPECT_FALSE(SameSetId(a, b));
  const std::string text = SetIdToText(a);
  // 32 hex digits, 4 dashes and 2 braces.
  ASSERT_EQ(text.size(), 38u);
  // Python prints the id back in lower case, so the comparison below covers the version, the
  // variant and the exact spelling in one go.
  const auto r = RunCommand("python3 -c 'import sys,uuid; u=uuid.UUID(sys.argv[1]); "
                            "print(u.version, u.variant == uuid.RFC_4122, \"{%s}\" % u)' " +
                            ShellQuote(text));
  EXPECT_EQ(r.output, "4 True " + text + "\n");
}

TEST(PieceV4SetId, ResolvesTheSetIdOption) {
  TV4SetId id{};
  std::string label = "stale";
  // The word is recognised in any case and with blanks around it. It stands for a fresh id and an
  // empty label, so the old label must go.
  ResolveSetId("  NONE ", &id, &label);
  EXPECT_NE(id, TV4SetId{});
  EXPECT_EQ(label, "");

  ResolveSetId("", &id, &label);
  EXPECT_EQ(label, "");

  ResolveSetId(" 0123abcd456789ef0a1b2c3d4e5f6789 ", &id, &label);
  EXPECT_EQ(SetIdToText(id), "{0123abcd-4567-89ef-0a1b-2c3d4e5f6789}");
  EXPECT_EQ(label, "");

  // Text that is neither empty, the word for none nor an id becomes the label, kept with its
  // blanks, and the set gets a random id.
  ResolveSetId("  holiday photos ", &id, &label);
  EXPECT_EQ(label, "  holiday photos ");
  // The version digit sits in the upper half of byte 6.
  EXPECT_EQ(id[6] >> 4, 4);
}

TEST(PieceV4SetId, ShowsTheFileDigestAsLowerCaseHex) {
  // The first and last bytes fix the order, and 0x0F shows that a leading zero is kept: 2 + 60 + 2
  // = 64 digits.
  TSHA256Digest d{};
  d[0] = 0xAB;
  d[31] = 0x0F;
  EXPECT_EQ(Sha256BytesToHex(d), "ab" + std::string(60, '0') + "0f");
}

// ---- Untrusted names and sizes -----------------------------------------------------------------

TEST(PieceV4Names, IsPlainFileName) {
  struct TCase {
    std::string name;
    bool plain;
  };
  // The name must be a single path component, so a slash or a zero byte anywhere refuses it. Three
  // dots, a backslash and a colon are ordinary characters in a Linux file name. The last case
  // gives its length because a string built from the literal alone would end at the zero byte.
  const TCase cases[] = {
      {"film.mkv", true},   {".hidden", true},      {"...", true},
      {"a\\b", true},       {"na:me?", true},       {"", false},
      {".", false},         {"..", false},          {"/", false},
      {"a/b", false},       {"../etc", false},      {"/etc/passwd", false},
      {"dir/", false},      {std::string("a\0b", 3), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsPlainFileName(c.name), c.plain);
  }
}

TEST(PieceV4Names, PieceNeededBytesRefusesOverflow) {
  TV4Body b = FullBody();
  int64_t needed = -1;
  ASSERT_TRUE(V4PieceNeededBytes(b, 500, &needed));
  // Data, prefix, suffix, body and locator together: 1542 bytes.
  EXPECT_EQ(needed, 1000 + 3 + 7 + 500 + 32);
  // Prefix 3, suffix 7 and the locator's 32 add 42 where just 40 are left, so the sum would
  // overflow even with an empty body.
  b.pieceSize = INT64_MAX - 40;
  EXPECT_FALSE(V4PieceNeededBytes(b, 0, &needed));
  b.pieceSize = -1;
  EXPECT_FALSE(V4PieceNeededBytes(b, 0, &needed));
}

// ---- Source metadata ---------------------------------------------------------------------------

TEST(PieceV4Source, RecordsModeAttributesAndTimesAsStatSeesThem) {
  TScopedTempDir dir;
  struct TCase {
    const char* name;
    mode_t mode;
    uint32_t attributes;
  };
  // All four files carry 0x20. A mode without write bits adds 0x01 and a name that starts with a
  // dot adds 0x02, so the last file has both. The mode 04555 also shows that the bits above the
  // nine permission bits are kept.
  const TCase cases[] = {{"plain.bin", 0640, 0x20},
                         {"readonly.bin", 04555, 0x21},
                         {".hidden", 0600, 0x22},
                         {".both", 0444, 0x23}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    WriteFile(path, std::string(1234, 'q'));
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    TV4SourceMetadata meta;
    std::string err;
    ASSERT_TRUE(ReadV4SourceMetadata(path, &meta, &err)) << err;
    // stat prints the mode in octal, then size, modification time and birth time. It prints 0 for
    // a birth time it does not know, which is why the expected text below falls back to 0.
    const auto st = RunCommand("stat -c '%a %s %Y %W' " + ShellQuote(path));
    char expected[128];
    std::snprintf(expected, sizeof expected, "%o %lld %lld %lld\n", meta.unixMode,
                  (long long)meta.fileSize, (long long)meta.mtime,
                  (long long)(meta.hasBirthTime ? meta.birthTime : 0));
    EXPECT_EQ(st.output, expected);
    EXPECT_EQ(meta.unixMode, uint32_t(c.mode));
    EXPECT_EQ(meta.winAttributes, c.attributes);

    TV4Body body;
    ApplyV4SourceMetadata(meta, body);
    EXPECT_TRUE(HasV4Flag(body, kV4FlagHasUnixMode));
    EXPECT_TRUE(HasV4Flag(body, kV4FlagHasWinAttributes));
    // The birth time flag depends on the file system, so it is compared with what was read instead
    // of being expected to be set.
    EXPECT_EQ(HasV4Flag(body, kV4FlagHasBirthTime), meta.hasBirthTime);
    EXPECT_EQ(body.fileSize, 1234);
    EXPECT_EQ(body.mtimeNs, meta.mtimeNs);
  }
}

TEST(PieceV4Source, DescriptorFormUsesTheGivenNameAndFifosAreRefused) {
  TScopedTempDir dir;
  const std::string path = dir / "data";
  WriteFile(path, std::string("abc"));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TV4SourceMetadata meta;
  std::string err;
  // The file on disk is called "data". The hidden attribute can therefore only come from the name
  // passed in beside the descriptor.
  EXPECT_TRUE(ReadV4SourceMetadata(fd, ".data", &meta, &err)) << err;
  ::close(fd);
  EXPECT_EQ(meta.winAttributes & kFaHidden, kFaHidden);
  EXPECT_EQ(meta.fileSize, 3);

  const std::string fifo = dir / "fifo";
  // A fifo has no fixed size or contents to split, so it must be refused with its path in the
  // message.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadV4SourceMetadata(fifo, &meta, &err));
  EXPECT_EQ(err, fifo + ": not a regular file");
  EXPECT_FALSE(ReadV4SourceMetadata(dir / "missing", &meta, &err));
  EXPECT_NE(err.find("missing"), std::string::npos);
}

TEST(PieceV4Source, CreatorTextIsAsLongAsTheWindowsOne) {
  // Both texts are 23 bytes. With equal lengths, a body with the same other fields has the same
  // size and offsets on either platform.
  EXPECT_EQ(kV4CreatorText.size(), std::string_view("Kelvra 4.0 Win64-x86_64").size());
}

}  // namespace
}  // namespace kelvra
