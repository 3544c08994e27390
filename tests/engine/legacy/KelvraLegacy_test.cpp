// Tags of the 2.x/3.x sets and headers of the 1.x sets: decoding against python3-built bytes,
// damaged bytes, reading from files, the join rules, and whole small sets read back as the join
// reads them and compared with the original.
#include "KelvraLegacy.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraLegacyTestPy.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using legacytest::PyBytes;
using legacytest::RunPy;
using test::ReadFile;
using test::TScopedTempDir;
using test::WriteFile;
using TBytes = std::vector<uint8_t>;

// The length byte matches the text, as in an undamaged tag. It holds at most 255, so longer text
// would wrap.
TShortString Ss(const std::string& text) {
  return TShortString{static_cast<uint8_t>(text.size()), text};
}

// A piece-1 tag with every field set to a distinct value, from python3.
const char* const kGoldenFirstTag =
    "first_tag(version=30001, name='r\\u00e9sum\\u00e9.doc', dos=0x52A5A3C5, size=0x123456789A,"
    " attr=0x21, crc=0xCAFEBABE, count=7, spanned=True, title='Ann\\u00e9e \\u20ac',"
    " author='Z\\u00fcrich', desc='two words', ole=44284.75, setid='{set-1}',"
    " mask='{ofw}.{num}', data=65536, crc1=0x01020304, created=0x52A5A3C6)";

// Fields that could be mistaken for each other differ, if just by one: the file time ends in C5
// and the creation time in C6, so reading one in place of the other shows. The file size needs
// more than 32 bits, which catches a narrowed read. Decoding keeps texts as stored bytes, and
// LegacySetFieldsFromTag turns them into UTF-8 afterwards; both stages are checked.
TEST(LegacyTagDecode, GoldenFirstTagFromPython) {
  const TBytes bytes = PyBytes(kGoldenFirstTag);
  ASSERT_EQ(kLegacyFirstTagSize, bytes.size());
  TLegacyFirstTag tag;
  std::string err;
  ASSERT_TRUE(DecodeLegacyFirstTag(bytes, &tag, &err)) << err;
  EXPECT_EQ(1259, tag.tagSize);
  EXPECT_EQ(30001, tag.version);
  EXPECT_EQ("r\xE9sum\xE9.doc", tag.originalName.bytes);  // cp1252 as stored
  EXPECT_EQ(0x52A5A3C5u, tag.fileDosTime);
  EXPECT_EQ(0x123456789A, tag.fileSize);
  EXPECT_EQ(0x21u, tag.attributes);
  EXPECT_EQ(0xCAFEBABEu, tag.fileCrcRegister);
  EXPECT_EQ(7, tag.pieceCount);
  EXPECT_TRUE(tag.spanned);
  // The literal is split because a hex escape takes every hex digit that follows, so the next
  // letter e would become part of it.
  EXPECT_EQ("Ann\xE9" "e \x80", tag.title.bytes);
  EXPECT_EQ("Z\xFCrich", tag.author.bytes);
  EXPECT_EQ("two words", tag.description.bytes);
  // 44284.75 is exact in binary, so plain equality holds.
  EXPECT_EQ(44284.75, tag.splitDateOle);
  EXPECT_EQ("{set-1}", tag.setId.bytes);
  EXPECT_EQ("{ofw}.{num}", tag.mask.bytes);
  EXPECT_EQ(65536, tag.dataBytes);
  EXPECT_EQ(0x01020304u, tag.crcRegister);
  EXPECT_EQ(0x52A5A3C6u, tag.creationDosTime);

  // The second stage: E9 becomes C3 A9, and the cp1252 euro sign 80 becomes E2 82 AC.
  const TLegacySetFields f = LegacySetFieldsFromTag(tag);
  EXPECT_EQ("r\xC3\xA9sum\xC3\xA9.doc", f.originalName);
  EXPECT_EQ("Ann\xC3\xA9" "e \xE2\x82\xAC", f.title);
  EXPECT_EQ("Z\xC3\xBCrich", f.author);
  EXPECT_EQ("{set-1}", f.id);
  EXPECT_EQ("{ofw}.{num}", f.mask);
  EXPECT_TRUE(f.hasSplitDate);
  EXPECT_EQ(30001u, f.version);
  EXPECT_EQ(7u, f.pieceCount);
  EXPECT_EQ(1, f.checksumKind);
  // The set keeps the running register as stored; LegacyCrcText inverts it for display, giving the
  // usual CRC-32 notation.
  EXPECT_EQ(0xCAFEBABEu, f.crc32);
  EXPECT_EQ("35014541", LegacyCrcText(f.crc32));  // ~0xCAFEBABE
  EXPECT_TRUE(f.hasCreationTime);
  EXPECT_EQ(0x52A5A3C6u, f.creationDosTime);
}

// Both conditions have to hold, a tag of 1259 bytes and a version of at least 20001. The 2.x row
// stores 5 in the field, so it is the version that rules the date out and not a zero value.
TEST(LegacyTagDecode, CreationDateOnlyInLongTagsAboveVersion20000) {
  struct TCase {
    const char* label;
    const char* python;
    bool hasCreation;
  };
  const TCase cases[] = {
      {"long 3.x", "first_tag(version=20001, created=5)", true},
      {"long 2.x", "first_tag(version=20000, created=5)", false},
      {"short 3.x", "first_tag(version=30001, short=True)", false},
  };
  std::vector<std::string> expressions;
  for (const TCase& c : cases) expressions.push_back(c.python);
  // One python run serves all rows, and fixtures[i] belongs to cases[i].
  const std::vector<TBytes> fixtures = legacytest::PyBytesMany(expressions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.label);
    const TBytes& bytes = fixtures[i];
    TLegacyFirstTag tag;
    ASSERT_TRUE(DecodeLegacyFirstTag(bytes, &tag, nullptr));
    EXPECT_EQ(c.hasCreation, LegacySetFieldsFromTag(tag).hasCreationTime);
  }
}

// Numbers at the ends of their ranges show width and signedness. The decoder passes on even a data
// size of -5 unchanged; LegacyTagDataRange is what refuses negative sizes later.
TEST(LegacyTagDecode, GoldenOtherTagAndHeadersFromPython) {
  const std::vector<TBytes> fixtures = legacytest::PyBytesMany({
      "other_tag(version=30002, name='a.bin', title='T', setid='S', data=-5, "
      "offset=0x7FFFFFFFFFFFFFFF, crc=0xFFFFFFFF, number=-2147483648, final=True)",
      "h1_first(name='old.txt', dos=0x2A2B0000, crc=0x11223344, size=1000, attr=1, "
      "title='Ti', author='Au', setid='Id', mask='old{num}.vtn', count=3, version=103, "
      "data=400)",
      "h1_other(name='old.txt', title='Ti', setid='Id', number=-3, data=77)",
  });
  TLegacyOtherTag other;
  ASSERT_TRUE(DecodeLegacyOtherTag(fixtures[0], &other, nullptr));
  EXPECT_EQ(30002, other.version);
  EXPECT_EQ("a.bin", other.originalName.bytes);
  EXPECT_EQ("T", other.title.bytes);
  EXPECT_EQ("S", other.setId.bytes);
  EXPECT_EQ(-5, other.dataBytes);
  EXPECT_EQ(INT64_MAX, other.dataOffset);
  EXPECT_EQ(0xFFFFFFFFu, other.crcRegister);
  // The lowest 32-bit number has no positive counterpart of the same width, so it also shows that
  // decoding does not negate.
  EXPECT_EQ(INT32_MIN, other.pieceNumber);
  EXPECT_TRUE(other.isFinal);

  THeader1xFirst h1;
  ASSERT_TRUE(DecodeHeader1xFirst(fixtures[1], &h1, nullptr));
  EXPECT_EQ("old.txt", h1.originalName.bytes);
  EXPECT_EQ(0x2A2B0000u, h1.fileDosTime);
  EXPECT_EQ(0x11223344u, h1.fileCrcRegister);
  EXPECT_EQ(1000, h1.fileSize);
  EXPECT_EQ(1u, h1.attributes);
  EXPECT_EQ("Ti", h1.title.bytes);
  EXPECT_EQ("Au", h1.author.bytes);
  EXPECT_EQ("Id", h1.setId.bytes);
  EXPECT_EQ("old{num}.vtn", h1.mask.bytes);
  EXPECT_EQ(3, h1.pieceCount);
  EXPECT_EQ(103, h1.version);
  EXPECT_EQ(400, h1.dataBytes);
  const TLegacySetFields f = LegacySetFieldsFromHeader1x(h1);
  EXPECT_EQ(1, f.checksumKind);
  EXPECT_EQ(3u, f.pieceCount);
  EXPECT_EQ(103u, f.version);
  // A 1.x header has no place for a split date, a creation time or a description, so the common
  // set fields must report them as absent rather than as zero dates.
  EXPECT_FALSE(f.hasSplitDate);
  EXPECT_FALSE(f.hasCreationTime);
  EXPECT_TRUE(f.description.empty());

  THeader1xOther ho;
  ASSERT_TRUE(DecodeHeader1xOther(fixtures[2], &ho, nullptr));
  EXPECT_EQ("old.txt", ho.originalName.bytes);
  EXPECT_EQ("Ti", ho.title.bytes);
  EXPECT_EQ("Id", ho.setId.bytes);
  // The stored sign survives decoding; MatchHeader1xOther is the one that disregards it.
  EXPECT_EQ(-3, ho.pieceNumber);
  EXPECT_EQ(77, ho.dataBytes);
}

// A zero register counts as no checksum, so a join must not compare against it. A negative count
// becomes 0, meaning unknown; cast straight to unsigned, -4 would turn into 4294967292 pieces.
TEST(LegacyTagDecode, OneXWithoutCrcOrCountHasNeither) {
  THeader1xFirst h1;
  ASSERT_TRUE(DecodeHeader1xFirst(PyBytes("h1_first(crc=0, count=-4)"), &h1, nullptr));
  const TLegacySetFields f = LegacySetFieldsFromHeader1x(h1);
  EXPECT_EQ(0, f.checksumKind);
  EXPECT_EQ(0u, f.pieceCount);
}

// Both fields are full, so a reader that believed the length byte would run on into the next
// field. The title's 255 yields just its 100 characters, while length keeps the raw 255, because
// SameShortString compares that byte as well.
TEST(LegacyTagDecode, LengthByteAboveCapacityStaysInsideItsField) {
  TBytes bytes = PyBytes("first_tag(title='x'*100, author='y'*75)");
  bytes[kFtTitle] = 255;
  bytes[kFtAuthor] = 200;
  TLegacyFirstTag tag;
  ASSERT_TRUE(DecodeLegacyFirstTag(bytes, &tag, nullptr));
  EXPECT_EQ(std::string(100, 'x'), tag.title.bytes);
  EXPECT_EQ(255, tag.title.length);
  EXPECT_EQ(std::string(75, 'y'), tag.author.bytes);
}

// Every truncation and every flipped byte of good bytes decodes or is refused with a reason;
// a decoded text never outgrows its field. (The suite also runs under AddressSanitizer.)
TEST(LegacyTagDecode, TruncatedAndFlippedBytesNeverCrash) {
  // The lambdas capture nothing and so convert to plain function pointers, which lets one table
  // drive four decoders with different output types. The signature range includes its length byte:
  // 7 bytes for 6 letters, 4 for 3. In the later 1.x headers it starts at 256, behind the name
  // field.
  struct TCase {
    const char* label;
    const char* python;
    bool (*decode)(std::span<const uint8_t>, std::string*);
    std::size_t signatureAt;
    std::size_t signatureSize;
    std::size_t shorterWholeSize;  // a shorter form that is itself whole, or 0
  };
  const TCase cases[] = {
      {"first tag", kGoldenFirstTag,
       [](std::span<const uint8_t> b, std::string* e) {
         TLegacyFirstTag t;
         const bool ok = DecodeLegacyFirstTag(b, &t, e);
         if (ok) {
           // 100 and 75 are the field capacities, so even a damaged length byte may not yield more
           // text.
           EXPECT_LE(t.title.bytes.size(), 100u);
           EXPECT_LE(t.author.bytes.size(), 75u);
           LegacySetFieldsFromTag(t);  // damaged dates and counts convert or are dropped
         }
         return ok;
       },
       0, 7, kLegacyFirstTagShortSize},
      {"other tag", "other_tag(title='t', setid='s', data=9, number=4)",
       [](std::span<const uint8_t> b, std::string* e) {
         TLegacyOtherTag t;
         return DecodeLegacyOtherTag(b, &t, e);
       },
       0, 7, 0},
      {"1.x first", "h1_first(name='n', title='t', count=3, data=5)",
       [](std::span<const uint8_t> b, std::string* e) {
         THeader1xFirst h;
         const bool ok = DecodeHeader1xFirst(b, &h, e);
         if (ok) LegacySetFieldsFromHeader1x(h);
         return ok;
       },
       0, 4, 0},
      {"1.x other", "h1_other(name='n', title='t', number=2)",
       [](std::span<const uint8_t> b, std::string* e) {
         THeader1xOther h;
         return DecodeHeader1xOther(b, &h, e);
       },
       256, 4, 0},
  };
  std::vector<std::string> expressions;
  for (const TCase& c : cases) expressions.push_back(c.python);
  const std::vector<TBytes> fixtures = legacytest::PyBytesMany(expressions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.label);
    const TBytes& good = fixtures[i];
    ASSERT_FALSE(good.empty());
    // Runs over every proper prefix, the empty one included; the full size is left out because it
    // decodes.
    for (std::size_t n = 0; n < good.size(); ++n) {
      std::string err;
      // A separate vector of n bytes, so a read past the cut leaves the allocation and does not
      // quietly find the rest of the good bytes.
      const TBytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
      const bool ok = c.decode(cut, &err);
      // Zero in the table means there is no shorter form, and the first condition keeps the empty
      // input from matching it. For the first tag the one accepted cut is 1255 bytes, the form
      // without a creation date.
      EXPECT_EQ(n != 0 && n == c.shorterWholeSize, ok) << n;
      if (!ok) {
        EXPECT_FALSE(err.empty()) << n;
      }
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
      // Lowest bit, highest bit and all bits. None of the masks is zero, so each run really
      // changes its byte.
      for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        TBytes flipped = good;
        flipped[at] ^= mask;
        std::string err;
        const bool ok = c.decode(flipped, &err);
        const bool inSignature = at >= c.signatureAt && at < c.signatureAt + c.signatureSize;
        // The decoders judge size and signature alone. Damage anywhere else must still decode, and
        // deciding whether the values make sense is left to the conversion and join functions.
        EXPECT_EQ(!inSignature, ok) << at;
        if (!ok) {
          EXPECT_FALSE(err.empty());
        }
      }
    }
  }
}

// The size is checked before the signature: 1000 zero bytes fail both tests and are reported by
// size. The message names the long form, though 1255 bytes are accepted too.
TEST(LegacyTagDecode, RefusalsSayWhy) {
  TLegacyFirstTag tag;
  std::string err;
  EXPECT_FALSE(DecodeLegacyFirstTag(TBytes(1000), &tag, &err));
  EXPECT_EQ("tag of 1000 bytes, 1259 expected", err);
  EXPECT_FALSE(DecodeLegacyFirstTag(TBytes(1259), &tag, &err));
  EXPECT_EQ("no tag signature", err);
  THeader1xOther ho;
  EXPECT_FALSE(DecodeHeader1xOther(TBytes(638), &ho, &err));
  EXPECT_EQ("no header signature", err);
}

// ---- Reading from files ------------------------------------------------------------------------

class LegacyFiles : public ::testing::Test {
 protected:
  // The hook outlives the test that set it, and the one below refers to local variables of its
  // test. Clearing it here also covers a test that stops early.
  void TearDown() override { SetFileFaultHookForTests(nullptr); }
  std::string Put(const std::string& name, const TBytes& bytes) {
    WriteFile(dir / name, bytes);
    return dir / name;
  }
  // The first argument is taken by value, so the shared fixtures stay unchanged.
  static TBytes Cat(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  TScopedTempDir dir;
};

// A tag ends where its file ends, so there are two places to look: 1259 and 1255 bytes before the
// end. In the 1355-byte file the first place is offset 96, still data, and the second is offset
// 100, where the short tag starts.
TEST_F(LegacyFiles, FirstTagLongShortOrNone) {
  const std::vector<TBytes> fixtures = legacytest::PyBytesMany(
      {"first_tag(version=30001, created=0x11111111)", "first_tag(version=30001, short=True)",
       "other_tag()"});
  const TBytes& longTag = fixtures[0];
  const TBytes& shortTag = fixtures[1];
  struct TCase {
    const char* label;
    TBytes file;
    bool found;
    int32_t tagSize;
  };
  // The other tag carries the same signature but begins 647 bytes before the end. Both places
  // looked at fall among the zeros ahead of it, so it is not taken for a first tag.
  const TCase cases[] = {
      {"data then long tag", Cat(TBytes(100, 7), longTag), true, 1259},
      {"long tag alone", longTag, true, 1259},
      {"data then short tag", Cat(TBytes(100, 7), shortTag), true, 1255},
      {"short tag alone", shortTag, true, 1255},
      {"short tag cut by one", TBytes(shortTag.begin() + 1, shortTag.end()), false, 0},
      {"other tag", Cat(TBytes(2000, 0), fixtures[2]), false, 0},
      {"empty", TBytes(), false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = Put("piece", c.file);
    TLegacyFirstTagBytes tag;
    // The filler makes the zeros checked for a short tag prove that the reader wrote them.
    tag.fill(0xEE);
    // Starts at -1 so that the 0 expected on failure has to be set by the call.
    int32_t tagSize = -1;
    EXPECT_EQ(c.found, ReadLegacyFirstTag(path, LongFileSize(path), &tag, &tagSize));
    EXPECT_EQ(c.tagSize, tagSize);
    if (c.found) {
      TLegacyFirstTag decoded;
      // The span covers just the bytes found, since the decoder tells the two forms apart by size.
      ASSERT_TRUE(DecodeLegacyFirstTag(std::span(tag.data(), std::size_t(tagSize)), &decoded,
                                       nullptr));
      if (tagSize == 1255) {
        // Read as 1259 bytes with the last four zero: never a creation date.
        EXPECT_EQ(0, tag[1255] | tag[1256] | tag[1257] | tag[1258]);
        EXPECT_FALSE(LegacySetFieldsFromTag(decoded).hasCreationTime);
      } else {
        EXPECT_EQ(0x11111111u, decoded.creationDosTime);
      }
    }
  }
}

// Tags are looked for at the end of a file and 1.x headers at its start, so extra bytes go before
// a tag and after a header. The sizes passed are those of the files just written, for example 986
// + 10 = 996.
TEST_F(LegacyFiles, OtherTagAndHeadersNeedTheirSizeAndSignature) {
  const std::vector<TBytes> fixtures = legacytest::PyBytesMany(
      {"other_tag(number=2)", "h1_first(count=2)", "h1_other(number=2)"});
  const TBytes& other = fixtures[0];
  const TBytes& h1 = fixtures[1];
  const TBytes& ho = fixtures[2];
  TLegacyOtherTagBytes otherBytes;
  THeader1xFirstBytes h1Bytes;
  THeader1xOtherBytes hoBytes;

  std::string path = Put("o", other);
  EXPECT_TRUE(ReadLegacyOtherTag(path, 647, &otherBytes));
  path = Put("o", Cat(TBytes(5, 1), other));
  EXPECT_TRUE(ReadLegacyOtherTag(path, 652, &otherBytes));
  path = Put("o", TBytes(other.begin() + 1, other.end()));
  // Without its first byte the file is one short of a whole tag.
  EXPECT_FALSE(ReadLegacyOtherTag(path, 646, &otherBytes));

  path = Put("h", Cat(h1, TBytes(10, 9)));
  EXPECT_TRUE(ReadHeader1xFirst(path, 996, &h1Bytes));
  // 996 bytes would be enough for the 638-byte header, so it is the signature, sought at 256, that
  // is missing here.
  EXPECT_FALSE(ReadHeader1xOther(path, 996, &hoBytes));
  path = Put("h", TBytes(h1.begin(), h1.end() - 1));
  EXPECT_FALSE(ReadHeader1xFirst(path, 985, &h1Bytes));  // shorter files are no 1.x pieces

  path = Put("h", ho);
  EXPECT_TRUE(ReadHeader1xOther(path, 638, &hoBytes));
  // The reverse case fails by size: 638 bytes cannot hold a 986-byte header.
  EXPECT_FALSE(ReadHeader1xFirst(path, 638, &h1Bytes));
}

// A read succeeds just when the whole range lies inside the file; a partial one counts as failure.
TEST_F(LegacyFiles, ReadBlockAtBoundsAndFailures) {
  const std::string path = Put("f", TBytes{1, 2, 3, 4, 5});
  uint8_t buf[5] = {};
  EXPECT_TRUE(ReadBlockAt(path, 0, buf, 5));
  EXPECT_TRUE(ReadBlockAt(path, 3, buf, 2));
  // Offset 3 plus 2 bytes ends exactly at the file's end and yields 4 and 5.
  EXPECT_EQ(4, buf[0]);
  // Reading nothing at the very end is still in range.
  EXPECT_TRUE(ReadBlockAt(path, 5, buf, 0));
  EXPECT_FALSE(ReadBlockAt(path, 4, buf, 2));
  EXPECT_FALSE(ReadBlockAt(path, -1, buf, 1));
  // Offset plus length would overflow here, so the range test has to hold without computing that
  // sum blindly.
  EXPECT_FALSE(ReadBlockAt(path, INT64_MAX, buf, 1));
  EXPECT_FALSE(ReadBlockAt(dir / "missing", 0, buf, 1));
  EXPECT_FALSE(ReadBlockAt(dir.Path(), 0, buf, 1));

  // The hook returns an errno for the chosen operation and path and 0 to let a call through. The
  // same file was read above, so the refusal comes from the injected EACCES.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& p) {
    return op == TFileOp::Open && p == path ? EACCES : 0;
  });
  EXPECT_FALSE(ReadBlockAt(path, 0, buf, 1));
}

// Opening a FIFO for reading normally blocks until a writer appears, and here none does: code that
// waited would hang the suite instead of failing a check.
TEST_F(LegacyFiles, FifoNamedLikeAPieceIsNeverWaitedOn) {
  const std::string fifo = dir / "piece.001";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  uint8_t buf[4];
  EXPECT_FALSE(ReadBlockAt(fifo, 0, buf, 4));
  TLegacyFirstTagBytes tag;
  int32_t tagSize = 0;
  // The claimed 5000 bytes get past the size checks, so the refusal has to come from how the file
  // is opened or read.
  EXPECT_FALSE(ReadLegacyFirstTag(fifo, 5000, &tag, &tagSize));
  THeader1xFirstBytes h1;
  EXPECT_FALSE(ReadHeader1xFirst(fifo, 5000, &h1));
}

// ---- Join rules --------------------------------------------------------------------------------

TEST(LegacyJoinRules, PieceMatching) {
  TLegacyFirstTag first;
  first.title = Ss("Holiday Photos");
  first.setId = Ss("{abc}");
  TLegacyOtherTag other;
  other.title = Ss("HOLIDAY photos");  // ASCII case of a title does not matter
  other.setId = Ss("{abc}");
  other.pieceNumber = 3;
  std::string reason;
  EXPECT_TRUE(MatchLegacyOtherTag(first, other, 3, &reason));
  EXPECT_FALSE(MatchLegacyOtherTag(first, other, 2, &reason));
  EXPECT_EQ("piece number 3, 2 expected", reason);
  other.setId = Ss("{ABC}");  // the set id's does
  EXPECT_FALSE(MatchLegacyOtherTag(first, other, 3, &reason));
  EXPECT_EQ("set id differs from piece 1", reason);
  other.setId = Ss("{abc}");
  other.title = Ss("Holiday Photo");
  EXPECT_FALSE(MatchLegacyOtherTag(first, other, 3, &reason));
  EXPECT_EQ("title differs from piece 1", reason);
  // A cp1252 title and its UTF-8 form are the same text.
  first.title = Ss("Caf\xE9");
  // The stored forms differ in length, 4 bytes against 5, so titles have to be compared after
  // decoding and not as raw fields.
  other.title = Ss("caf\xC3\xA9");
  EXPECT_TRUE(MatchLegacyOtherTag(first, other, 3, nullptr));
  // Only ASCII letters fold.
  first.title = Ss("\xC3\x89t\xC3\xA9");
  // Upper- and lower-case accented letters stay different, as C3 89 and C3 A9, so the result does
  // not depend on a locale.
  other.title = Ss("\xC3\xA9t\xC3\xA9");
  EXPECT_FALSE(MatchLegacyOtherTag(first, other, 3, nullptr));

  THeader1xFirst h1;
  h1.title = Ss("t");
  h1.setId = Ss("i");
  THeader1xOther ho;
  ho.title = Ss("T");
  ho.setId = Ss("i");
  ho.pieceNumber = -3;  // the 1.x sign means nothing
  EXPECT_TRUE(MatchHeader1xOther(h1, ho, 3, nullptr));
  EXPECT_FALSE(MatchHeader1xOther(h1, ho, 4, nullptr));
  ho.pieceNumber = INT32_MIN;
  // The magnitude of INT32_MIN is 2147483648, one more than a 32-bit int can hold, so it has to be
  // computed in a wider type.
  EXPECT_TRUE(MatchHeader1xOther(h1, ho, 2147483648LL, nullptr));
}

TEST(LegacyJoinRules, SameShortStringComparesLengthByteToo) {
  EXPECT_TRUE(SameShortString(Ss("ab"), Ss("ab")));
  EXPECT_FALSE(SameShortString(Ss("ab"), Ss("aB")));
  // Same text, but a length byte of 200 against 2: a damaged field does not equal a good one.
  EXPECT_FALSE(SameShortString(TShortString{200, "ab"}, Ss("ab")));
}

// A first piece needs room for its data and its tag together, 100 + 1259 = 1359 bytes in the exact
// row. In the overflow row INT64_MAX - 1000 + 1259 does not fit in 64 bits; a wrapped negative sum
// would make the piece look large enough.
TEST(LegacyJoinRules, SizesReadFromTagsAreOverflowChecked) {
  TLegacyFirstTag tag;
  tag.tagSize = 1259;
  struct TCase {
    const char* label;
    int64_t fileSize;
    int64_t dataBytes;
    bool holds;
  };
  const TCase cases[] = {
      {"exact", 1259 + 100, 100, true},
      {"larger", 5000, 100, true},
      {"one short", 1259 + 99, 100, false},
      {"negative data", 5000, -1, false},
      {"data + tag overflows", INT64_MAX, INT64_MAX - 1000, false},
      {"no data", 1259, 0, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    tag.dataBytes = c.dataBytes;
    EXPECT_EQ(c.holds, LegacyFirstPieceHoldsData(c.fileSize, tag));
  }
}

// Tagged data is located backwards from the end of the piece, and 1.x data forwards from the end
// of the header.
TEST(LegacyJoinRules, DataRanges) {
  int64_t offset = -1;
  int64_t count = -1;
  std::string err;
  // Whatever lies before the data is skipped.
  ASSERT_TRUE(LegacyTagDataRange(1000, 647, 300, &offset, &count, &err));
  // 1000 - 647 - 300 = 53, so the first 53 bytes are not part of the data.
  EXPECT_EQ(53, offset);
  EXPECT_EQ(300, count);
  // A short piece yields what it holds.
  ASSERT_TRUE(LegacyTagDataRange(1000, 647, INT64_MAX, &offset, &count, &err));
  EXPECT_EQ(0, offset);
  // 1000 - 647 = 353 bytes are all there is in front of the tag, whatever size the tag claims.
  EXPECT_EQ(353, count);
  // A file smaller than its own tag has no data range at all.
  EXPECT_FALSE(LegacyTagDataRange(600, 647, 1, &offset, &count, &err));
  EXPECT_FALSE(LegacyTagDataRange(1000, 647, -1, &offset, &count, &err));
  EXPECT_EQ("negative data size", err);

  ASSERT_TRUE(Header1xDataRange(1000, 638, 100, &offset, &count, &err));
  // The start is fixed by the header, so surplus bytes lie behind the data: 638 + 100 leaves 262
  // unread.
  EXPECT_EQ(638, offset);
  EXPECT_EQ(100, count);
  ASSERT_TRUE(Header1xDataRange(1000, 638, INT64_MAX, &offset, &count, &err));
  // Clamped to what follows the header, 1000 - 638.
  EXPECT_EQ(362, count);
  EXPECT_FALSE(Header1xDataRange(100, 638, 1, &offset, &count, &err));
  EXPECT_FALSE(Header1xDataRange(1000, 986, INT64_MIN, &offset, &count, &err));
}

// The 1.x comparison treats both registers as signed numbers and disregards the sign. The negation
// of 0x12345678 is 0xEDCBA988, while its complement is 0xEDCBA987, one less, and is refused.
// 0x80000000 is its own negation, so taking its absolute value in 32 signed bits would overflow.
TEST(LegacyJoinRules, OneXCrcOfTheSameMagnitudeIsAccepted) {
  struct TCase {
    const char* label;
    uint32_t running;
    uint32_t stored;
    bool accepted;
  };
  const TCase cases[] = {
      {"equal", 0x12345678, 0x12345678, true},
      {"negated", 0x12345678, static_cast<uint32_t>(-0x12345678), true},
      {"negated, high bit", 0xEDCBA988, 0x12345678, true},
      {"most negative", 0x80000000, 0x80000000, true},
      {"different", 0x12345678, 0x12345679, false},
      {"complement is not accepted", 0x12345678, ~0x12345678u, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.accepted, Header1xCrcMatches(c.running, c.stored));
  }
  // The 2.x and 3.x check is strict: a negated register does not pass.
  EXPECT_FALSE(LegacyCrcMatches(0x12345678, static_cast<uint32_t>(-0x12345678)));
}

// ---- Whole sets --------------------------------------------------------------------------------

// Rebuilds a set the way the join reads it and returns the bytes and the final CRC register.
std::string JoinTags23(const std::string& anyPiece, uint32_t* finalRegister, bool* crcOk) {
  *crcOk = true;
  // The starting piece must be a later one, since it is read as an other tag; its number tells the
  // search how the name of piece 1 is to be derived.
  TLegacyOtherTagBytes otherBytes;
  TLegacyOtherTag given;
  EXPECT_TRUE(ReadLegacyOtherTag(anyPiece, LongFileSize(anyPiece), &otherBytes));
  EXPECT_TRUE(DecodeLegacyOtherTag(otherBytes, &given, nullptr));
  const std::string piece1 = FindLegacyPiece1(anyPiece, given.pieceNumber, TLegacyFormat::Tags23);
  EXPECT_FALSE(piece1.empty());
  TLegacyFirstTagBytes tagBytes;
  int32_t tagSize = 0;
  EXPECT_TRUE(ReadLegacyFirstTag(piece1, LongFileSize(piece1), &tagBytes, &tagSize));
  TLegacyFirstTag first;
  EXPECT_TRUE(DecodeLegacyFirstTag(std::span(tagBytes.data(), std::size_t(tagSize)), &first,
                                   nullptr));
  EXPECT_TRUE(LegacyFirstPieceHoldsData(LongFileSize(piece1), first));
  // Keeps the trailing slash, so names can be appended directly. Without a slash, npos + 1 wraps
  // to 0 and the folder is empty.
  const std::string folder = piece1.substr(0, piece1.rfind('/') + 1);
  // Name and mask have to be decoded before they go into PieceNameFromMask, since the tag stores
  // them in its own encoding.
  const std::string original = DecodeLegacyString(first.originalName);
  const std::string mask = DecodeLegacyString(first.mask);

  std::string out;
  // CRC-32 starts with all bits set. The register carries on from piece to piece, so the order of
  // the loop matters.
  uint32_t reg = 0xFFFFFFFF;
  for (int k = 1; k <= first.pieceCount; ++k) {
    const std::string path =
        k == 1 ? piece1 : folder + PieceNameFromMask(mask, k, original, false);
    const int64_t size = LongFileSize(path);
    // These values come from the tag of piece 1 and are replaced below for later pieces. Piece 1
    // has its own tag size because it may be 1255 or 1259.
    int64_t dataBytes = first.dataBytes;
    int64_t tagLen = tagSize;
    uint32_t stored = first.crcRegister;
    if (k > 1) {
      TLegacyOtherTag other;
      EXPECT_TRUE(ReadLegacyOtherTag(path, size, &otherBytes)) << path;
      EXPECT_TRUE(DecodeLegacyOtherTag(otherBytes, &other, nullptr));
      std::string reason;
      // The piece named by the mask must also claim the same set and the number k.
      EXPECT_TRUE(MatchLegacyOtherTag(first, other, k, &reason)) << reason;
      dataBytes = other.dataBytes;
      tagLen = kLegacyOtherTagSize;
      stored = other.crcRegister;
    }
    int64_t offset = 0;
    int64_t count = 0;
    // The range comes before the read because it clamps the size in the tag to the bytes really
    // there, which also bounds the buffer allocated next.
    EXPECT_TRUE(LegacyTagDataRange(size, tagLen, dataBytes, &offset, &count, nullptr));
    std::string data(std::size_t(count), '\0');
    EXPECT_TRUE(ReadBlockAt(path, offset, data.data(), data.size()));
    // A stored register covers everything up to the end of its piece, not the piece alone: the one
    // in piece 2 of the set below covers bytes 0 to 3999. The comparison after this line therefore
    // fails from the first damaged or misplaced piece on.
    reg = Crc32Update(data.data(), data.size(), reg);
    *crcOk = *crcOk && LegacyCrcMatches(reg, stored);
    out += data;
  }
  *crcOk = *crcOk && LegacyCrcMatches(reg, first.fileCrcRegister);
  *finalRegister = reg;
  return out;
}

TEST(LegacySets, TagSetBuiltByPythonJoinsToTheOriginal) {
  TScopedTempDir dir;
  // The old splitter's names for photo.jpeg and "{ofw}.{num}": photog.1, photog.2, photog.3.
  // Piece 2 has bytes before its data, which the join skips.
  const std::string script = "d = sys.argv[1]\n"
      "data = bytes((i * 7 + 3) % 251 for i in range(5000))\n"
      "put(d + '/original', data)\n"
      "cuts = [(0, 2000), (2000, 4000), (4000, 5000)]\n"
      "common = dict(title='Trip', setid='{77}')\n"
      "a, b = cuts[0]\n"
      "put(d + '/photog.1', data[a:b] + first_tag(name='photo.jpeg', size=len(data), count=3,"
      " crc=register(data), mask='{ofw}.{num}', data=b - a, crc1=register(data[:b]),"
      " **common))\n"
      "for k, (a, b) in enumerate(cuts[1:], start=2):\n"
      "    junk = b'JUNK' if k == 2 else b''\n"
      "    put(d + '/photog.%d' % k, junk + data[a:b] + other_tag(name='photo.jpeg', data=b - a,"
      " offset=a, crc=register(data[:b]), number=k, final=(k == 3), **common))\n"
      "print('%08X' % zlib.crc32(data))\n";
  // The temporary folder takes the place of the command-line argument that the script reads.
  const std::string crcText = RunPy("sys.argv = ['', '" + dir.Path() + "']\n" + script);
  uint32_t reg = 0;
  bool crcOk = false;
  // Starting from piece 2 makes the join find piece 1 by itself.
  const std::string rebuilt = JoinTags23(dir / "photog.2", &reg, &crcOk);
  EXPECT_EQ(ReadFile(dir / "original"), rebuilt);
  EXPECT_TRUE(crcOk);
  // Python prints the usual inverted CRC with a newline, hence the first eight characters;
  // LegacyCrcText has to turn the raw register into the same text.
  EXPECT_EQ(crcText.substr(0, 8), LegacyCrcText(reg));
}

TEST(LegacySets, OneXSetBuiltByPythonJoinsToTheOriginal) {
  TScopedTempDir dir;
  // Headers come before the data here. Piece 2 spells the title in lower case and piece 3 stores
  // its number as -3; both must still be accepted as belonging to the set.
  const std::string script = "d = sys.argv[1]\n"
      "data = bytes((i * 13 + 1) % 256 for i in range(3000))\n"
      "put(d + '/original', data)\n"
      "put(d + '/old1.vtn', h1_first(name='old.txt', crc=register(data), size=3000, title='T',"
      " setid='S', mask='{ofw}{num}.vtn', count=3, version=1, data=1000) + data[:1000])\n"
      "put(d + '/old2.vtn', h1_other(name='old.txt', title='t', setid='S', number=2, data=1000)"
      " + data[1000:2000])\n"
      "put(d + '/old3.vtn', h1_other(name='old.txt', title='T', setid='S', number=-3, data=1000)"
      " + data[2000:])\n";
  RunPy("sys.argv = ['', '" + dir.Path() + "']\n" + script);

  // The search starts from the last piece, so it has to replace the 3 in the name by a 1.
  const std::string piece1 = FindLegacyPiece1(dir / "old3.vtn", 3, TLegacyFormat::Headers1x);
  ASSERT_EQ(dir / "old1.vtn", piece1);
  THeader1xFirstBytes bytes;
  ASSERT_TRUE(ReadHeader1xFirst(piece1, LongFileSize(piece1), &bytes));
  THeader1xFirst first;
  ASSERT_TRUE(DecodeHeader1xFirst(bytes, &first, nullptr));
  std::string out;
  uint32_t reg = 0xFFFFFFFF;
  for (int k = 1; k <= first.pieceCount; ++k) {
    // Piece 1 is already located; later names come from its mask, whose {ofw}{num}.vtn gives
    // old2.vtn and old3.vtn.
    const std::string path =
        k == 1 ? piece1
               : dir / PieceNameFromMask(DecodeLegacyString(first.mask), k,
                                          DecodeLegacyString(first.originalName), false);
    int64_t dataBytes = first.dataBytes;
    // The two header forms differ in length, 986 and 638 bytes, and the data starts right behind
    // the header, so a wrong size here would shift every byte.
    int64_t headerSize = kHeader1xFirstSize;
    if (k > 1) {
      THeader1xOtherBytes hb;
      THeader1xOther other;
      ASSERT_TRUE(ReadHeader1xOther(path, LongFileSize(path), &hb)) << path;
      ASSERT_TRUE(DecodeHeader1xOther(hb, &other, nullptr));
      // k is the positive position in the set, compared with the magnitude of the stored number.
      EXPECT_TRUE(MatchHeader1xOther(first, other, k, nullptr));
      dataBytes = other.dataBytes;
      headerSize = kHeader1xOtherSize;
    }
    int64_t offset = 0;
    int64_t count = 0;
    // Fatal checks are possible because this runs in the test body, and they stop a failed range
    // from being used as a buffer size.
    ASSERT_TRUE(Header1xDataRange(LongFileSize(path), headerSize, dataBytes, &offset, &count,
                                  nullptr));
    std::string data(std::size_t(count), '\0');
    ASSERT_TRUE(ReadBlockAt(path, offset, data.data(), data.size()));
    // Nothing is compared inside the loop; the register just accumulates over all pieces in order.
    reg = Crc32Update(data.data(), data.size(), reg);
    out += data;
  }
  EXPECT_EQ(ReadFile(dir / "original"), out);
  // One comparison at the end covers the whole file, against the register in the header of piece 1
  // and by the looser 1.x rule.
  EXPECT_TRUE(Header1xCrcMatches(reg, first.fileCrcRegister));
}

}  // namespace
}  // namespace kelvra
