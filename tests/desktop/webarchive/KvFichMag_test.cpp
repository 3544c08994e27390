/*
 * Checks the archive reader against output of the packer and against bytes laid out by hand. An
 * archive is an 8-byte signature, a 4-byte entry count and then the entries, each a 2-byte name
 * length, the name, a 4-byte content size and the content, with numbers lowest byte first.
 * TArchiveBytes writes these fields one at a time, so counts and sizes can contradict the data. A
 * broken archive makes LoadFromStream throw, yet the entries read before the break stay in the
 * object.
 */
#include "KvFichMag.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvra {
namespace {

// Builds archives field by field, so a test can write what the packer never would.
class TArchiveBytes {
 public:
  explicit TArchiveBytes(std::int32_t count) : bytes("\x01\x02\x03\x04\x05\x06\x07\x08", 8) { Number(static_cast<std::uint32_t>(count), 4); }
  TArchiveBytes& Entry(const std::string& name, const std::string& content) {
    // The size is taken from the content, so Entry writes a consistent entry; for a wrong one,
    // call Name, Size and Raw separately.
    return Name(name).Size(static_cast<std::int32_t>(content.size())).Raw(content);
  }
  TArchiveBytes& Name(const std::string& name) { Number(static_cast<std::uint32_t>(name.size()), 2); return Raw(name); }
  TArchiveBytes& Size(std::int32_t size) { Number(static_cast<std::uint32_t>(size), 4); return *this; }
  TArchiveBytes& Raw(const std::string& raw) { bytes += raw; return *this; }
  const std::string& Bytes() const { return bytes; }

 private:
  void Number(std::uint32_t value, int count) {
    // Lowest byte first: 5 in two bytes is 05 00. A negative number arrives as its unsigned bit
    // pattern, so -1 in four bytes is FF FF FF FF.
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  std::string bytes;
};

TEST(KvFichMag, ReadsWhatThePackerWrites) {
  TKvFichMag::TEntries files{{"index.html", "<html>"}, {"assets/a.js", std::string("x\0y", 3)}, {"empty.txt", ""}};
  TKvFichMag archive;
  archive.LoadFromStream(PackKvFichMag(files) + "trailing bytes are not read");
  EXPECT_EQ(files, archive.Entries());
  // Extract appends to the string: 5 characters here and 3 from a.js make 8. The empty file adds
  // nothing and failed lookups leave the string alone, so the size is still 8 at the end.
  std::string out = "kept:";
  EXPECT_TRUE(archive.Extract("ASSETS/A.JS", &out));
  EXPECT_EQ(std::string("kept:x\0y", 8), out);
  EXPECT_TRUE(archive.Extract("empty.txt", &out));
  EXPECT_FALSE(archive.Extract("", &out));
  EXPECT_FALSE(archive.Extract("missing", &out));
  EXPECT_EQ(8u, out.size());
}

TEST(KvFichMag, FirstOfTwoNamesEqualWithoutCaseWins) {
  TKvFichMag archive;
  archive.LoadFromStream(TArchiveBytes(2).Entry("Index.html", "first").Entry("index.HTML", "second").Bytes());
  // The second name is dropped without an error, although the count said 2.
  ASSERT_EQ(1u, archive.Entries().size());
  std::string out;
  EXPECT_TRUE(archive.Extract("index.html", &out));
  EXPECT_EQ("first", out);
}

TEST(KvFichMag, RefusesEveryBrokenLayoutAndKeepsWhatWasRead) {
  struct TCase { const char* what; std::string bytes; std::size_t entriesKept; };
  // In "name cut short" the length says 5 but two letters follow. Its literal is split because
  // "\x00ab" would be read as one hex escape.
  const TCase cases[] = {
      {"empty", "", 0},
      {"short signature", "\x01\x02\x03", 0},
      {"wrong signature", "\x09" + TArchiveBytes(0).Bytes().substr(1), 0},
      {"no count", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0},
      {"negative count", TArchiveBytes(-1).Bytes(), 0},
      {"count promises more", TArchiveBytes(3).Entry("a", "1").Entry("b", "2").Bytes(), 2},
      {"name cut short", TArchiveBytes(1).Raw(std::string("\x05\x00" "ab", 4)).Bytes(), 0},
      {"size missing", TArchiveBytes(1).Name("a").Raw("\x01\x00").Bytes(), 0},
      {"negative size", TArchiveBytes(1).Name("a").Size(-5).Bytes(), 0},
      {"size past the end", TArchiveBytes(2).Entry("a", "1").Name("b").Size(100).Raw("short").Bytes(), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TKvFichMag archive;
    try {
      archive.LoadFromStream(c.bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EKvFichMagCorrupt& e) {
      EXPECT_STREQ("This file is corrupted and cannot be restored.", e.what());
    }
    EXPECT_EQ(c.entriesKept, archive.Entries().size());
  }
}

TEST(KvFichMag, EveryTruncationIsRefusedOrLoads) {
  const std::string whole = PackKvFichMag({{"index.html", "<html>"}, {"assets/a.js", "let a"}});
  // The loop stops one byte short of the whole archive. The count promises two entries, so
  // whichever byte is missing at the end, some field is incomplete and the load must throw.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    TKvFichMag archive;
    EXPECT_THROW(archive.LoadFromStream(std::string_view(whole).substr(0, cut)), EKvFichMagCorrupt) << cut;
  }
}

TEST(KvFichMag, ZeroEntriesLoad) {
  TKvFichMag archive;
  // These 12 bytes, signature and count, are the smallest archive that loads; a count of 0 is
  // valid where a missing count is not.
  archive.LoadFromStream(TArchiveBytes(0).Bytes());
  EXPECT_TRUE(archive.Entries().empty());
  EXPECT_FALSE(archive.Contains("index.html"));
}

}  // namespace
}  // namespace kelvra
