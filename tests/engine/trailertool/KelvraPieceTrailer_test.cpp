// The piece trailer tool against pieces whose metadata comes from elsewhere: V4 trailers from the
// trailer encoder around data written here, older tags from python3 struct (the byte tables), and
// cmp as the judge of what a removal leaves. Failures that root cannot provoke (refused opens,
// failed truncation, a file changed between inspection and removal) go through the file layer's
// fault hook.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "../legacy/KelvraLegacyTestPy.h"
#include "KelvraFileAPI.h"
#include "KelvraPieceTrailer.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using TBytes = std::vector<uint8_t>;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

TBytes Concat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TBytes Random(std::size_t n, uint32_t seed) { return test::RandomBytes(n, seed); }

TBytes ToBytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// A body as the split engine writes it for piece `index` of four.
TV4Body PieceBody(uint32_t index, int64_t dataBytes, uint32_t prefix = 0, uint32_t suffix = 0) {
  // Two bodies of the same size differ just in index and offset, because the set id, times and
  // names are fixed; the rewritten-trailer case below builds on that.
  TV4Body body;
  body.id = TV4SetId{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef,
                     0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  body.pieceIndex = index;
  body.pieceCount = 4;
  // Pieces count from 1: piece 3 of 4000 bytes starts at 2 * 4000 = 8000, in a file of 4 * 4000 =
  // 16000. An index of 0 would wrap in uint32_t and give a huge offset.
  body.offset = (index - 1) * dataBytes;
  // The size counts the piece's data without prefix and suffix, so a piece of 5000 with a prefix
  // of 6 and a suffix of 3 has 5009 bytes in front of its trailer.
  body.pieceSize = dataBytes;
  body.prefixLength = prefix;
  body.suffixLength = suffix;
  body.fileSize = 4 * dataBytes;
  body.mtime = 1700000000;
  body.splitTime = 1700000100;
  body.originalName = "holiday film.mkv";
  body.mask = "{orf}.{oru}";
  body.title = "Holiday";
  AddExtension(body, kV4ExtCreator, StringToBytes(kV4CreatorText));
  return body;
}

// The file layer's fault hook for one test; removed on destruction.
class TFaultHookGuard {
 public:
  explicit TFaultHookGuard(TFileFaultHook hook) { SetFileFaultHookForTests(std::move(hook)); }
  // An empty hook goes in, not the one that was there before, so two guards must not be alive at
  // once: the inner one would leave the outer test without its hook.
  ~TFaultHookGuard() { SetFileFaultHookForTests({}); }
  // A copy would clear the hook at its own end while the first guard still counts on it.
  TFaultHookGuard(const TFaultHookGuard&) = delete;
  TFaultHookGuard& operator=(const TFaultHookGuard&) = delete;
};

// A hook that runs action when path is opened for the n-th time (1-based) and answers what the
// action answers; every other call goes on.
TFileFaultHook OnNthOpen(const std::string& path, int n, std::function<int()> action) {
  // The counter is shared because a std::function may be copied; with a counter of its own, each
  // copy would start again at 0 and the n-th open could be missed.
  auto count = std::make_shared<int>(0);
  return [=](TFileOp op, const std::string& p) {
    // 0 lets the operation go on, another value is the errno it fails with. The path is compared
    // as text, so another spelling of the same file is not counted.
    if (op != TFileOp::Open || p != path) return 0;
    // With n = 2 the first open goes on, the second runs the action and the third goes on again,
    // since the count must equal n and not just reach it.
    return ++*count == n ? action() : 0;
  };
}

// cmp, an outside judge, on two files.
bool SameBytes(const std::string& a, const std::string& b) {
  // cmp exits with 0 for equal files, 1 for a difference and 2 for trouble, so a file that is
  // missing counts as different too.
  return RunCommand("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)).exitCode == 0;
}

// The sizes start at -2, a value no test expects: a refused removal must give 0 and -1, so an
// output that was never written shows up as a mismatch.
struct TRemoveResult {
  bool ok = false;
  int64_t removed = -2;
  int64_t newSize = -2;
  TRemoveTrailerError kind = TRemoveTrailerError::None;
  std::string error;
};
TRemoveResult Remove(const std::string& path) {
  TRemoveResult r;
  r.ok = RemovePieceTrailer(path, &r.removed, &r.newSize, &r.kind, &r.error);
  return r;
}

// The older tags and a 1.x header, built once by python3 from the published byte tables.
struct TOlderTags {
  TBytes firstLong, firstShort, other, header1x;
};
const TOlderTags& OlderTags() {
  // The static is set up on the first call, so python3 runs once for the whole program and later
  // calls get the same bytes.
  static const TOlderTags tags = [] {
    const auto b = legacytest::PyBytesMany({
        "first_tag(name='data.bin', size=9000, count=3, title='Trip', setid='{abc}', "
        "mask='data.bin.{num}', data=3000, crc1=register(b'x'))",
        "first_tag(name='data.bin', size=9000, count=3, data=3000, short=True)",
        "other_tag(name='data.bin', title='Trip', setid='{abc}', data=3000, offset=3000, "
        "number=2)",
        "h1_first(name='data.bin', size=9000, count=3, version=1, data=3000)",
    });
    // The results are taken by position, so the order of the python expressions above must stay
    // that of the fields.
    return TOlderTags{b[0], b[1], b[2], b[3]};
  }();
  return tags;
}

TEST(TrailerKindText, Names) {
  // 3 is the first value past the known kinds and UINT32_MAX the last one possible; an unknown
  // kind has to read like no trailer.
  const struct { uint32_t kind; const char* text; } cases[] = {
      {0, "none"}, {1, "first"}, {2, "other"}, {3, "none"}, {UINT32_MAX, "none"}};
  for (const auto& c : cases) EXPECT_EQ(c.text, TrailerKindText(c.kind)) << c.kind;
}

// One row: the bytes a removal must leave, the metadata after them, and what inspection says.
struct TInspectCase {
  const char* label;
  TBytes kept;
  // The file is kept followed by metadata. Where nothing may be removed, all bytes stand in kept
  // and this is empty, which makes the expected trailer size 0.
  TBytes metadata;
  uint32_t kind;
  bool isV4;
  // Goes together with kind none: the end of the file announces a trailer whose body fails its
  // check, and that is reported apart from a file without tags.
  bool damaged;
};

std::vector<TInspectCase> InspectCases() {
  const TOlderTags& older = OlderTags();
  const TBytes data = Random(5000, 1);
  TBytes damagedTrailer = BuildV4Trailer(PieceBody(2, 5000));
  damagedTrailer[40] ^= 0x01;  // inside the body: its CRC-32 no longer matches
  // A valid locator announcing a 1000-byte body in front of it, in a file of 100 bytes.
  const TBytes bigBody(1000, 'b');
  // The locator itself is well formed. Behind 68 other bytes it makes a file of 68 + 32 = 100
  // bytes, so the body it announces would begin before the start of the file; that counts as no
  // trailer, not as a damaged one.
  const auto bigLocator = EncodeV4Locator(bigBody);
  const TBytes lostLocator(bigLocator.begin(), bigLocator.end());
  TBytes shortFirst = older.firstShort;

  // Besides the plain kinds, the rows hold files that are nothing but metadata, where removal
  // leaves 0 bytes, and near misses: a tag one byte away from the end and a 1.x header at the
  // start must both count as no trailer.
  return {
      {"empty file", {}, {}, kTrailerKindNone, false, false},
      {"31 bytes without tags", Random(31, 2), {}, kTrailerKindNone, false, false},
      {"V4 piece 1", data, BuildV4Trailer(PieceBody(1, 5000)), kTrailerKindFirst, true, false},
      {"V4 piece 4 with prefix and suffix", Concat({ToBytes("PREFIX"), data, ToBytes("SUF")}),
       BuildV4Trailer(PieceBody(4, 5000, 6, 3)), kTrailerKindOther, true, false},
      {"V4 trailer alone", {}, BuildV4Trailer(PieceBody(1, 0)), kTrailerKindFirst, true, false},
      {"V4 body damaged", Concat({data, damagedTrailer}), {}, kTrailerKindNone, false, true},
      {"V4 locator claims more than the file", Concat({Random(68, 3), lostLocator}), {},
       kTrailerKindNone, false, false},
      {"2.x piece 1, 1259-byte tag", Random(3000, 4), older.firstLong, kTrailerKindFirst, false,
       false},
      {"2.x piece 1, 1255-byte tag", Random(3000, 5), older.firstShort, kTrailerKindFirst, false,
       false},
      {"3.x piece 2, 647-byte tag", Random(3000, 6), older.other, kTrailerKindOther, false, false},
      {"2.x tag alone", {}, older.firstLong, kTrailerKindFirst, false, false},
      {"tag followed by one byte", Concat({Random(3000, 7), older.other, TBytes{0}}), {},
       kTrailerKindNone, false, false},
      {"1.x piece 1 (header at the start)", Concat({older.header1x, Random(3000, 8)}), {},
       kTrailerKindNone, false, false},
  };
}

TEST(PieceTrailer, InspectsAndRemovesEachKind) {
  for (const TInspectCase& c : InspectCases()) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    const std::string piece = dir / "piece";
    const std::string kept = dir / "kept";
    WriteFile(piece, Concat({c.kept, c.metadata}));
    WriteFile(kept, c.kept);
    const auto fileSize = static_cast<int64_t>(c.kept.size() + c.metadata.size());

    TPieceTrailerInfo info;
    // Starts with text so that the check below proves a successful inspection empties it.
    std::string err = "stale";
    ASSERT_TRUE(InspectPieceTrailer(piece, &info, &err)) << err;
    EXPECT_EQ("", err);
    EXPECT_EQ(c.kind, info.kind);
    EXPECT_EQ(fileSize, info.size);
    EXPECT_EQ(static_cast<int32_t>(c.metadata.size()), info.trailerSize);
    EXPECT_EQ(c.isV4, info.isV4);
    EXPECT_EQ(c.damaged, info.damaged);
    // A damaged trailer does not make the inspection fail: it returns true with err empty, and the
    // reason is in info.error, which must be filled for damaged files and empty for the others.
    EXPECT_EQ(c.damaged, !info.error.empty()) << info.error;
    if (c.isV4) {
      TV4Body expected;
      std::string decodeErr;
      // The expected body is decoded from the row's own bytes, those in front of the locator, and
      // so does not depend on how the inspection found them in the file.
      ASSERT_TRUE(DecodeV4Body(std::span(c.metadata).first(c.metadata.size() - kV4LocatorSize),
                               &expected, &decodeErr));
      EXPECT_EQ(expected, info.body);
      // Body and 32-byte locator together must make up the whole trailer; a wrong body size would
      // move the point where the file is cut.
      EXPECT_EQ(static_cast<int64_t>(c.metadata.size()), V4BodySize(info.body) + 32);
    }
    if (!c.isV4 && c.kind == kTrailerKindFirst) {
      TBytes expected = c.metadata;
      // The 1255-byte tag grows to 1255 + 4 = 1259 bytes here, while the long form already has
      // that size and stays as it is.
      expected.resize(kLegacyFirstTagSize, 0);  // the short form comes with four zeros
      EXPECT_EQ(expected, TBytes(info.firstTag.begin(), info.firstTag.end()));
    }
    if (!c.isV4 && c.kind == kTrailerKindOther) {
      EXPECT_EQ(c.metadata, TBytes(info.otherTag.begin(), info.otherTag.end()));
    }

    const TRemoveResult r = Remove(piece);
    // A damaged trailer is refused with the same kind and text as a file without tags. The outputs
    // are still set, to 0 removed and a new size of -1, and the file must keep each byte.
    if (c.kind == kTrailerKindNone) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(TRemoveTrailerError::NoTags, r.kind);
      EXPECT_EQ("This file has no Kelvra tags to remove: " + piece, r.error);
      EXPECT_EQ(0, r.removed);
      EXPECT_EQ(-1, r.newSize);
      EXPECT_EQ(Concat({c.kept, c.metadata}), ToBytes(ReadFile(piece)));
      continue;
    }
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(TRemoveTrailerError::None, r.kind);
    EXPECT_EQ("", r.error);
    EXPECT_EQ(static_cast<int64_t>(c.metadata.size()), r.removed);
    EXPECT_EQ(static_cast<int64_t>(c.kept.size()), r.newSize);
    EXPECT_TRUE(SameBytes(kept, piece));

    // A second removal finds the piece's own data at the end. It must refuse instead of cutting
    // once more.
    const TRemoveResult again = Remove(piece);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(TRemoveTrailerError::NoTags, again.kind);
    EXPECT_TRUE(SameBytes(kept, piece));
  }
}

// Damage anywhere at the end of a piece never makes a removal cut more than the trailer: after
// each single flipped byte or cut end, either the trailer still reads and exactly it goes, or the
// file is refused and stays as it was.
TEST(PieceTrailer, DamagedEndsNeverCutMoreThanTheTrailer) {
  TScopedTempDir dir;
  const std::string piece = dir / "piece";
  // The kept part is 3 + 300 + 6 = 309 bytes, in step with the prefix of 3 and suffix of 6 that
  // the trailer's body states.
  const TBytes kept = Concat({ToBytes("PRE"), Random(300, 9), ToBytes("SUFFIX")});
  const TBytes trailer = BuildV4Trailer(PieceBody(3, 300, 3, 6));
  const TBytes whole = Concat({kept, trailer});
  // The sweep begins at 309 - 8 = 301, in front of the trailer: it covers the last two data bytes,
  // 301 and 302, and the six suffix bytes 303 to 308.
  const std::size_t from = kept.size() - 8;

  std::vector<std::pair<std::string, TBytes>> variants;
  for (std::size_t at = from; at < whole.size(); ++at) {
    // The lowest and the highest bit are flipped in turn, since a changed number field can come
    // out slightly or hugely wrong.
    for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}}) {
      TBytes flipped = whole;
      flipped[at] ^= mask;
      variants.emplace_back("byte " + std::to_string(at) + " ^ " + std::to_string(mask), flipped);
    }
  }
  // Cutting trailer.size() bytes leaves exactly the kept part, and the last eight cuts go on into
  // suffix and data, down to 301 bytes.
  for (std::size_t cut = 1; cut <= trailer.size() + 8; ++cut) {
    variants.emplace_back("end cut by " + std::to_string(cut),
                          TBytes(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(cut)));
  }

  int removedCount = 0;
  for (const auto& [label, bytes] : variants) {
    SCOPED_TRACE(label);
    ::unlink(piece.c_str());  // a fresh file: rewriting one in place makes ext4 flush it each time
    WriteFile(piece, bytes);
    TPieceTrailerInfo info;
    std::string err;
    // Inspection has to succeed for each variant, because damage is a finding about the file and
    // not a failure to read it.
    ASSERT_TRUE(InspectPieceTrailer(piece, &info, &err)) << err;
    const TRemoveResult r = Remove(piece);
    if (info.kind == kTrailerKindNone) {
      EXPECT_EQ(TRemoveTrailerError::NoTags, r.kind);
      EXPECT_EQ(bytes, ToBytes(ReadFile(piece)));
    } else {
      // Only bytes outside the body's CRC survive as a readable trailer: the locator's reserved
      // parts, or the data and suffix before the trailer.
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(static_cast<int64_t>(trailer.size()), r.removed);
      // Compared with the variant's own bytes, not with kept: a byte flipped in the data or suffix
      // has to stay flipped after the removal.
      EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept.size())),
                ToBytes(ReadFile(piece)));
      ++removedCount;
    }
  }
  EXPECT_GT(removedCount, 0);  // the sweep did reach trailers that still read
}

// Whether the file layer lets the fault hook fail a truncation (it asks for Write on SetSize).
bool SetSizeAsksTheFaultHook(const std::string& scratch) {
  WriteFile(scratch, std::string("12345"));
  TFaultHookGuard guard([&](TFileOp op, const std::string& p) {
    // Write is failed for the scratch file alone. The hook goes in after the file was written, so
    // setting it up cannot be what fails.
    return op == TFileOp::Write && p == scratch ? EIO : 0;
  });
  try {
    TKVFileStream stream(scratch, kFmOpenReadWrite);
    // Shrinks 5 bytes to 1 without writing data, so a Write that reaches the hook here comes from
    // the size change.
    stream.SetSize(1);
  } catch (const std::system_error&) {
    return true;
  }
  return false;
}

// One failing removal: how the file is set up, the hook in force, and what must come back. The
// file must hold exactly `after` afterwards (by default what was written).
struct TErrorCase {
  const char* label;
  // Runs before the hook is in force. Cases that end without a regular file at the path may leave
  // `after` alone, since it is not compared for them.
  std::function<std::string(const TScopedTempDir&, TBytes* after)> setUp;  // returns the path
  // Null means that no fault is needed; the function gets the path because the folder is known
  // only once the case runs.
  std::function<TFileFaultHook(const std::string& path)> hook;
  TRemoveTrailerError kind;
  std::function<std::string(const std::string& path)> message;  // exact text expected
};

std::string Exact(const char* text, const std::string& path) { return text + path; }

TEST(PieceTrailer, EveryErrorKind) {
  const TBytes data = Random(4000, 11);
  const TBytes piece = Concat({data, BuildV4Trailer(PieceBody(2, 4000))});
  // A piece already written, returned as its path.
  const auto writePiece = [&](const TScopedTempDir& dir, TBytes* after) {
    *after = piece;
    WriteFile(dir / "piece.002", piece);
    return dir / "piece.002";
  };
  // Shared by the four cases in which the file changes under the tool: whatever the change was,
  // the text is the same.
  const auto changed = [](const std::string& path) {
    return Exact("The file changed while it was being inspected: ", path);
  };
  const auto systemText = [](const char* what, int err) {
    // Captures by value, because the function returned is called long after systemText has ended.
    // For EACCES the text has the form: Unable to open file "path": Permission denied.
    return [=](const std::string& path) {
      return std::string(what) + " \"" + path + "\": " + std::strerror(err);
    };
  };

  // The number given to OnNthOpen picks the phase: open 1 belongs to the inspection, so failing it
  // gives NotInspected, and open 2 is the removal's own, so trouble there gives NotShortened.
  const std::vector<TErrorCase> cases = {
      {"missing file",
       [](const TScopedTempDir& dir, TBytes*) { return dir / "absent.002"; }, nullptr,
       TRemoveTrailerError::NotInspected,
       [](const std::string& p) { return Exact("The file does not exist: ", p); }},
      {"empty path", [](const TScopedTempDir&, TBytes*) { return std::string(); }, nullptr,
       TRemoveTrailerError::NotInspected,
       [](const std::string&) { return std::string("The file does not exist: "); }},
      {"a folder",
       [](const TScopedTempDir& dir, TBytes*) {
         ::mkdir((dir / "folder").c_str(), 0755);
         return dir / "folder";
       },
       nullptr, TRemoveTrailerError::NotInspected,
       [](const std::string& p) { return Exact("The file does not exist: ", p); }},
      {"a FIFO (never waited on)",
       [](const TScopedTempDir& dir, TBytes*) {
         // Nobody ever writes to this FIFO, so an ordinary blocking open for reading would hang
         // the test. The tool has to turn it down without waiting.
         EXPECT_EQ(0, ::mkfifo((dir / "fifo.002").c_str(), 0644));
         return dir / "fifo.002";
       },
       nullptr, TRemoveTrailerError::NotInspected,
       [](const std::string& p) { return Exact("The file cannot be read: ", p); }},
      {"open for reading refused", writePiece,
       [](const std::string& p) { return OnNthOpen(p, 1, [] { return EACCES; }); },
       TRemoveTrailerError::NotInspected,
       [](const std::string& p) { return Exact("The file cannot be read: ", p); }},
      {"read fails during inspection", writePiece,
       [](const std::string& p) -> TFileFaultHook {
         return [p](TFileOp op, const std::string& q) {
           // Lets the open succeed and fails the reads of this path, which must give the same
           // message as a refused open.
           return op == TFileOp::Read && q == p ? EIO : 0;
         };
       },
       TRemoveTrailerError::NotInspected,
       [](const std::string& p) { return Exact("The file cannot be read: ", p); }},
      {"no tags",
       [&](const TScopedTempDir& dir, TBytes* after) {
         *after = data;
         WriteFile(dir / "plain.bin", data);
         return dir / "plain.bin";
       },
       nullptr, TRemoveTrailerError::NoTags,
       [](const std::string& p) { return Exact("This file has no Kelvra tags to remove: ", p); }},
      {"read-only file (open for writing refused)", writePiece,
       [](const std::string& p) { return OnNthOpen(p, 2, [] { return EACCES; }); },
       TRemoveTrailerError::NotShortened, systemText("Unable to open file", EACCES)},
      {"symbolic link to a piece",
       [&](const TScopedTempDir& dir, TBytes* after) {
         *after = piece;
         WriteFile(dir / "real.002", piece);
         // The target is relative to the link's own folder. The check of the bytes at the end
         // follows the link, so it proves that the real piece was not shortened.
         EXPECT_EQ(0, ::symlink("real.002", (dir / "link.002").c_str()));
         return dir / "link.002";
       },
       nullptr, TRemoveTrailerError::NotShortened,
       [](const std::string& p) {
         return Exact("The file is a symbolic link; remove the tags from the file it points to: ",
                      p);
       }},
      {"grown between inspection and removal",
       [&](const TScopedTempDir& dir, TBytes* after) {
         *after = Concat({piece, ToBytes("more")});
         WriteFile(dir / "piece.002", piece);
         return dir / "piece.002";
       },
       [](const std::string& p) {
         // The action runs inside the second open, after the inspection has taken its facts and
         // before the removal has the file: the very gap these cases are about.
         return OnNthOpen(p, 2, [p] {
           const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
           EXPECT_EQ(4, ::write(fd, "more", 4));
           ::close(fd);
           // The open itself goes on, so the refusal has to come from the tool noticing the change
           // and not from a failed open.
           return 0;
         });
       },
       TRemoveTrailerError::NotShortened, changed},
      {"shrunk between inspection and removal",
       [&](const TScopedTempDir& dir, TBytes* after) {
         *after = TBytes(piece.begin(), piece.end() - 1);
         WriteFile(dir / "piece.002", piece);
         return dir / "piece.002";
       },
       [&](const std::string& p) {
         return OnNthOpen(p, 2, [p, size = piece.size()] {
           // The last byte belongs to the trailer. Cutting by the size seen at inspection would
           // now work on a file that no longer has that size.
           EXPECT_EQ(0, ::truncate(p.c_str(), static_cast<off_t>(size - 1)));
           return 0;
         });
       },
       TRemoveTrailerError::NotShortened, changed},
      {"replaced by another file",
       [&](const TScopedTempDir& dir, TBytes* after) {
         // Same size, same kind and trailer size: only the file's identity differs.
         *after = piece;
         WriteFile(dir / "piece.002", piece);
         WriteFile(dir / "twin.002", piece);
         return dir / "piece.002";
       },
       [](const std::string& p) {
         return OnNthOpen(p, 2, [p] {
           // "piece.002" has 9 characters: "/t/piece.002" loses them, leaving "/t/", and becomes
           // "/t/twin.002".
           const std::string twin = p.substr(0, p.size() - 9) + "twin.002";
           // rename puts the twin in place of the piece in one step, so the path always names a
           // complete file and no size check can notice the exchange.
           EXPECT_EQ(0, ::rename(twin.c_str(), p.c_str()));
           return 0;
         });
       },
       TRemoveTrailerError::NotShortened, changed},
      {"trailer rewritten in place, same size",
       [&](const TScopedTempDir& dir, TBytes* after) {
         *after = Concat({data, BuildV4Trailer(PieceBody(3, 4000))});
         // The case needs equal sizes; with different ones it would just repeat the grown or
         // shrunk case.
         EXPECT_EQ(after->size(), piece.size());
         WriteFile(dir / "piece.002", piece);
         return dir / "piece.002";
       },
       [&](const std::string& p) {
         return OnNthOpen(p, 2, [p, data] {
           // The path, the file size and the data stay the same and just the trailer's content
           // differs, so the tool has to compare more than sizes and file identity.
           WriteFile(p, Concat({data, BuildV4Trailer(PieceBody(3, 4000))}));
           return 0;
         });
       },
       TRemoveTrailerError::NotShortened, changed},
  };

  for (const TErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    TBytes after;
    const std::string path = c.setUp(dir, &after);
    TRemoveResult r;
    {
      // The guard has its own block so that the hook is gone before the file is read back below;
      // otherwise the case with failing reads could disturb the check itself.
      TFaultHookGuard guard(c.hook ? c.hook(path) : TFileFaultHook{});
      r = Remove(path);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(c.kind, r.kind);
    EXPECT_EQ(c.message(path), r.error);
    EXPECT_EQ(0, r.removed);
    EXPECT_EQ(-1, r.newSize);
    struct stat st {};
    // A missing path, a folder and a FIFO are left out: there are no bytes to compare, and reading
    // the FIFO would block.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(after, ToBytes(ReadFile(path)));
    }
  }
}

TEST(PieceTrailer, FailedTruncationKeepsTheFile) {
  TScopedTempDir dir;
  // Without this probe the removal below would simply succeed on a file layer that does not ask
  // the hook, and the test would fail for a reason outside the trailer tool.
  if (!SetSizeAsksTheFaultHook(dir / "scratch")) {
    GTEST_SKIP() << "the file layer does not let the fault hook fail a truncation yet";
  }
  const TBytes piece = Concat({Random(2000, 12), BuildV4Trailer(PieceBody(1, 2000))});
  const std::string path = dir / "piece.001";
  WriteFile(path, piece);
  TRemoveResult r;
  {
    TFaultHookGuard guard([&](TFileOp op, const std::string& p) {
      // Opens and reads go on as usual, so the inspection succeeds and the failure comes at the
      // point where the file is to be shortened.
      return op == TFileOp::Write && p == path ? EIO : 0;
    });
    r = Remove(path);
  }
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(TRemoveTrailerError::NotShortened, r.kind);
  // The message is checked in parts: it must name the file and carry the system's reason, whatever
  // words stand around them.
  EXPECT_NE(std::string::npos, r.error.find(path)) << r.error;
  EXPECT_NE(std::string::npos, r.error.find(std::strerror(EIO))) << r.error;
  EXPECT_EQ(-1, r.newSize);
  // The piece must still have its trailer, so that the removal can be tried again.
  EXPECT_EQ(piece, ToBytes(ReadFile(path)));
}

TEST(PieceTrailer, LinkIsInspectedButOnlyItsTargetIsShortened) {
  TScopedTempDir dir;
  const TBytes data = Random(1500, 13);
  WriteFile(dir / "real.001", Concat({data, BuildV4Trailer(PieceBody(1, 1500))}));
  WriteFile(dir / "data", data);
  ASSERT_EQ(0, ::symlink("real.001", (dir / "link.001").c_str()));

  TPieceTrailerInfo info;
  std::string err;
  ASSERT_TRUE(InspectPieceTrailer(dir / "link.001", &info, &err)) << err;
  EXPECT_EQ(kTrailerKindFirst, info.kind);
  // Inspection follows the link, removal refuses it, so a caller cannot take a successful
  // inspection as a promise that the same path can be shortened.
  EXPECT_EQ(TRemoveTrailerError::NotShortened, Remove(dir / "link.001").kind);

  const TRemoveResult r = Remove(dir / "real.001");
  ASSERT_TRUE(r.ok) << r.error;
  // Read through the link, the piece is now the 1500 data bytes alone: the link still points to
  // the shortened file, which kept its name.
  EXPECT_TRUE(SameBytes(dir / "data", dir / "link.001"));
}

}  // namespace
}  // namespace kelvra
