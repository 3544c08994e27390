// Joins sets made for real: V4 sets cut by our own splitter, raw sets cut by GNU split, older
// sets written by python3 from the published byte tables. The results are judged by tools nobody
// here wrote (cmp, sha256sum, stat, python3 zlib/struct), the damage is done with outside tools
// too (dd, truncate, head/tail), and unreadable pieces come from the file layer's fault hook.
#include "MorvelCore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "KelvraCore.h"
#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::RandomBytes;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// The fixed path comes first; on a machine without it the name is left for the shell to find
// through PATH.
std::string Python() { return PathExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Runs a shell command that must succeed; its standard output without the last newline.
std::string Sh(const std::string& command) {
  // The function returns a value, so it can only EXPECT: after a failing command the test goes on
  // with whatever was printed, and the message shows which command it was.
  const test::TCommandResult r = RunCommand(command);
  EXPECT_EQ(0, r.exitCode) << command;
  // All newlines at the end go, as in the shell's $(...), so single-line answers can be compared
  // directly.
  std::string out = r.output;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string Sha256Sum(const std::string& path) {
  return Sh("sha256sum " + ShellQuote(path)).substr(0, 64);
}

// The slash itself is dropped. A path without any slash comes back whole, because rfind then
// returns npos.
std::string FolderOfPath(const std::string& path) { return path.substr(0, path.rfind('/')); }

// No write bit for anybody (stat's octal digits).
bool NoWriteBits(const std::string& path) {
  // Bit 2 of each octal digit is the write permission for owner, group or others: 444 has it
  // nowhere, while the 6 in 644 has it. An empty answer, from a stat that failed, does not count
  // as read-only.
  const std::string mode = Sh("stat -c %a " + ShellQuote(path));
  return !mode.empty() && std::none_of(mode.begin(), mode.end(), [](char c) { return (c - '0') & 2; });
}

bool SameBytes(const std::string& a, const std::string& b) {
  // cmp exits with 0 for equal files, 1 for different ones and 2 on trouble, so a missing file
  // also counts as not the same.
  return RunCommand("cmp -s " + ShellQuote(a) + " " + ShellQuote(b)).exitCode == 0;
}

// Flips the byte at offset (dd, in place).
void FlipByte(const std::string& path, int64_t offset) {
  // Reading the byte moves the file position past it, hence the second seek before the write. XOR
  // with 0xFF always changes the byte, whatever it was, and the length stays the same.
  Sh(Python() + " -c \"import sys; f=open(sys.argv[1],'r+b'); f.seek(int(sys.argv[2])); "
                "b=f.read(1); f.seek(int(sys.argv[2])); f.write(bytes([b[0]^0xFF]))\" " +
     ShellQuote(path) + " " + std::to_string(offset));
}

// Where a V4 piece's data lies in the original, from its trailer.
std::pair<int64_t, int64_t> DataSpan(const std::string& piece) {
  // The numbers come from the piece's own trailer: where its data starts in the rebuilt file, and
  // how many data bytes it holds without the trailer. The piece must still exist and be intact, so
  // callers ask before they damage it.
  TV4Body body;
  int64_t bodyLength = 0;
  bool found = false;
  std::string err;
  EXPECT_TRUE(ReadV4Trailer(piece, &body, &bodyLength, &found, &err)) << piece;
  return {body.offset, body.pieceSize};
}

// One call of OnQuestion as the engine made it, kept so that a test can check what was asked, how
// often and in which order.
struct TQuestion {
  TUniteAskQuery kind;
  int64_t param;
  std::string path;
};

// Join copies everything of interest into this before its engine goes out of scope. The -1
// defaults show that a value was not filled in.
struct TJoinResult {
  bool ok = false;
  int32_t kind = -1;
  std::string message;
  int32_t verified = -1;
  bool outputKept = false;
  std::string outputPath;
  std::vector<std::pair<std::string, int32_t>> log;
  std::vector<TQuestion> questions;
  std::vector<std::pair<int64_t, int32_t>> done;  // piece, status
  // Still 0 after a run that was refused before it started on any piece.
  int piecesBegun = 0;

  bool Logged(const std::string& text) const {
    // The whole text has to match, not a part of it; the level is not looked at.
    return std::any_of(log.begin(), log.end(), [&](const auto& l) { return l.first == text; });
  }
};

class JoinTest : public ::testing::Test {
 protected:
  // The hook is global and some hooks refer to local variables of a test. Clearing it here also
  // covers a test that an ASSERT left early, whose hook would otherwise be called by the next one.
  void TearDown() override { SetFileFaultHookForTests(nullptr); }

  // The source, the set and the output lie in three different places. The folder "out" does not
  // exist at first, so its absence after a run proves that nothing was written.
  std::string Source() const { return dir / "data.bin"; }
  std::string SetDir() const { return dir / "set"; }
  std::string Dest() const { return dir / "out/data.bin"; }

  void MakeSource(std::size_t size, uint32_t seed = 1) {
    // The same size and seed give the same bytes, so a test can be repeated with identical data.
    WriteFile(Source(), RandomBytes(size, seed));
  }

  // Cuts Source() into V4 pieces "data.bin.001"... in folder with our splitter.
  std::vector<std::string> SplitV4(int64_t pieceSize, const std::string& folder) {
    // The mask gives data.bin.001 and so on. The search by "data.bin.0" below finds the pieces 001
    // to 099, so tests have to stay under 100 pieces.
    TMoteurKelvra engine;
    engine.sourcePath = Source();
    engine.destFolder = folder;
    engine.pieceSize = pieceSize;
    engine.bufferSize = 4096;
    engine.toRecycleBin = false;
    engine.mask = "{orf}.{oru}";
    engine.creator = std::string(kV4CreatorText);
    EXPECT_TRUE(engine.Split());
    return Pieces(folder, "data.bin.0");
  }
  std::vector<std::string> SplitV4(int64_t pieceSize) { return SplitV4(pieceSize, SetDir()); }

  // The files of folder whose names start with prefix, in name order.
  std::vector<std::string> Pieces(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> paths;
    const std::string listing = Sh("ls -1 " + ShellQuote(folder));
    std::size_t start = 0;
    // Sh has removed the last newline, so the last name ends at the end of the text and not at a
    // newline. Comparing rfind(prefix, 0) with 0 asks whether the name starts with the prefix.
    while (start < listing.size()) {
      std::size_t end = listing.find('\n', start);
      if (end == std::string::npos) end = listing.size();
      const std::string name = listing.substr(start, end - start);
      if (name.rfind(prefix, 0) == 0) paths.push_back(folder + "/" + name);
      start = end + 1;
    }
    return paths;
  }

  // A manifest as sha256sum writes it: every piece, then the original under its own name.
  void WriteManifest(const std::string& folder) {
    // The folder has to lie directly in the test folder, because data.bin is hashed one level up.
    // The list is built outside the set and moved in at the end. Each sha256sum runs beside its
    // files, so the names in the list carry no folder.
    Sh("cd " + ShellQuote(folder) + " && sha256sum data.bin.0* > ../manifest.tmp && cd .. && "
       "sha256sum data.bin >> manifest.tmp && mv manifest.tmp " +
       ShellQuote(folder + "/data.bin.sha256"));
  }

  // Runs one join with a fresh engine: defaults first, then the recording callbacks, then the
  // test's own changes, then Unite. As configure comes last it can override anything, but a test
  // that sets OnPieceBegin itself thereby replaces the counter behind piecesBegun.
  TJoinResult Join(const std::string& first,
                   const std::function<void(TMoteurMorvel&)>& configure = {}) {
    TMoteurMorvel engine;
    engine.firstPiece = first;
    engine.dest = Dest();
    engine.bufferSize = 4096;
    TJoinResult r;
    engine.OnMessage = [&](const std::string& text, int32_t level) { r.log.emplace_back(text, level); };
    engine.OnQuestion = [&](TUniteAskQuery kind, int64_t param, const std::string& path,
                            int32_t& answer, std::string& answerPath) {
      r.questions.push_back({kind, param, path});
      // With no answers function set, the engine's own default answer stands, which ends the run
      // at the question. Otherwise both the answer and the replacement path are assigned, the path
      // often empty.
      if (answers) std::tie(answer, answerPath) = answers(kind, param, path);
    };
    engine.OnPieceBegin = [&](int64_t, int64_t, const std::string&) { ++r.piecesBegun; };
    engine.OnPieceDone = [&](int64_t n, const std::string&, int64_t, uint32_t, int32_t status) {
      r.done.emplace_back(n, status);
    };
    // Fault hooks are often installed in here too, so that they take effect just before Unite and
    // not while the set is being cut.
    if (configure) configure(engine);
    r.ok = engine.Unite();
    r.kind = engine.resultKind;
    r.message = engine.resultMessage;
    r.verified = engine.verified;
    r.outputKept = engine.outputKept;
    r.outputPath = engine.OutputPath();
    return r;
  }

  TScopedTempDir dir;
  std::function<std::pair<int32_t, std::string>(TUniteAskQuery, int64_t, const std::string&)>
      answers;
};

// ---- Whole sets -------------------------------------------------------------------------------

struct TRoundTrip {
  // The buffer size is part of each row because errors at block borders depend on how it divides
  // the piece size.
  const char* label;
  std::size_t size;
  int64_t pieceSize;
  int32_t bufferSize;
};
// In the third row the file, the pieces and the buffer are all multiples of 4096; in the fourth,
// 7777 and 1500 share no such fit, so blocks end in the middle of pieces. The last row asks for
// 100 bytes, under the minimum, and has to work all the same.
constexpr TRoundTrip kRoundTrips[] = {
    {"one byte", 1, 1000, 4096},
    {"one piece", 5000, 10000, 4096},
    {"blocks end where pieces end", 3 * 8192, 8192, 4096},
    {"odd sizes", 100001, 7777, 1500},
    {"buffer below 1024 runs with 65536", 300000, 100000, 100},
};

TEST_F(JoinTest, SetsCutByOurSplitterRebuildByteForByteWithDateAndMode) {
  for (const TRoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.label);
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out"));
    // The size also serves as the seed, so each row has different content and a file left from the
    // row before could not pass.
    MakeSource(c.size, static_cast<uint32_t>(c.size));
    // The source gets a date with nanoseconds and the setuid bit, 4751. Both are stored by the
    // split that follows, so this has to come first.
    Sh("touch -d '2021-05-06 07:08:09.123456789' " + ShellQuote(Source()) + " && chmod 4751 " +
       ShellQuote(Source()));
    const std::vector<std::string> pieces = SplitV4(c.pieceSize);
    ASSERT_FALSE(pieces.empty());
    // The last piece is the one given, so the join also has to find its way back to piece 1.
    const TJoinResult r = Join(pieces.back(), [&](TMoteurMorvel& m) { m.bufferSize = c.bufferSize; });
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(kUniteVerifiedSoFar, r.verified);
    EXPECT_EQ(Dest(), r.outputPath);
    EXPECT_TRUE(SameBytes(Source(), Dest()));
    EXPECT_EQ(Sha256Sum(Source()), Sha256Sum(Dest()));
    // Time to the nanosecond; the mode without setuid.
    EXPECT_EQ("2021-05-06 07:08:09.123456789", Sh("stat -c %y " + ShellQuote(Dest())).substr(0, 29));
    EXPECT_EQ("751", Sh("stat -c %a " + ShellQuote(Dest())));
    // The result is built under the .kvpart name and renamed once it is verified, so nothing may
    // remain there.
    EXPECT_FALSE(PathExists(Dest() + ".kvpart"));
    EXPECT_TRUE(r.Logged("United file: " + Dest()));
  }
}

// Date and mode go through the file layer; when it refuses them the rebuilt file still stands.
TEST_F(JoinTest, ARefusedDateAndModeKeepTheRebuiltFile) {
  MakeSource(40000);
  Sh("touch -d '2021-05-06 07:08:09' " + ShellQuote(Source()) + " && chmod 751 " +
     ShellQuote(Source()));
  const std::vector<std::string> pieces = SplitV4(30000);
  int refused = 0;
  const std::string dest = Dest();
  // The data is written under the temporary name, so refusing writes to the final name leaves the
  // content alone and hits just what happens after the rename.
  SetFileFaultHookForTests([&refused, dest](TFileOp op, const std::string& path) {
    if (op != TFileOp::Write || path != dest) return 0;
    ++refused;
    return EPERM;
  });
  const TJoinResult r = Join(pieces[0]);
  SetFileFaultHookForTests(nullptr);
  ASSERT_TRUE(r.ok) << r.message;
  // Date and mode go through as one request, so one refusal stops both. The checks below make sure
  // that neither was applied by another way.
  EXPECT_EQ(1, refused);
  EXPECT_TRUE(SameBytes(Source(), Dest()));
  EXPECT_NE("2021-05-06 07:08:09", Sh("stat -c %y " + ShellQuote(Dest())).substr(0, 19));
  EXPECT_NE("751", Sh("stat -c %a " + ShellQuote(Dest())));
}

TEST_F(JoinTest, VerifyOnlyWritesNothing) {
  MakeSource(50000);
  const std::vector<std::string> pieces = SplitV4(20000);
  // The pieces are read and checked in full, as the verified state shows, but there is no output
  // path and not even the output folder is made.
  const TJoinResult r = Join(pieces[0], [](TMoteurMorvel& m) { m.verifyOnly = true; });
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(kUniteVerifiedSoFar, r.verified);
  EXPECT_EQ("", r.outputPath);
  EXPECT_TRUE(r.Logged("Verification successful"));
  EXPECT_FALSE(PathExists(dir / "out"));
}

TEST_F(JoinTest, OutputToAPipeIsByteIdentical) {
  MakeSource(123457);
  const std::vector<std::string> pieces = SplitV4(30000);
  // sha256sum reads the other end of the pipe, so the joined bytes are judged without being stored
  // anywhere.
  FILE* pipe = ::popen(("sha256sum > " + ShellQuote(dir / "piped.sum")).c_str(), "w");
  ASSERT_NE(nullptr, pipe);
  TJoinResult r;
  {
    // The output holds the pipe open for writing while it lives: the reader sees the end once
    // both it and the pipe's own descriptor are closed.
    TUniteFdOutput output(::fileno(pipe), "standard output");
    r = Join(pieces[0], [&](TMoteurMorvel& m) { m.outputStream = &output; });
  }
  // pclose waits until sha256sum has ended, so the sum file is complete when it is read below.
  ASSERT_EQ(0, ::pclose(pipe));
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(r.Logged("United file written to the standard output"));
  EXPECT_EQ(Sha256Sum(Source()), ReadFile(dir / "piped.sum").substr(0, 64));
  // dest was set by Join as usual; with an output stream given it is not used.
  EXPECT_FALSE(PathExists(dir / "out"));
}

TEST_F(JoinTest, RawSetsCutByGnuSplitRebuildAndAreCheckedAgainstACrcFile) {
  MakeSource(70001);
  // 70001 bytes in pieces of 9999 make seven full pieces, 69993 bytes, and an eighth of 8 bytes,
  // numbered from 000 to 007.
  Sh("mkdir " + ShellQuote(SetDir()) + " && cd " + ShellQuote(SetDir()) +
     " && split -b 9999 -d -a 3 ../data.bin data.bin.");
  const std::string crc = Sh(Python() + " -c \"import sys,zlib; print('%08X' % "
                                        "zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
                             ShellQuote(Source()));
  WriteFile(dir / "good.crc", "filename=data.bin\r\nsize=70001\r\ncrc32=" + crc + "\r\n");
  const TJoinResult plain = Join(SetDir() + "/data.bin.003");
  ASSERT_TRUE(plain.ok) << plain.message;
  // A raw set with no companion file has nothing to compare with. The join succeeds, but the
  // result is reported as not verifiable, which callers must not take for verified.
  EXPECT_EQ(kUniteUnverifiable, plain.verified);
  EXPECT_TRUE(SameBytes(Source(), Dest()));

  const TJoinResult checked = Join(SetDir() + "/data.bin.000", [&](TMoteurMorvel& m) {
    // The file has to be named: it lies outside the set's folder and under another name. overwrite
    // is needed as the first run left its output there.
    m.checksumFile = dir / "good.crc";
    m.overwrite = true;
  });
  ASSERT_TRUE(checked.ok) << checked.message;
  EXPECT_EQ(kUniteVerifiedSoFar, checked.verified);
  EXPECT_TRUE(SameBytes(Source(), Dest()));
}

TEST_F(JoinTest, AWrongCrcFileKeepsTheResultUnderItsTemporaryName) {
  MakeSource(30000);
  Sh("mkdir " + ShellQuote(SetDir()) + " && cd " + ShellQuote(SetDir()) +
     " && split -b 10000 -d -a 3 ../data.bin data.bin.");
  WriteFile(dir / "bad.crc", "crc32=12345678\r\n");
  Sh("mkdir -p " + ShellQuote(dir / "out"));
  // overwrite allows this file to be replaced, yet it has to survive, because replacing comes
  // after the check and the check fails.
  WriteFile(Dest(), "an earlier file");
  const TJoinResult r = Join(SetDir() + "/data.bin.000", [&](TMoteurMorvel& m) {
    m.checksumFile = dir / "bad.crc";
    m.overwrite = true;
  });
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kUniteResultDiffers, r.kind);
  EXPECT_TRUE(r.outputKept);
  EXPECT_EQ(Dest() + ".kvpart", r.outputPath);
  EXPECT_EQ("an earlier file", ReadFile(Dest()));
  // The joined bytes are right and only the given CRC is wrong, so the file kept for the user
  // under the temporary name equals the source.
  EXPECT_TRUE(SameBytes(Source(), Dest() + ".kvpart"));
  const std::string computed = Sh(Python() + " -c \"import sys,zlib; print('%08X' % "
                                             "zlib.crc32(open(sys.argv[1],'rb').read()))\" " +
                                  ShellQuote(Source()));
  EXPECT_TRUE(r.Logged("CRC differs: " + computed + " computed, 12345678 in bad.crc"));
}

// ---- Every result kind from a real situation --------------------------------------------------

struct TKindContext {
  // The references point at local variables of the test and of Join, so a context is good only
  // during the configure call. What a callback needs later has to be copied.
  JoinTest& test;
  std::vector<std::string>& pieces;
  TMoteurMorvel& engine;
};
struct TKindCase {
  const char* label;
  // damage works on the files after the split and before the engine exists, and may change which
  // piece is given. configure works on the engine just before the run. Either may be null.
  std::function<void(JoinTest&, std::vector<std::string>&, std::string& first)> damage;
  std::function<void(TKindContext&)> configure;
  int32_t kind;
  // Whether the output path exists after the run, no matter if the join or the row itself put it
  // there.
  bool finalExists;
};

// The rows reach the fixture through a JoinTest reference, which gives no access to protected
// members. The public functions here are their way in.
class JoinKinds : public JoinTest {
 public:
  std::string Dir(const std::string& name) const { return dir / name; }
  std::string DestPath() const { return Dest(); }
  void SetAnswers(decltype(answers) a) { answers = std::move(a); }
};

TEST_F(JoinKinds, EveryResultKindOnce) {
  const std::vector<TKindCase> cases = {
      {"0 ok", nullptr, nullptr, kUniteOk, true},
      {"1 set unreadable",
       [](JoinTest&, std::vector<std::string>& p, std::string& first) {
         // The name data.bin.001.txt ends in no number and the content has no trailer, so the file
         // belongs to no set.
         first = p[0] + ".txt";
         WriteFile(first, "no set here");
       },
       nullptr, kUniteSetUnreadable, false},
      {"2 output is a piece", nullptr,
       [](TKindContext& c) { c.engine.dest = c.pieces[1]; }, kUniteOutputUnusable, false},
      {"2 output links to a piece", nullptr,
       [](TKindContext& c) {
         // The output name is a link to piece 2. Writing through it would destroy a piece of the
         // set while it is being read.
         Sh("mkdir -p " + ShellQuote(FolderOfPath(c.engine.dest)) + " && ln -s " +
            ShellQuote(c.pieces[1]) + " " + ShellQuote(c.engine.dest));
         // With overwrite on, the refusal cannot be due to the output already existing; it has to
         // come from recognising the piece.
         c.engine.overwrite = true;
       },
       kUniteOutputUnusable, true},  // the link stays as it was
      {"2 output names a piece through ..", nullptr,
       [](TKindContext& c) {
         // The folder must exist for ".." to resolve through it. The path then reads
         // out/../set/./data.bin.002, which is piece 2 in another spelling, so comparing texts
         // would not find it.
         Sh("mkdir -p " + ShellQuote(FolderOfPath(c.engine.dest)));
         c.engine.dest = FolderOfPath(c.engine.dest) + "/../set/./data.bin.002";
         c.engine.overwrite = true;
       },
       kUniteOutputUnusable, false},
      {"2 a write of the output fails halfway", nullptr,
       [](TKindContext& c) {
         // The first write asked for is the sizing of the new file; the data comes after, and
         // the second write of data fails.
         const std::string temp = TempPieceName(AbsolutePath(c.engine.dest));
         // The hook outlives this function, so the counter is shared and not a local. Write 1
         // sizes the file and write 2 is the first block, so write 3 is the first to fail with
         // ENOSPC.
         auto writes = std::make_shared<std::atomic<int>>(0);
         SetFileFaultHookForTests([temp, writes](TFileOp op, const std::string& path) {
           return op == TFileOp::Write && path == temp && ++*writes > 2 ? ENOSPC : 0;
         });
       },
       kUniteOutputUnusable, false},
      {"2 the flush of the output fails", nullptr,
       [](TKindContext& c) {
         const std::string temp = TempPieceName(AbsolutePath(c.engine.dest));
         SetFileFaultHookForTests([temp](TFileOp op, const std::string& path) {
           // The flush comes before the rename, so a failure here leaves nothing under the final
           // name, unlike the next row, where the folder is flushed after the rename.
           return op == TFileOp::Fsync && path == temp ? EIO : 0;
         });
       },
       kUniteOutputUnusable, false},
      {"2 the flush of the output's folder fails", nullptr,
       [](TKindContext& c) {
         // The file is complete under its final name; only its name may not last a crash.
         const std::string folder = FolderOfPath(AbsolutePath(c.engine.dest));
         SetFileFaultHookForTests([folder](TFileOp op, const std::string& path) {
           return op == TFileOp::Fsync && path == folder ? EIO : 0;
         });
       },
       kUniteOutputUnusable, true},
      {"3 output exists", nullptr,
       [](TKindContext& c) {
         Sh("mkdir -p " + ShellQuote(FolderOfPath(c.engine.dest)));
         // overwrite is left off, which is all this row needs.
         WriteFile(c.engine.dest, "keep me");
       },
       kUniteOutputExists, true},
      {"4 no space", nullptr,
       [](TKindContext& c) {
         // 10 bytes are reported free for a file of 100000. No answer is set, so the question
         // about the space ends the run.
         c.engine.OnFreeSpace = [](const std::string&) -> int64_t { return 10; };
       },
       kUniteNoSpace, false},
      {"5 piece missing",
       [](JoinTest&, std::vector<std::string>& p, std::string&) { Sh("rm " + ShellQuote(p[2])); },
       nullptr, kUnitePieceMissing, false},
      {"6 piece of another set",
       [](JoinTest&, std::vector<std::string>& p, std::string&) {
         // p[0] lies in the folder "set", so going up twice gives the test folder, and the second
         // set is made beside the first.
         const std::string other = FolderOfPath(FolderOfPath(p[0])) + "/other";
         Sh("mkdir -p " + ShellQuote(other) + " && cd " + ShellQuote(other) +
            " && head -c 100000 /dev/zero > data.bin");
         TMoteurKelvra e;
         e.sourcePath = other + "/data.bin";
         e.destFolder = other + "/set";
         // File name, file size and piece size equal those of the real set, so the foreign piece 2
         // fits by name and place. It is told apart by what its trailer says about the set it
         // belongs to.
         e.pieceSize = 40000;
         e.mask = "{orf}.{oru}";
         e.toRecycleBin = false;
         ASSERT_TRUE(e.Split());
         Sh("cp " + ShellQuote(other + "/set/data.bin.002") + " " + ShellQuote(p[1]));
       },
       nullptr, kUnitePieceInvalid, false},
      {"7 CRC differs after a flipped byte",
       [](JoinTest&, std::vector<std::string>& p, std::string&) { FlipByte(p[1], 100); }, nullptr,
       kUnitePieceDamaged, false},
      {"8 piece short: 10 data bytes cut out",
       [](JoinTest&, std::vector<std::string>& p, std::string&) {
         // tail -c +111 starts at byte 111 counting from 1, so bytes 101 to 110 are missing. The
         // trailer stays whole and still announces the old size, 10 bytes more than there are.
         Sh("{ head -c 100 " + ShellQuote(p[1]) + "; tail -c +111 " + ShellQuote(p[1]) + "; } > " +
            ShellQuote(p[1] + ".cut") + " && mv " + ShellQuote(p[1] + ".cut") + " " +
            ShellQuote(p[1]));
       },
       nullptr, kUnitePieceShort, false},
      {"9 piece unreadable", nullptr,
       [](TKindContext& c) {
         // The check before the join reads piece 2 as well and has to succeed. The flag therefore
         // turns the read error on only once piece 2 itself is begun; without it the run would
         // stop earlier and for another reason.
         auto reading = std::make_shared<bool>(false);
         const std::string victim = c.pieces[1];
         c.engine.OnPieceBegin = [reading](int64_t n, int64_t, const std::string&) {
           *reading = n == 2;
         };
         SetFileFaultHookForTests([reading, victim](TFileOp op, const std::string& path) {
           return op == TFileOp::Read && path == victim && *reading ? EIO : 0;
         });
       },
       kUnitePieceUnreadable, false},
      {"10 a skipped piece", [](JoinTest&, std::vector<std::string>& p,
                                std::string&) { Sh("rm " + ShellQuote(p[1])); },
       [](TKindContext& c) {
         // The cast is valid because this test's fixture is a JoinKinds. The answer is in place
         // before Unite runs, since configure is called first.
         static_cast<JoinKinds&>(c.test).SetAnswers(
             [](TUniteAskQuery, int64_t, const std::string&) {
               return std::make_pair(kUniteAnswerSkip, std::string());
             });
       },
       kUniteResultDiffers, true},
      {"11 aborted", nullptr,
       [](TKindContext& c) {
         // The engine is a local of Join and lives until Unite has returned, so the pointer holds
         // for each block. The first block done already asks for the stop.
         TMoteurMorvel* engine = &c.engine;
         c.engine.OnBlockDone = [engine] { engine->Abort(); };
       },
       kUniteAborted, false},
  };
  for (const TKindCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts from nothing: files, fault hook and answers of the row before would change
    // the outcome of the next.
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out") + " " +
       ShellQuote(dir / "other"));
    SetFileFaultHookForTests(nullptr);
    answers = nullptr;
    MakeSource(100000);
    std::vector<std::string> pieces = SplitV4(40000);
    ASSERT_EQ(3u, pieces.size());
    std::string first = pieces[0];
    if (c.damage) c.damage(*this, pieces, first);
    const TJoinResult r = Join(first, [&](TMoteurMorvel& m) {
      // Built inside the call because the engine exists only there.
      TKindContext context{*this, pieces, m};
      if (c.configure) c.configure(context);
    });
    // The hook goes before the checks below, so that they see the files without injected errors.
    SetFileFaultHookForTests(nullptr);
    EXPECT_EQ(c.kind, r.kind) << r.message;
    EXPECT_EQ(c.kind == kUniteOk, r.ok);
    // None of these endings may leave the temporary file behind, not even the failed write and the
    // abort, which stop in the middle.
    EXPECT_FALSE(PathExists(Dest() + ".kvpart"));
    EXPECT_EQ(c.finalExists, PathExists(Dest()));
    for (const std::string& p : pieces) {
      // A join must leave the pieces alone. The two kinds left out are those whose rows delete a
      // piece themselves.
      if (c.kind != kUnitePieceMissing && c.kind != kUniteResultDiffers) {
        EXPECT_TRUE(PathExists(p));
      }
    }
  }
}

// ---- The details of some kinds ----------------------------------------------------------------

TEST_F(JoinTest, AnExistingOutputIsRefusedBeforeAnythingIsRead) {
  MakeSource(50000);
  const std::vector<std::string> pieces = SplitV4(20000);
  Sh("mkdir -p " + ShellQuote(dir / "out"));
  WriteFile(Dest(), "keep me");
  const TJoinResult r = Join(pieces[0]);
  EXPECT_EQ(kUniteOutputExists, r.kind);
  EXPECT_EQ("The output file already exists: " + Dest(), r.message);
  // No piece was begun, so the refusal came before the set's data was touched and costs no time on
  // a large set.
  EXPECT_EQ(0, r.piecesBegun);
  EXPECT_EQ("keep me", ReadFile(Dest()));
}

TEST_F(JoinTest, MissingPiecesAreListedTogetherAndNothingIsWritten) {
  MakeSource(100000);
  const std::vector<std::string> pieces = SplitV4(15000);
  ASSERT_EQ(7u, pieces.size());
  // Pieces 3 and 7 go. Naming both at once saves the user from finding the second gap only after
  // repairing the first.
  Sh("rm " + ShellQuote(pieces[2]) + " " + ShellQuote(pieces[6]));
  const TJoinResult r = Join(pieces[0]);
  EXPECT_EQ(kUnitePieceMissing, r.kind);
  EXPECT_EQ("2 piece(s) cannot be used, nothing was written:\r\n  Piece 3 is missing: " +
                pieces[2] + "\r\n  Piece 7 is missing: " + pieces[6],
            r.message);
  ASSERT_EQ(1u, r.questions.size());  // stop at piece 3, then collect without asking
  EXPECT_EQ(uaqPieceMissing, r.questions[0].kind);
  // Even the output folder is not created when the check before the join fails.
  EXPECT_FALSE(PathExists(dir / "out"));
}

TEST_F(JoinTest, APieceGivenInAnotherFolderIsWhereLaterPiecesAreLookedFor) {
  MakeSource(100000);
  const std::vector<std::string> pieces = SplitV4(30000);
  ASSERT_EQ(4u, pieces.size());
  // Pieces 2 and 3 move away together, while 1 and 4 stay.
  Sh("mkdir " + ShellQuote(dir / "moved") + " && mv " + ShellQuote(pieces[1]) + " " +
     ShellQuote(pieces[2]) + " " + ShellQuote(dir / "moved/"));
  // The answer gives the new path of piece 2. Piece 3 then has to be found in the same folder with
  // no question, and piece 4 still in the old one, which is why just one question is expected.
  answers = [&](TUniteAskQuery, int64_t, const std::string&) {
    return std::make_pair(kUniteAnswerGoOn, dir / "moved/data.bin.002");
  };
  const TJoinResult r = Join(pieces[0]);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(1u, r.questions.size());
  EXPECT_TRUE(SameBytes(Source(), Dest()));
}

TEST_F(JoinTest, ASkippedPieceLeavesZerosAndTheFileKeepsItsFinalName) {
  MakeSource(90000);
  const std::vector<std::string> pieces = SplitV4(30000);
  // The position is read from the trailer of piece 2, so this has to happen before the file is
  // removed.
  const std::pair<int64_t, int64_t> gapSpan = DataSpan(pieces[1]);
  Sh("rm " + ShellQuote(pieces[1]));
  answers = [](TUniteAskQuery, int64_t, const std::string&) {
    return std::make_pair(kUniteAnswerSkip, std::string());
  };
  const TJoinResult r = Join(pieces[0]);
  // The user chose to skip, yet the result is still reported as different from the original. Since
  // it was a decision and not a surprise, the file gets its final name and not .kvpart.
  EXPECT_EQ(kUniteResultDiffers, r.kind);
  EXPECT_EQ("The united file does not match the original", r.message);
  EXPECT_TRUE(r.outputKept);
  EXPECT_EQ(Dest(), r.outputPath);
  // cmp's own view: the pieces around the gap are intact, the gap holds zeros.
  const auto [gap, gapSize] = gapSpan;
  const std::string end = std::to_string(gap + gapSize);
  EXPECT_EQ("90000", Sh("stat -c %s " + ShellQuote(Dest())));
  // Three comparisons cover the file: -n limits the first to the bytes before the gap, -i skips
  // past its end in both files for the second, and the third holds the gap alone against
  // /dev/zero. The total size is checked as well, so the pieces after the gap cannot have moved
  // up.
  EXPECT_EQ(0, RunCommand("cmp -n " + std::to_string(gap) + " " + ShellQuote(Source()) + " " +
                          ShellQuote(Dest())).exitCode);
  EXPECT_EQ(0, RunCommand("cmp -i " + end + " " + ShellQuote(Source()) + " " + ShellQuote(Dest()))
                   .exitCode);
  EXPECT_EQ(0, RunCommand("cmp -n " + std::to_string(gapSize) + " -i " + std::to_string(gap) +
                          ":0 " + ShellQuote(Dest()) + " /dev/zero").exitCode);
  // A skipped piece is also reported as done, with its own status, so progress still counts to the
  // last piece.
  ASSERT_EQ(pieces.size(), r.done.size());
  EXPECT_EQ(std::make_pair(int64_t{2}, kUnitePieceStatusSkipped), r.done[1]);
  EXPECT_EQ(std::make_pair(int64_t{3}, kUnitePieceStatusOk), r.done[2]);
}

TEST_F(JoinTest, AShortPieceAcceptedInThePreflightIsNotAskedAgain) {
  MakeSource(90000);
  const std::vector<std::string> pieces = SplitV4(30000);
  // Taken before the cut; the trailer would still say the same afterwards, and the message is
  // expected to name both this number and the 10 bytes less.
  const int64_t dataSize = DataSpan(pieces[1]).second;
  Sh("{ head -c 100 " + ShellQuote(pieces[1]) + "; tail -c +111 " + ShellQuote(pieces[1]) +
     "; } > " + ShellQuote(dir / "cut") + " && mv " + ShellQuote(dir / "cut") + " " +
     ShellQuote(pieces[1]));
  answers = [](TUniteAskQuery, int64_t, const std::string&) {
    return std::make_pair(kUniteAnswerGoOn, std::string());
  };
  const TJoinResult r = Join(pieces[0]);
  EXPECT_EQ(kUniteResultDiffers, r.kind);
  // The short piece is found in the check before the join and again when its data is read. The
  // first answer has to hold for both.
  ASSERT_EQ(1u, r.questions.size());
  EXPECT_EQ(uaqPieceShort, r.questions[0].kind);
  EXPECT_TRUE(r.Logged("Piece 2 is shorter than announced: " + std::to_string(dataSize - 10) +
                       " of " + std::to_string(dataSize) + " bytes"));
  EXPECT_EQ(kUnitePieceStatusShort, r.done[1].second);
}

TEST_F(JoinTest, AFlippedByteAcceptedByTheUserGivesTheFileItsFinalName) {
  MakeSource(60000);
  const std::vector<std::string> pieces = SplitV4(30000);
  FlipByte(pieces[0], 5);
  answers = [](TUniteAskQuery, int64_t, const std::string&) {
    return std::make_pair(kUniteAnswerGoOn, std::string());
  };
  const TJoinResult r = Join(pieces[0]);
  // Accepting the damage lets the run go on but does not make it a success: the kind still tells
  // that the file differs.
  EXPECT_EQ(kUniteResultDiffers, r.kind);
  ASSERT_EQ(1u, r.questions.size());
  EXPECT_EQ(uaqPieceCrcMismatch, r.questions[0].kind);
  EXPECT_TRUE(PathExists(Dest()));
  // The exit code must be exactly 1, different content; 2 would mean that cmp could not read a
  // file.
  EXPECT_EQ(1, RunCommand("cmp -s " + ShellQuote(Source()) + " " + ShellQuote(Dest())).exitCode);
}

// ---- Forged trailers ---------------------------------------------------------------------------

// Rewrites fields of a piece's V4 body (struct offsets from the layout) and its body CRC, so that
// the trailer stays valid.
void ForgeBody(const std::string& path, const std::string& assignments) {
  // The piece ends in a 32-byte locator that holds the body's length 20 bytes from the end and the
  // body's CRC 16 bytes from the end. The body starts that length before the locator. The
  // assignments call put with offsets into the body, and the CRC is computed anew after them. The
  // quoted EOF keeps the shell from changing the script.
  Sh(Python() + " - " + ShellQuote(path) + " <<'EOF'\n"
     "import struct, sys, zlib\n"
     "p = sys.argv[1]; b = bytearray(open(p, 'rb').read())\n"
     "blen = struct.unpack('<I', b[-20:-16])[0]\n"
     "start = len(b) - 32 - blen\n"
     "def put(fmt, off, v): struct.pack_into(fmt, b, start + off, v)\n" +
     assignments +
     "\nstruct.pack_into('<I', b, len(b) - 16, zlib.crc32(bytes(b[start:start + blen])))\n"
     "open(p, 'wb').write(b)\nEOF");
}

TEST_F(JoinTest, ForgedOffsetsAreNotOfThisSetAndNothingIsWritten) {
  struct TForgery {
    const char* label;
    // An index into the vector of pieces, so 1 stands for piece 2.
    int piece;  // 0-based
    std::string assignments;
  };
  // In the body, offset 28 holds where the data starts and 36 its size, both signed 64-bit. The
  // rows go from an overlap of a single byte to (1 << 63) - 10, where adding the size passes the
  // largest value, so a check that simply adds the two would come out negative and let the piece
  // through.
  const TForgery forgeries[] = {
      {"piece 2 starts where piece 1 starts", 1, "put('<q', 28, 0)"},
      {"piece 3 overlaps piece 2", 2, "put('<q', 28, struct.unpack_from('<q', b, start + 28)[0] - 1)"},
      {"offset far past 4 GiB", 1, "put('<q', 28, 1 << 62)"},
      {"offset plus size overflows", 1, "put('<q', 28, (1 << 63) - 10)"},
      {"negative size", 1, "put('<q', 36, -5)"},
  };
  for (const TForgery& f : forgeries) {
    SCOPED_TRACE(f.label);
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out"));
    MakeSource(90000);
    const std::vector<std::string> pieces = SplitV4(30000);
    ForgeBody(pieces[static_cast<std::size_t>(f.piece)], f.assignments);
    const TJoinResult r = Join(pieces[0]);
    EXPECT_EQ(kUnitePieceInvalid, r.kind) << r.message;
    // The forged numbers are caught before any piece is begun, so no seek to a far offset can have
    // made a huge file.
    EXPECT_EQ(0, r.piecesBegun);
    EXPECT_FALSE(PathExists(dir / "out/data.bin"));
    EXPECT_FALSE(PathExists(dir / "out/data.bin.kvpart"));
    // Skipped without questions, the forged piece is still never written.
    const TJoinResult skipped = Join(pieces[0], [](TMoteurMorvel& m) { m.skipBadPieces = true; });
    EXPECT_EQ(kUniteResultDiffers, skipped.kind);
    // All pieces but the forged one are begun, so skipping it costs only its own data.
    EXPECT_EQ(static_cast<int>(pieces.size()) - 1, skipped.piecesBegun);
  }
}

// ---- Outputs ----------------------------------------------------------------------------------

// An output name that is the user's own link is written through to its file, which keeps the
// link and gets the temporary beside it; a link planted there by another user in a sticky folder
// everyone may write to is replaced, never followed. Owners other than the user need root.
TEST_F(JoinTest, AnOutputLinkIsWrittenThroughUnlessPlantedInASharedFolder) {
  MakeSource(40000);
  const std::vector<std::string> pieces = SplitV4(30000);
  for (const bool planted : {false, true}) {
    SCOPED_TRACE(planted ? "planted in a shared folder" : "the user's own link");
    // Giving the link to another owner needs root, so without it the second round is left out.
    if (planted && ::geteuid() != 0) continue;
    // The link's target is relative to its own folder: ../victim seen from out is victim in the
    // test folder.
    Sh("rm -rf " + ShellQuote(dir / "out") + " && mkdir -p " + ShellQuote(dir / "out") +
       " && ln -s ../victim " + ShellQuote(Dest()));
    WriteFile(dir / "victim", "untouched");
    WriteFile(dir / "other", "not yours");
    // A stale temporary that is a link: removed, never followed.
    Sh("rm -f " + ShellQuote(dir / "victim.kvpart") + " && ln -s other " +
       ShellQuote(dir / "victim.kvpart"));
    if (planted) {
      // chown -h changes the owner of the link itself and not of its target. Mode 1777 is the
      // sticky bit with write permission for everyone, as shared temporary folders have it. Both
      // together are what marks the link as planted.
      Sh("chown -h 4242 " + ShellQuote(Dest()) + " && chmod 1777 " + ShellQuote(dir / "out"));
    }
    const TJoinResult r = Join(pieces[0], [](TMoteurMorvel& m) { m.overwrite = true; });
    ASSERT_TRUE(r.ok) << r.message;
    // The stale temporary was a link to this file. Opening it for writing instead of removing it
    // would have overwritten the content here.
    EXPECT_EQ("not yours", ReadFile(dir / "other"));
    if (planted) {
      EXPECT_EQ("untouched", ReadFile(dir / "victim"));
      // The planted link is gone and a real file stands in its place, while the file it pointed to
      // is unchanged.
      EXPECT_EQ("regular file", Sh("stat -c %F " + ShellQuote(Dest())));
      EXPECT_TRUE(SameBytes(Source(), Dest()));
    } else {
      EXPECT_EQ("symbolic link", Sh("stat -c %F " + ShellQuote(Dest())));
      EXPECT_TRUE(SameBytes(Source(), dir / "victim"));
      // The temporary belongs beside the real file and not beside the link, so that the final
      // rename stays in one folder and the link survives.
      EXPECT_FALSE(PathExists(dir / "victim.kvpart"));
    }
  }
  // Without overwrite, the file behind the link is an existing output like any other.
  Sh("rm -rf " + ShellQuote(dir / "out") + " && mkdir -p " + ShellQuote(dir / "out") +
     " && ln -s ../victim " + ShellQuote(Dest()));
  WriteFile(dir / "victim", "untouched");
  const TJoinResult refused = Join(pieces[0]);
  // The link does not hide what is behind it: victim exists, so without overwrite the join is
  // refused.
  EXPECT_EQ(kUniteOutputExists, refused.kind);
  EXPECT_EQ("untouched", ReadFile(dir / "victim"));
}

// A device or FIFO named as the output is written in place, as the shell's ">" writes: it stays
// what it was, needs no overwrite (nothing stored is replaced), gets no date or mode, and the
// checks still run. Nodes are made in the test's own folder, never under /dev.
TEST_F(JoinTest, ADeviceOrFifoOutputIsWrittenInPlace) {
  MakeSource(40000);  // below a pipe's buffer: the reader takes it all after the run
  Sh("touch -d '2021-05-06 07:08:09' " + ShellQuote(Source()) + " && chmod 751 " +
     ShellQuote(Source()));
  const std::vector<std::string> pieces = SplitV4(30000);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // Opened without blocking, since no writer is there yet. The descriptor has to stay open during
  // the join, because the engine refuses a FIFO that has no reader.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const TJoinResult r = Join(pieces[0], [&](TMoteurMorvel& m) { m.dest = fifo; });
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(kUniteVerifiedSoFar, r.verified);
  EXPECT_TRUE(r.Logged("United file written to " + fifo));
  // The buffer is larger than the 40000 bytes expected, so any extra bytes in the pipe would show
  // in the count.
  std::string got(50000, '\0');
  const ssize_t n = ::read(reader, got.data(), got.size());
  ::close(reader);
  ASSERT_EQ(40000, n);
  got.resize(40000);
  EXPECT_EQ(ReadFile(Source()), got);
  // The mode is still 600 although the source had 751: mode and date of the original are not put
  // on a node that is not a stored file.
  EXPECT_EQ("fifo 600", Sh("stat -c '%F %a' " + ShellQuote(fifo)));
  EXPECT_FALSE(PathExists(fifo + ".kvpart"));

  // Nobody reads: refused at once, never waited on.
  const TJoinResult unread = Join(pieces[0], [&](TMoteurMorvel& m) { m.dest = fifo; });
  // The reader was closed above, so this second run meets a FIFO without one. Opening it in the
  // ordinary blocking way would wait forever.
  EXPECT_EQ(kUniteOutputUnusable, unread.kind);
  EXPECT_EQ("The output file cannot be created: " + fifo + " (it is a FIFO that no program reads)",
            unread.message);
  EXPECT_EQ(0, unread.piecesBegun);

  if (::geteuid() == 0) {
    const std::string null = dir / "null";
    // On Linux, character device 1,3 is the null device, made here under a name in the test
    // folder. If the engine replaced it by mistake, the system's own would not be harmed.
    Sh("mknod " + ShellQuote(null) + " c 1 3 && chmod 666 " + ShellQuote(null));
    const TJoinResult device = Join(pieces[0], [&](TMoteurMorvel& m) {
      m.dest = null;
      m.overwrite = true;  // never means "replace a device"
    });
    ASSERT_TRUE(device.ok) << device.message;
    // Type, mode and device numbers are all unchanged, so the node was written to and neither
    // replaced nor given the source's mode.
    EXPECT_EQ("character special file 666 1,3",
              Sh("stat -c '%F %a %t,%T' " + ShellQuote(null)));
  }
}

// A stream cannot wait for the verdict before its bytes go out: they are written as they are
// rebuilt, and a mismatch found at the end is the run's failure.
TEST_F(JoinTest, AStreamOutputThatDiffersEndsAsTheFailure) {
  MakeSource(30000);
  Sh("mkdir " + ShellQuote(SetDir()) + " && cd " + ShellQuote(SetDir()) +
     " && split -b 10000 -d -a 3 ../data.bin data.bin.");
  WriteFile(dir / "bad.crc", "crc32=12345678\r\n");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  // The reader is there only so that the FIFO can be opened for writing. Nothing is read from it,
  // which works because 30000 bytes fit in the buffer of a pipe.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const TJoinResult r = Join(SetDir() + "/data.bin.000", [&](TMoteurMorvel& m) {
    m.dest = fifo;
    m.checksumFile = dir / "bad.crc";
  });
  ::close(reader);
  EXPECT_FALSE(r.ok);
  // The same wrong CRC on a normal output would keep the file under its temporary name. A stream
  // has no such name and its bytes are already gone, so the failure is all that can be reported.
  EXPECT_EQ(kUniteResultDiffers, r.kind);
  EXPECT_EQ("The united file does not match the original", r.message);
  EXPECT_EQ("fifo", Sh("stat -c %F " + ShellQuote(fifo)));
}

TEST_F(JoinTest, ASocketFolderOrBlockDeviceOutputIsRefused) {
  MakeSource(40000);
  const std::vector<std::string> pieces = SplitV4(30000);
  const std::string socket = dir / "socket";
  // The socket's name stays in the folder after Python ends, because closing a socket does not
  // remove it.
  Sh(Python() + " -c \"import socket,sys,os; s=socket.socket(socket.AF_UNIX); "
                "s.bind(sys.argv[1])\" " + ShellQuote(socket));
  Sh("mkdir " + ShellQuote(dir / "folder"));
  struct TCase {
    const char* name;
    const char* why;
    const char* node;
  };
  std::vector<TCase> cases = {{"socket", "it is a socket, not a file", "socket"},
                              {"folder", "it is a folder", "directory"}};
  if (::geteuid() == 0) {
    // A block device number no driver serves: nothing could land there even by mistake.
    Sh("mknod " + ShellQuote(dir / "disk") + " b 240 0");
    cases.push_back({"disk", "it is a block device, not a file", "block special file"});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    const TJoinResult r = Join(pieces[0], [&](TMoteurMorvel& m) {
      m.dest = path;
      // overwrite is on, so the refusal has to come from the kind of the node and not from its
      // existence.
      m.overwrite = true;
    });
    EXPECT_EQ(kUniteOutputUnusable, r.kind);
    EXPECT_EQ("The output file cannot be created: " + path + " (" + c.why + ")", r.message);
    EXPECT_EQ(0, r.piecesBegun);
    // The node must still be of the same kind: it was neither replaced nor removed on the way to
    // the error.
    EXPECT_EQ(c.node, Sh("stat -c %F " + ShellQuote(path)));
    EXPECT_FALSE(PathExists(path + ".kvpart"));
  }
}

// Anyone who can add names to the pieces' folder could plant a piece that is a link to a file of
// someone else's: such a piece cannot be read, while a link to a file beside the pieces joins.
TEST_F(JoinTest, APieceLinkedToAFileOutsideTheSetsFolderIsNeverRead) {
  struct TCase {
    const char* what;
    bool raw;           // cut by GNU split, else by our splitter
    const char* moveTo;  // where piece 3 goes, relative to the test folder; a link takes its place
    bool joins;
  };
  // A link is judged by where its target lies: below the set's folder it is followed, elsewhere it
  // is not. Both kinds of set are tried, since a raw piece has no metadata that could give a
  // foreign file away.
  const TCase cases[] = {
      {"raw set, link out of the folder", true, "elsewhere", false},
      {"V4 set, link out of the folder", false, "elsewhere", false},
      {"raw set, link into a subfolder", true, "set/kept", true},
      {"V4 set, link into a subfolder", false, "set/kept", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Sh("rm -rf " + ShellQuote(SetDir()) + " " + ShellQuote(dir / "out") + " " +
       ShellQuote(dir / "elsewhere"));
    MakeSource(70001);
    std::vector<std::string> pieces;
    if (c.raw) {
      // Numbering from 1 makes index 2 the file data.bin.003 here as in the V4 sets. 70001 bytes
      // in pieces of 20000 make four.
      Sh("mkdir " + ShellQuote(SetDir()) + " && cd " + ShellQuote(SetDir()) +
         " && split -b 20000 -d -a 3 --numeric-suffixes=1 ../data.bin data.bin.");
      pieces = Pieces(SetDir(), "data.bin.0");
    } else {
      pieces = SplitV4(20000);
    }
    ASSERT_EQ(4u, pieces.size());
    const std::string moved = dir / (std::string(c.moveTo) + "/data.bin.003");
    // The piece moves and a link with its full path takes its old name, so the content is right in
    // all rows and only the place differs.
    Sh("mkdir -p " + ShellQuote(dir / c.moveTo) + " && mv " + ShellQuote(pieces[2]) + " " +
       ShellQuote(moved) + " && ln -s " + ShellQuote(moved) + " " + ShellQuote(pieces[2]));
    const TJoinResult r = Join(pieces[0]);
    if (c.joins) {
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(SameBytes(Source(), Dest()));
      continue;
    }
    EXPECT_FALSE(r.ok);
    // A piece that may not be read is handled like one that is missing, so the user is asked for
    // another path, while the message still gives the real reason.
    EXPECT_EQ(kUnitePieceMissing, r.kind);
    EXPECT_NE(std::string::npos,
              r.message.find("Piece 3 cannot be read: " + pieces[2] +
                             " (a link to a file outside the folder of the pieces)"))
        << r.message;
    ASSERT_FALSE(r.questions.empty());
    EXPECT_EQ(uaqPieceMissing, r.questions[0].kind);
    EXPECT_FALSE(PathExists(Dest()));
    // The answer is empty both when the folder does not exist and when it is empty, so a temporary
    // left behind is the one thing that would fail this.
    EXPECT_EQ("", Sh("ls -A " + ShellQuote(dir / "out") + " 2>/dev/null || true"));
  }
}

TEST_F(JoinTest, AStaleTemporaryThatCannotBeDeletedIsReported) {
  MakeSource(40000);
  const std::vector<std::string> pieces = SplitV4(30000);
  Sh("mkdir -p " + ShellQuote(dir / "out"));
  WriteFile(Dest() + ".kvpart", "stale");
  const std::string temp = Dest() + ".kvpart";
  // Only the removal of the leftover is refused. The engine has to stop there and say so, since
  // writing into a file it could not clear would mix two runs.
  SetFileFaultHookForTests([temp](TFileOp op, const std::string& path) {
    return op == TFileOp::Unlink && path == temp ? EACCES : 0;
  });
  const TJoinResult r = Join(pieces[0]);
  EXPECT_EQ(kUniteOutputUnusable, r.kind);
  EXPECT_EQ("The output file cannot be created: " + temp +
                " (The temporary file of an earlier run cannot be replaced: " + temp + ")",
            r.message);
}

// Another run rebuilding the same output in the same folder: a temporary it holds is not a
// leftover. This join stops with the reason and leaves the other's file as it is, whether it
// finds it before it starts, sees it created between its clean-up and its own creation, or finds
// it put in place of its own while it writes; a leftover nobody holds is replaced.
TEST_F(JoinTest, AnotherRunsTemporaryOfTheSameOutputIsLeftAlone) {
  // The moment at which the other run's file takes the temporary name; None stands for a leftover
  // with no run behind it.
  enum class TWhen { None, Before, CreatedSince, WhileWritten };
  struct TCase {
    const char* label;
    TWhen when;
    const char* message;  // "" when the join succeeds
  };
  const TCase cases[] = {
      {"leftover nobody holds", TWhen::None, ""},
      {"held before the join", TWhen::Before, "Another run is writing the same output: "},
      {"created after the clean-up", TWhen::CreatedSince, "Another run is writing the same output: "},
      {"put in place while written", TWhen::WhileWritten, "Another run replaced the output: "},
  };
  MakeSource(40000);
  const std::vector<std::string> pieces = SplitV4(30000);
  const std::string temp = Dest() + ".kvpart";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sh("rm -rf " + ShellQuote(dir / "out") + " && mkdir -p " + ShellQuote(dir / "out"));
    // The other run's file, held as a live run holds its temporary.
    WriteFile(dir / "out/other", "the other run's output");
    // The hold is taken through this descriptor, so it is kept open until the join has ended, as a
    // running program would keep it.
    const int otherFd = ::open((dir / "out/other").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(otherFd, 0);
    // A rename keeps the file itself, so the held file appears under the temporary name in one
    // step, replacing what was there. otherFd still refers to it.
    const auto putInPlace = [&] { ::rename((dir / "out/other").c_str(), temp.c_str()); };
    if (c.when == TWhen::None) {
      WriteFile(temp, "left by a killed run");
    } else {
      ASSERT_TRUE(HoldTemporary(otherFd));
    }
    if (c.when == TWhen::Before) putInPlace();
    std::atomic<bool> isPut{false};
    int tempOpens = 0;
    if (c.when == TWhen::CreatedSince) {
      // The clean-up opens the name first; the other run's file is there before the creation.
      SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
        // Open number 1 is the clean-up, which finds nothing; number 2 is the creation, and the
        // file is put there just before it. The creation therefore has to fail on an existing name
        // and not open it.
        if (op == TFileOp::Open && path == temp && ++tempOpens == 2) putInPlace();
        return 0;
      });
    }
    if (c.when == TWhen::WhileWritten) {
      SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
        // exchange returns the old value, so the rename happens at the first write only. From then
        // on the name belongs to the other file, while the join still writes to its own through
        // the open descriptor; renaming by name at the end would publish the wrong file.
        if (op == TFileOp::Write && path == temp && !isPut.exchange(true)) putInPlace();
        return 0;
      });
    }
    const TJoinResult r = Join(pieces[0]);
    SetFileFaultHookForTests(nullptr);
    ::close(otherFd);
    if (c.when == TWhen::None) {
      ASSERT_TRUE(r.ok) << r.message;
      EXPECT_TRUE(SameBytes(Source(), Dest()));
      EXPECT_FALSE(PathExists(temp));
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(kUniteOutputUnusable, r.kind);
    EXPECT_EQ(c.message + Dest(), r.message);
    // The other run's bytes are still there under the temporary name: they were not overwritten,
    // and the clean-up after the failure did not delete them.
    EXPECT_EQ("the other run's output", ReadFile(temp));
    EXPECT_FALSE(PathExists(Dest()));
  }
}

TEST_F(JoinTest, NotEnoughSpaceAsksWithTheMissingBytesAndGoesOnWhenAnswered) {
  MakeSource(40000);
  const std::vector<std::string> pieces = SplitV4(30000);
  int asked = 0;
  answers = [&](TUniteAskQuery kind, int64_t param, const std::string&) {
    EXPECT_EQ(uaqNotEnoughSpace, kind);
    // 40000 bytes are needed and 1000 are free, so 39000 are missing. The question gives the
    // shortfall and not the total.
    EXPECT_EQ(39000, param);
    ++asked;
    return std::make_pair(kUniteAnswerGoOn, std::string());
  };
  const TJoinResult r = Join(pieces[0], [&](TMoteurMorvel& m) {
    // Before the answer 1000 bytes are free; afterwards the callback says -1, no usable figure,
    // and that must not lead to another question.
    m.OnFreeSpace = [&](const std::string&) -> int64_t { return asked == 0 ? 1000 : -1; };
  });
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(1, asked);
}

// ---- Manifests ---------------------------------------------------------------------------------

TEST_F(JoinTest, AManifestCatchesAByteChangedOutsideTheData) {
  MakeSource(70000);
  const std::vector<std::string> pieces = SplitV4(30000);
  // Written while the pieces are intact, so it holds the right hash of piece 2 when the byte is
  // changed later.
  WriteManifest(SetDir());
  const TJoinResult good = Join(pieces[0]);
  ASSERT_TRUE(good.ok) << good.message;
  // The locator's last reserved byte: the trailer still reads, the data CRC still matches.
  const int64_t size = std::stoll(Sh("stat -c %s " + ShellQuote(pieces[1])));
  // Offsets count from 0, so size - 1 is the last byte of the file.
  FlipByte(pieces[1], size - 1);
  const TJoinResult r = Join(pieces[0], [](TMoteurMorvel& m) { m.overwrite = true; });
  // Only the hash of the whole piece file can notice this byte, as the data's own CRC does not
  // cover it. The piece counts as damaged even though its data would join correctly.
  EXPECT_EQ(kUnitePieceDamaged, r.kind);
  EXPECT_EQ("Piece 2 is damaged (SHA-256 differs): " + pieces[1], r.message);
  // The manifest lists the pieces in order, so its second line is that of piece 2.
  const std::string listed = Sh("sed -n 2p " + ShellQuote(SetDir() + "/data.bin.sha256")).substr(0, 64);
  EXPECT_TRUE(r.Logged("Piece 2 is damaged: SHA-256 differs (" + Sha256Sum(pieces[1]) +
                       " computed, " + listed + " in data.bin.sha256)"));
}

TEST_F(JoinTest, ARawSetWithManifestAndCrcFileNamesEachFileInItsOwnMessages) {
  MakeSource(30000);
  Sh("mkdir " + ShellQuote(SetDir()) + " && cd " + ShellQuote(SetDir()) +
     " && split -b 10000 -d -a 3 ../data.bin data.bin.0");
  WriteManifest(SetDir());
  // The manifest lists a wrong hash for the original.
  Sh("sed -i '$ s/^./0/; $ s/^0/1/' " + ShellQuote(SetDir() + "/data.bin.sha256"));
  WriteFile(dir / "sums.crc", "crc32=00000000\r\n");
  const TJoinResult r = Join(SetDir() + "/data.bin.0000",
                             [&](TMoteurMorvel& m) { m.checksumFile = dir / "sums.crc"; });
  EXPECT_EQ(kUniteResultDiffers, r.kind);
  // The set has two sources of checksums, and each message has to name the file its value came
  // from. The flag makes sure that the SHA-256 message did appear and was not merely passed over
  // by the loop.
  bool shaNamesManifest = false;
  for (const auto& [text, level] : r.log) {
    if (text.rfind("SHA-256 differs", 0) == 0) {
      EXPECT_NE(std::string::npos, text.find("in data.bin.sha256")) << text;
      shaNamesManifest = true;
    }
    if (text.rfind("CRC differs", 0) == 0) {
      EXPECT_NE(std::string::npos, text.find("in sums.crc")) << text;
    }
  }
  EXPECT_TRUE(shaNamesManifest);
}

// ---- Older sets (python3 struct from the published byte tables) --------------------------------

const char* const kPyOlder = R"PY(
import struct, sys, zlib
d = sys.argv[1]
def ss(v, cap):
    b = v.encode('cp1252')
    return bytes([len(b)]) + b + bytes(cap - len(b))
def reg(data, start=0xFFFFFFFF):
    return ~zlib.crc32(data, ~start & 0xFFFFFFFF) & 0xFFFFFFFF
def first_tag(name, size, crc, count, mask, n, crc1, dos=0x52A63C00):
    return (ss('KELVRA', 6) + struct.pack('<H', 30001) + ss(name, 255)
            + struct.pack('<IqIIi?', dos, size, 0x21, crc, count, False)
            + ss('T', 100) + ss('A', 75) + ss('D', 255) + struct.pack('<d', 45000.5)
            + ss('S', 255) + ss(mask, 255) + struct.pack('<qII', n, crc1, 0))
def other_tag(number, n, crc):
    return (ss('KELVRA', 6) + struct.pack('<H', 30001) + ss('x', 255) + ss('T', 100)
            + ss('S', 255) + struct.pack('<qqIi?', n, 0, crc, number, False))
def h1_first(name, crc, size, count, mask, n):
    return (ss('VTN', 3) + ss(name, 255) + struct.pack('<IIqI', 0x52A63C00, crc, size, 0x20)
            + ss('T', 100) + ss('A', 75) + ss('S', 255) + ss(mask, 255)
            + struct.pack('<iiq', count, 18, n) + b'\0')
def h1_other(number, n):
    return (ss('x', 255) + ss('VTN', 3) + ss('T', 100) + ss('S', 255) + bytes(4)
            + struct.pack('<i', number) + bytes(4) + struct.pack('<q', n) + b'\0')
def put(n, b): open(d + '/' + n, 'wb').write(b)
data = open(d + '/data.bin', 'rb').read()
parts = [data[i:i + 4000] for i in range(0, len(data), 4000)]
)PY";

TEST_F(JoinTest, OlderSetsRebuildAndTheirCrcsAreChecked) {
  MakeSource(10000);
  // 10000 bytes make parts of 4000, 4000 and 2000. reg gives the CRC register without its final
  // complement, and each call starts from the one before, so r3 is the register after the whole
  // file. In the 2.x set the first tag holds r3 for the file and r1 for its own data, and the
  // others their running value. The 1.x headers stand before the data and only the first has a
  // CRC, that of the whole file.
  const std::string tags =
      "r1 = reg(parts[0]); r2 = reg(parts[1], r1); r3 = reg(parts[2], r2)\n"
      "put('data.1', parts[0] + first_tag('data.bin', len(data), r3, 3, '{ofw}.{num}', 4000, r1))\n"
      "put('data.2', parts[1] + other_tag(2, 4000, r2))\n"
      "put('data.3', parts[2] + other_tag(3, 2000, r3))\n"
      "put('h1.001', h1_first('data.bin', reg(data), len(data), 3, 'h1.{oru}', 4000) + parts[0])\n"
      "put('h1.002', h1_other(2, 4000) + parts[1])\n"
      "put('h1.003', h1_other(-3, 2000) + parts[2])\n";
  // The "-" makes python3 read the script from standard input, helpers first and then the lines
  // above; the test folder is its one argument. ss writes a length byte and a padded field, so
  // first_tag comes to 7+2+256+25+101+76+256+8+256+256+16 = 1259 bytes.
  ASSERT_EQ(0, RunCommand(Python() + " - " + ShellQuote(dir.Path()), std::string(kPyOlder) + tags)
                   .exitCode);
  // Both sets store the same MS-DOS time. In its upper half, 0x52A6, year 41 after 1980, month 5
  // and day 6 are packed; the lower half, 0x3C00, holds 7 hours, 32 minutes and 0 seconds.
  for (const char* first : {"data.2", "h1.001"}) {
    SCOPED_TRACE(first);
    const TJoinResult r = Join(dir / first, [](TMoteurMorvel& m) { m.overwrite = true; });
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(kUniteVerifiedSoFar, r.verified);
    EXPECT_TRUE(SameBytes(Source(), Dest()));
    // MS-DOS time 0x52A63C00 is 2021-05-06 07:32:00 local; the 2.x set's attributes say read-only.
    EXPECT_EQ("2021-05-06 07:32:00.000000000",
              Sh("stat -c %y " + ShellQuote(Dest())).substr(0, 29));
    // The 2.x tag is written with the attributes 0x21 and the 1.x header with 0x20; the lowest bit
    // is the read-only one. The second join therefore also has to replace the read-only file the
    // first one left.
    EXPECT_EQ(first[0] == 'd', NoWriteBits(Dest()));
  }

  // A damaged piece 2: its running CRC is reported loudly, piece 3's quietly.
  FlipByte(dir / "data.2", 10);
  answers = [](TUniteAskQuery, int64_t, const std::string&) {
    return std::make_pair(kUniteAnswerGoOn, std::string());
  };
  // The flipped byte changes the register after piece 2, and piece 3 starts from it, so its
  // running CRC cannot match either although its own bytes are intact. The user is asked once, for
  // piece 2, and piece 3 only gets a log line.
  const TJoinResult damaged = Join(dir / "data.1", [](TMoteurMorvel& m) { m.overwrite = true; });
  EXPECT_EQ(kUniteResultDiffers, damaged.kind);
  EXPECT_TRUE(damaged.Logged("The pieces after this one will also report a CRC mismatch"));
  EXPECT_TRUE(damaged.Logged(
      "Piece 3: running CRC differs (expected after an earlier damaged piece)"));
  ASSERT_EQ(1u, damaged.questions.size());
  EXPECT_EQ(uaqPieceCrcMismatch, damaged.questions[0].kind);

  // A 1.x piece truncated by 10 bytes is short.
  answers = nullptr;
  // The header is at the front of a 1.x piece, so cutting the end takes data alone: 3990 bytes are
  // left of the 4000 announced. With the answers cleared, the question ends the run.
  Sh("truncate -s -10 " + ShellQuote(dir / "h1.002"));
  const TJoinResult shortPiece = Join(dir / "h1.001", [](TMoteurMorvel& m) { m.overwrite = true; });
  EXPECT_EQ(kUnitePieceShort, shortPiece.kind);
  EXPECT_EQ("Piece 2 is incomplete: " + dir / "h1.002", shortPiece.message);
}

}  // namespace
}  // namespace kelvra
