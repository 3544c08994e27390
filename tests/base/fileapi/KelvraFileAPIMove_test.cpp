// The operations that lose data when wrong: MoveOrCopyFile (replace by rename, copy only across
// devices, and every failure of the copy leaving target and source as they were), the rename
// that never replaces, and DeleteFolder's walk that never follows links.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraFileAPIInternal.h"
#include "KelvraFileAPITestHook.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// Every path below root (files, folders, links), relative, sorted.
std::set<std::string> TreeOf(const std::string& root) {
  // find does not follow links, so a link to a folder shows as one entry and a dangling link still
  // shows. %P drops the starting point from each path, and -mindepth 1 leaves out root itself.
  const test::TCommandResult listing = test::RunCommand(
      "cd " + test::ShellQuote(root) + " && find . -mindepth 1 -printf '%P\\n'");
  std::set<std::string> paths;
  std::size_t start = 0;
  // Takes one path per newline: for "a\nb\n" it inserts [0,1) and [2,3), then the search from 4
  // finds nothing and the loop ends. Empty output gives an empty set.
  for (std::size_t end; (end = listing.output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    paths.insert(listing.output.substr(start, end - start));
  }
  return paths;
}

std::string AsString(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- MoveOrCopyFile ------------------------------------------------------------------------

enum class TWho { Source, Target, Temp };

// One planned failure. It strikes when the operation, the role of the path and the running count
// all match, so a Rename of the source and a Rename of the target are counted apart, each from 1.
struct TFault {
  TFileOp op;
  TWho who;
  int nth;  // fail the nth such call (1-based)
  // The errno value the hook hands back in place of the real call; 0 from the hook means the call
  // goes ahead.
  int err;
};

// One row of the move test: the state before, the faults to inject, and the result expected. ok
// and sourceKept can both be true: once the copy stands under the target name, a source that
// cannot be deleted still counts as success.
struct TMoveCase {
  const char* label;
  bool targetExists;
  std::vector<TFault> faults;
  bool ok, copied;
  bool sourceKept;
};

class FileApiMove : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(source.c_str(), 0755));
    ASSERT_EQ(0, mkdir(destination.c_str(), 0755));
  }

  // Must stay ahead of the two paths below, whose initialisers use it; members are initialised in
  // the order of declaration.
  TScopedTempDir dir;
  const std::string source = dir / "from";
  const std::string destination = dir / "to";
  // Three and a half copy buffers, so that the copy writes several times.
  const std::string data = AsString(test::RandomBytes((7u << 20) / 2, 42));
};

// Every row runs in the same two folders. The hook sorts each file layer call by the role of its
// path, counts it and fails the one the row names; afterwards source, target and folder listing
// are compared with the row.
TEST_F(FileApiMove, ReplacesByRenameAndCopiesOnlyAcrossDevicesWithoutEverLosingAFile) {
  const TMoveCase cases[] = {
      {"rename replaces the target", true, {}, true, false, false},
      {"rename to a new name", false, {}, true, false, false},
      {"other device: copy", true, {{TFileOp::Rename, TWho::Source, 1, EXDEV}}, true, true, false},
      {"other device: copy to a new name", false, {{TFileOp::Rename, TWho::Source, 1, EXDEV}},
       true, true, false},
      {"refused rename is not copied", true, {{TFileOp::Rename, TWho::Target, 1, EACCES}}, false,
       false, true},
      {"temporary cannot be created", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Open, TWho::Temp, 1, EACCES}}, false,
       false, true},
      {"source unreadable", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Open, TWho::Source, 1, EIO}}, false,
       false, true},
      {"read fails midway", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Read, TWho::Source, 3, EIO}}, false,
       false, true},
      {"write fails midway", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Write, TWho::Temp, 2, ENOSPC}},
       false, false, true},
      {"flush fails", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Fsync, TWho::Temp, 1, EIO}}, false,
       false, true},
      {"final rename fails", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Rename, TWho::Target, 1, EACCES}},
       false, false, true},
      {"source cannot be deleted after the copy", true,
       {{TFileOp::Rename, TWho::Source, 1, EXDEV}, {TFileOp::Unlink, TWho::Source, 1, EACCES}},
       true, true, true},
  };
  for (const TMoveCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string from = source + "/finished.kvpart";
    const std::string to = destination + "/finished";
    test::WriteFile(from, data);
    ASSERT_EQ(0, chmod(from.c_str(), 0640));
    // The first entry is the access time, the second the modification time. The uneven nanoseconds
    // show up a copy that keeps whole seconds only.
    const timespec stamp[2] = {{1000000000, 5}, {1100000000, 123456789}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, from.c_str(), stamp, 0));
    if (c.targetExists) test::WriteFile(to, "old target");

    // Declared inside the loop so that each row counts from zero. With {Read, Source, 3}, reads 1
    // and 2 of the source succeed and the third gets EIO, when part of the data has already been
    // taken in.
    std::map<std::pair<TFileOp, TWho>, int> calls;
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      TWho who;
      if (path == from) {
        who = TWho::Source;
      } else if (path == to) {
        who = TWho::Target;
      } else if (path.rfind(destination + "/", 0) == 0) {
        // Whatever else lies in the destination folder is taken for the temporary, so its exact
        // name need not be known. A temporary made anywhere else, even beside the source, ends in
        // the failure below.
        who = TWho::Temp;
      } else {
        ADD_FAILURE() << "file layer call on an unexpected path " << path;
        return 0;
      }
      // A missing key starts at 0, so the first call of a kind gets number 1, in line with the
      // 1-based nth.
      const int nth = ++calls[{op, who}];
      for (const TFault& f : c.faults) {
        if (f.op == op && f.who == who && f.nth == nth) return f.err;
      }
      return 0;
    });
    // Starts as the opposite of what is expected, so the check passes only if MoveOrCopyFile sets
    // the flag itself, on failure as well.
    bool copied = !c.copied;
    EXPECT_EQ(c.ok, MoveOrCopyFile(from, to, copied));
    EXPECT_EQ(c.copied, copied);

    EXPECT_EQ(c.sourceKept, test::PathExists(from));
    // Existence alone would not notice a source that was cut short or emptied.
    if (c.sourceKept) {
      EXPECT_EQ(data, test::ReadFile(from));
    }
    if (c.ok) {
      EXPECT_EQ(data, test::ReadFile(to));
      struct stat st;
      ASSERT_EQ(0, stat(to.c_str(), &st));
      EXPECT_EQ(0640u, st.st_mode & 07777);  // a copy keeps what a rename keeps
      // Only the modification time is compared; the access time may change just by reading the
      // file.
      EXPECT_EQ(stamp[1].tv_sec, st.st_mtim.tv_sec);
      EXPECT_EQ(stamp[1].tv_nsec, st.st_mtim.tv_nsec);
    } else if (c.targetExists) {
      EXPECT_EQ("old target", test::ReadFile(to));
    } else {
      EXPECT_FALSE(test::PathExists(to));
    }
    // No temporary left anywhere.
    const std::set<std::string> expected = test::PathExists(to) ? std::set<std::string>{"finished"}
                                                                : std::set<std::string>{};
    // The listing would also show a leftover under any name, which checks on the two known paths
    // cannot do.
    EXPECT_EQ(expected, TreeOf(destination));
    // The next row uses the same two names and may need the target absent. The results are ignored
    // because either file may already be gone.
    unlink(from.c_str());
    unlink(to.c_str());
  }
}

// The same copy path without a hook: the two folders really are on different file systems, so the
// rename is refused by the system itself.
TEST_F(FileApiMove, RealCrossDeviceMoveCopies) {
  struct stat here, shm;
  // The device numbers are compared only after both stat calls have succeeded, as the || stops at
  // the first failure. Equal numbers would mean a plain rename, which would leave copied false.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.Path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char folder[] = "/dev/shm/kelvra-move-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string from = std::string(folder) + "/piece.kvpart";
  test::WriteFile(from, data);
  test::WriteFile(destination + "/piece", "old");
  bool copied = false;
  EXPECT_TRUE(MoveOrCopyFile(from, destination + "/piece", copied));
  EXPECT_TRUE(copied);
  EXPECT_FALSE(test::PathExists(from));
  // cmp reads the expected bytes from its standard input and exits with 0 only if the target holds
  // exactly those.
  EXPECT_EQ(0, test::RunCommand("cmp -s /dev/stdin " + test::ShellQuote(destination + "/piece"),
                                data).exitCode);
  // rmdir takes only an empty folder, which this one is once the piece has moved out.
  rmdir(folder);
}

// ---- ReplaceFileWhole ----------------------------------------------------------------------

class FileApiReplace : public testing::Test {
 protected:
  // The permission bits as four octal digits, such as "0640", including the set-id and sticky
  // bits. lstat reports on the name itself, so for a link the answer is the link's own mode and
  // not its target's.
  std::string Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
  }

  TScopedTempDir dir;
  const std::string file = dir / "settings.json";
  // Two and a half copy buffers.
  const std::string data = AsString(test::RandomBytes((5u << 20) / 2, 7));
};

TEST_F(FileApiReplace, ReplacesWholeKeepingOrSettingTheMode) {
  // 0666 without the bits of 027 is 0640. The mask belongs to the whole process, so it is put back
  // right after the check.
  const mode_t oldMask = ::umask(027);
  EXPECT_TRUE(ReplaceFileWhole(file, "first", nullptr));
  EXPECT_EQ("first", test::ReadFile(file));
  EXPECT_EQ("0640", Mode(file));  // a new file: 0666 less the umask
  ::umask(oldMask);

  // 0604 is not what the usual masks give a new file, so finding it again after the replacement
  // shows that it was carried over from the old one.
  ASSERT_EQ(0, ::chmod(file.c_str(), 0604));
  EXPECT_TRUE(ReplaceFileWhole(file, std::string(3u << 20, 'x'), nullptr));
  EXPECT_EQ(std::string(3u << 20, 'x'), test::ReadFile(file));
  EXPECT_EQ("0604", Mode(file));  // kept
  // Empty content is valid: the file stays and becomes empty.
  EXPECT_TRUE(ReplaceFileWhole(file, "", nullptr));
  EXPECT_EQ("", test::ReadFile(file));

  test::WriteFile(dir / "joiner", data);
  TReplaceFileOptions executable;
  // A mode that is given wins over the existing file's: 0604 becomes 0755.
  executable.mode = 0755;
  EXPECT_TRUE(ReplaceFileWithCopy(file, dir / "joiner", executable, nullptr));
  EXPECT_EQ(data, test::ReadFile(file));
  EXPECT_EQ("0755", Mode(file));
  EXPECT_EQ((std::set<std::string>{"joiner", "settings.json"}), TreeOf(dir.Path()));
}

// Every failure leaves the old file whole and nothing else behind, with the reason in errno and
// the path in the message.
TEST_F(FileApiReplace, AFailureAnywhereKeepsTheOldFileAndRemovesTheTemporary) {
  // onTemp says whether the failing call is one on the temporary or one on a named file; copy
  // picks ReplaceFileWithCopy over ReplaceFileWhole. For a named file the path is the source for
  // Read and the final name for the rest.
  struct Case { const char* label; TFileOp op; bool onTemp; bool copy; int err; };
  const Case cases[] = {
      {"temporary not created", TFileOp::Open, true, false, EACCES},
      {"disk full", TFileOp::Write, true, false, ENOSPC},
      {"flush fails", TFileOp::Fsync, true, false, EIO},
      {"temporary not renamed", TFileOp::Rename, true, false, EPERM},
      {"final name refused", TFileOp::Rename, false, false, EBUSY},
      {"source unreadable", TFileOp::Read, false, true, EIO},
      {"disk full while copying", TFileOp::Write, true, true, ENOSPC},
  };
  test::WriteFile(dir / "source", data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::WriteFile(file, "old");
    std::vector<std::string> temporaries;
    // Lets the fault strike once only, so the clean-up that follows meets no further injected
    // error. It is checked after the call too: a row whose fault was never reached would otherwise
    // prove nothing.
    bool failed = false;
    {
      test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
        const bool isTemp = path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0;
        if (isTemp && op == TFileOp::Open) temporaries.push_back(path);
        const bool chosen = c.onTemp ? isTemp : path == (c.op == TFileOp::Read ? dir / "source" : file);
        if (op != c.op || !chosen || failed) return 0;
        failed = true;
        return c.err;
      });
      std::string err;
      // Cleared so that a value left by an earlier call cannot satisfy the check. After the call
      // errno must still hold the injected error, although removing the temporary comes after the
      // failure.
      errno = 0;
      const bool ok = c.copy ? ReplaceFileWithCopy(file, dir / "source", {}, &err)
                             : ReplaceFileWhole(file, "new", &err);
      EXPECT_FALSE(ok);
      EXPECT_EQ(c.err, errno);
      // The message names the file the caller asked for, even when the failing call was on the
      // temporary.
      EXPECT_EQ("Unable to replace file \"" + file + "\": " + std::strerror(c.err), err);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ("old", test::ReadFile(file));
    EXPECT_EQ((std::set<std::string>{"settings.json", "source"}), TreeOf(dir.Path()));
    // Each row must open exactly one temporary, the row with the unreadable source included. Its
    // path starts with the full target path and a dot, so it lies in the target's folder and the
    // final rename stays within one folder.
    ASSERT_EQ(1u, temporaries.size());
    EXPECT_EQ(file + ".", temporaries[0].substr(0, file.size() + 1));
  }
}

TEST_F(FileApiReplace, LinksAreReplacedUnlessAskedToWriteThroughThem) {
  const std::string elsewhere = dir / "elsewhere";
  test::WriteFile(elsewhere, "not yours");
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), file.c_str()));
  // A planted link: the link goes, its target is untouched.
  EXPECT_TRUE(ReplaceFileWhole(file, "new", nullptr));
  struct stat st;
  // lstat looks at the name itself; stat would follow a surviving link and report a regular file
  // in both cases.
  ASSERT_EQ(0, ::lstat(file.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ("new", test::ReadFile(file));
  EXPECT_EQ("not yours", test::ReadFile(elsewhere));

  // The user's own link: written through, kept as a link, the target's mode kept.
  ASSERT_EQ(0, ::unlink(file.c_str()));
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), file.c_str()));
  // Set apart from common defaults so that the mode check below can tell a kept mode from a new
  // one.
  ASSERT_EQ(0, ::chmod(elsewhere.c_str(), 0600));
  TReplaceFileOptions through;
  through.followLink = true;
  EXPECT_TRUE(ReplaceFileWhole(file, "mine", through, nullptr));
  ASSERT_EQ(0, ::lstat(file.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ("mine", test::ReadFile(elsewhere));
  EXPECT_EQ("0600", Mode(elsewhere));
}

// In a sticky folder everyone may write to, a link is followed only when the user or the
// folder's owner made it; anywhere else the user's links are written through. Owners other than
// the user can only be set up by root.
TEST_F(FileApiReplace, FollowsOnlyLinksTrustedInSharedFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  const uid_t me = ::geteuid();
  const uid_t other = 4242;
  const uid_t folderOwner = 4343;
  // One arrangement of folder mode, folder owner and link owner. A link is refused only if the
  // folder is both sticky and world-writable and the link belongs to neither the user nor the
  // folder's owner; the last two rows each take away one half of the folder condition.
  struct TCase {
    const char* what;
    mode_t folderMode;
    uid_t folderUid;
    uid_t linkUid;
    bool viaOwnLink;  // the saved name is the user's own link to the link in the shared folder
    bool followed;
  };
  const TCase cases[] = {
      {"another user's link in a shared folder", 01777, me, other, false, false},
      {"the same reached through the user's own link", 01777, me, other, true, false},
      {"the folder owner's link", 01777, folderOwner, folderOwner, false, true},
      {"the user's link in another's shared folder", 01777, folderOwner, me, false, true},
      {"another user's link, folder not sticky", 0777, me, other, false, true},
      {"another user's link, sticky folder not world-writable", 01775, me, other, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TScopedTempDir root;
    const std::string shared = root / "shared";
    const std::string victim = root / "victim";
    ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
    test::WriteFile(victim, "not yours");
    const std::string link = root / "shared/settings.json";
    ASSERT_EQ(0, ::symlink(victim.c_str(), link.c_str()));
    // lchown changes the link and not the victim behind it; a group of -1 leaves the group alone.
    ASSERT_EQ(0, ::lchown(link.c_str(), c.linkUid, static_cast<gid_t>(-1)));
    ASSERT_EQ(0, ::chown(shared.c_str(), c.folderUid, static_cast<gid_t>(-1)));
    ASSERT_EQ(0, ::chmod(shared.c_str(), c.folderMode));
    // With viaOwnLink the chain is mine.json to shared/settings.json to victim. The first link is
    // the user's own and the second is not, so judging only the first would let the write reach
    // the victim.
    std::string saved = link;
    if (c.viaOwnLink) {
      saved = root / "mine.json";
      ASSERT_EQ(0, ::symlink(link.c_str(), saved.c_str()));
    }
    TReplaceFileOptions through;
    through.followLink = true;
    std::string err;
    // Success is expected in every row: a link that may not be followed is no error, the saved
    // name is simply replaced by a regular file.
    EXPECT_TRUE(ReplaceFileWhole(saved, "new", through, &err)) << err;
    struct stat st;
    ASSERT_EQ(0, ::lstat(saved.c_str(), &st));
    if (c.followed) {
      EXPECT_EQ("new", test::ReadFile(victim));
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ("not yours", test::ReadFile(victim));
      EXPECT_TRUE(S_ISREG(st.st_mode));  // the name saved to holds the text now
      EXPECT_EQ("new", test::ReadFile(saved));
    }
  }
}

TEST_F(FileApiReplace, LongNamesAndFifoSources) {
  // A name of 255 bytes with a two-byte character across the temporary's cut.
  std::string name(233, 'a');
  // Eleven two-byte characters after 233 single bytes make 255, the longest name Linux file
  // systems commonly take. The first of them fills bytes 234 and 235.
  for (int i = 0; i < 11; ++i) name += "\xC3\xA9";
  ASSERT_EQ(255u, name.size());
  std::string temporary;
  {
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      // This hook injects nothing; it only notes the temporary's name as it is opened, since the
      // file is gone by the time the call returns.
      if (op == TFileOp::Open && path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0) {
        temporary = path.substr(path.rfind('/') + 1);
      }
      return 0;
    });
    EXPECT_TRUE(ReplaceFileWhole(dir / name, "long", nullptr));
  }
  EXPECT_EQ("long", test::ReadFile(dir / name));
  // 234 bytes would fit beside the suffix, but the 234th is inside a character.
  EXPECT_EQ(254u, temporary.size());
  // The suffix takes 21 bytes with its dot, so 234 + 21 = 255 would just fit. Cutting before the
  // split character gives 233 + 21 = 254, and the dot follows the last whole character.
  EXPECT_EQ(name.substr(0, 233) + ".", temporary.substr(0, 234));

  // A FIFO as the source of a copy is refused at once, never waited on.
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));
  test::WriteFile(file, "old");
  std::string err;
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a lost
  // check would show as a hanging test.
  EXPECT_FALSE(ReplaceFileWithCopy(file, dir / "fifo", {}, &err));
  EXPECT_EQ("old", test::ReadFile(file));
  EXPECT_EQ((std::set<std::string>{"fifo", "settings.json", name}), TreeOf(dir.Path()));
}

// Written as the shell's ">" writes: the same file (inode, mode, other names) takes the new
// content, and only once the writer's check agrees; nothing else appears beside it. A mode given
// is a new file's only.
TEST_F(FileApiReplace, InPlaceKeepsTheFileItselfAndAsksFirst) {
  TReplaceFileOptions inPlace;
  inPlace.inPlace = true;
  inPlace.mode = 0640;
  std::string seen;
  bool agree = true;
  // Gets the open file before anything is changed. pread leaves the file offset where it is, and
  // the 16 bytes seen below are still the old content, which proves the check comes before the
  // truncation.
  inPlace.mayOverwrite = [&](int fd, std::string* why) {
    char head[16] = {};
    seen.assign(head, static_cast<std::size_t>(::pread(fd, head, sizeof head, 0)));
    if (!agree) *why = "not mine";
    return agree;
  };
  // Far longer than "new", so a write that did not shorten the file would leave a tail of old
  // bytes.
  test::WriteFile(file, std::string(5000, 'o'));
  ASSERT_EQ(0, ::chmod(file.c_str(), 0604));
  // A second name for the same inode. A replacement by rename would leave the old content under
  // it, while writing in place changes both names.
  ASSERT_EQ(0, ::link(file.c_str(), (dir / "other-name").c_str()));
  struct stat before;
  ASSERT_EQ(0, ::stat(file.c_str(), &before));

  EXPECT_TRUE(ReplaceFileWhole(file, "new", inPlace, nullptr));
  EXPECT_EQ(std::string(16, 'o'), seen);
  EXPECT_EQ("new", test::ReadFile(file));
  EXPECT_EQ("new", test::ReadFile(dir / "other-name"));
  struct stat after;
  ASSERT_EQ(0, ::stat(file.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ("0604", Mode(file));

  // The callback holds agree by reference, so this changes its answer for the next call. A refusal
  // gives EEXIST, passes on the callback's reason and leaves the content alone.
  agree = false;
  std::string reason;
  errno = 0;
  EXPECT_FALSE(ReplaceFileWhole(file, "newer", inPlace, nullptr, &reason));
  EXPECT_EQ(EEXIST, errno);
  EXPECT_EQ("not mine", reason);
  EXPECT_EQ("new", test::ReadFile(file));

  // A missing file is created, and removed again when its write fails.
  const std::string fresh = dir / "fresh.log";
  EXPECT_TRUE(ReplaceFileWhole(fresh, "created", inPlace, nullptr));
  EXPECT_EQ("created", test::ReadFile(fresh));
  EXPECT_EQ("0640", Mode(fresh));
  ASSERT_EQ(0, ::unlink(fresh.c_str()));
  {
    // The fault is set on the final name, because writing in place uses no temporary. The listing
    // below then shows that the newly created file was taken away again.
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      return op == TFileOp::Write && path == fresh ? ENOSPC : 0;
    });
    errno = 0;
    EXPECT_FALSE(ReplaceFileWhole(fresh, "created", inPlace, nullptr));
    EXPECT_EQ(ENOSPC, errno);
  }
  EXPECT_EQ((std::set<std::string>{"other-name", "settings.json"}), TreeOf(dir.Path()));
}

// ---- Rename that never replaces ------------------------------------------------------------

TEST(FileApiRenameNoReplace, NeverReplacesAnExistingName) {
  // The dangling link matters because a test for existence that follows links would call the name
  // free.
  enum TTarget { kNone, kFile, kDanglingLink, kEmptyFolder };
  struct TCase {
    const char* label;
    bool moveFolder;  // a folder cannot be hard-linked: the fallback's last resort is used
    TTarget target;
    bool ok;
  };
  const TCase cases[] = {
      {"file to a free name", false, kNone, true},
      {"file onto a file", false, kFile, false},
      {"file onto a dangling link", false, kDanglingLink, false},
      {"folder to a free name", true, kNone, true},
      {"folder onto an empty folder", true, kEmptyFolder, false},
  };
  // Both routes run through the same rows. The fallback is called directly, so it is covered
  // whichever way LongRenameFile takes on this system; it returns 0 for success, hence the
  // wrapper.
  const std::pair<const char*, std::function<bool(const std::string&, const std::string&)>>
      renamers[] = {
          {"LongRenameFile", LongRenameFile},
          {"link fallback",
           [](const std::string& a, const std::string& b) {
             return fileapi_detail::RenameNoReplaceByLink(a, b) == 0;
           }},
      };
  for (const auto& [renamer, rename] : renamers) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(renamer) + ": " + c.label);
      TScopedTempDir dir;
      const std::string from = dir / "old", to = dir / "new";
      // For a folder the content sits in a file inside it; for a file the marker is empty and from
      // + marker is the file itself.
      const std::string marker = c.moveFolder ? "/inside" : "";
      if (c.moveFolder) {
        ASSERT_EQ(0, mkdir(from.c_str(), 0755));
      }
      test::WriteFile(from + marker, "moving");
      if (c.target == kFile) test::WriteFile(to, "staying");
      if (c.target == kEmptyFolder) {
        ASSERT_EQ(0, mkdir(to.c_str(), 0755));
      }
      if (c.target == kDanglingLink) {
        ASSERT_EQ(0, symlink("nowhere", to.c_str()));
      }
      const std::set<std::string> before = TreeOf(dir.Path());
      EXPECT_EQ(c.ok, rename(from, to));
      if (c.ok) {
        EXPECT_FALSE(test::PathExists(from));
        EXPECT_EQ("moving", test::ReadFile(to + marker));
      } else {
        // A refused move must undo any step already taken: a second name made on the way would
        // show here.
        EXPECT_EQ(before, TreeOf(dir.Path()));
        EXPECT_EQ("moving", test::ReadFile(from + marker));
      }
      // The listing compares names only, so an overwritten target would pass it; the content
      // settles that.
      if (c.target == kFile) {
        EXPECT_EQ("staying", test::ReadFile(to));
      }
    }
  }
  TScopedTempDir dir;
  test::WriteFile(dir / "a", "a");
  // An ordinary refusal such as EACCES must end as a failure with the source in place, not be got
  // round by another way of renaming.
  test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
    return op == TFileOp::Rename && path == dir / "b" ? EACCES : 0;
  });
  EXPECT_FALSE(LongRenameFile(dir / "a", dir / "b"));
  EXPECT_TRUE(test::PathExists(dir / "a"));
}

// ---- DeleteFolder --------------------------------------------------------------------------

class FileApiDeleteFolder : public testing::Test {
 protected:
  // root/ holds files, nested folders, links pointing outside it, a dangling link and a FIFO;
  // outside/ must survive every deletion of root.
  void SetUp() override {
    ASSERT_TRUE(LongForceDirectories(root + "/sub/deeper"));
    ASSERT_TRUE(LongForceDirectories(root + "/empty"));
    ASSERT_TRUE(LongForceDirectories(outside + "/inner"));
    test::WriteFile(outside + "/keep.txt", "keep");
    test::WriteFile(outside + "/inner/keep2.txt", "keep2");
    for (int i = 0; i < 20; ++i) test::WriteFile(root + "/file" + std::to_string(i), "x");
    test::WriteFile(root + "/sub/b.txt", "b");
    test::WriteFile(root + "/sub/deeper/c.txt", "c");
    ASSERT_EQ(0, symlink(outside.c_str(), (root + "/link-to-outside").c_str()));
    ASSERT_EQ(0, symlink((outside + "/keep.txt").c_str(), (root + "/sub/link-to-file").c_str()));
    ASSERT_EQ(0, symlink("missing", (root + "/dangling").c_str()));
    ASSERT_EQ(0, mkfifo((root + "/sub/fifo").c_str(), 0644));
    // Taken last, when outside is complete, as the state every test compares with.
    outsideBefore = TreeOf(outside);
  }

  void ExpectOutsideUntouched() {
    EXPECT_EQ(outsideBefore, TreeOf(outside));
    EXPECT_EQ("keep", test::ReadFile(outside + "/keep.txt"));
  }

  TScopedTempDir dir;
  const std::string root = dir / "root";
  const std::string outside = dir / "outside";
  std::set<std::string> outsideBefore;
};

TEST_F(FileApiDeleteFolder, WalkRemovesLinksWithoutFollowingThem) {
  // The trailing slash must make no difference to which folder is deleted. The second argument is
  // false for deletion and true for the trash.
  EXPECT_TRUE(DeleteFolder(root + "/", false));
  EXPECT_FALSE(test::PathExists(root));
  ExpectOutsideUntouched();
}

TEST_F(FileApiDeleteFolder, AFailureIsRememberedWhileTheRestGoes) {
  struct TCase {
    const char* label;
    TFileOp op;
    const char* failing;                // relative to root
    // The parents of what could not be removed stay with it, since a folder that is not empty
    // cannot go. Everything else in root must be gone.
    std::set<std::string> survivors;    // what remains of root
  };
  const TCase cases[] = {
      {"one file cannot be removed", TFileOp::Unlink, "sub/deeper/c.txt",
       {"sub", "sub/deeper", "sub/deeper/c.txt"}},
      {"one folder cannot be opened", TFileOp::Open, "sub/deeper",
       {"sub", "sub/deeper", "sub/deeper/c.txt"}},
      {"an empty folder cannot be removed", TFileOp::Unlink, "empty", {"empty"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Both trees are cleared first because SetUp makes links and a FIFO, which fails if the names
    // exist. The shell does the clearing, so the setting up does not rest on the function under
    // test.
    test::RunCommand("rm -rf " + test::ShellQuote(root) + " " + test::ShellQuote(outside));
    SetUp();
    const std::string failing = root + "/" + c.failing;
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      // Removing a folder is reported as Unlink too, which is how the row for "empty" takes
      // effect.
      return op == c.op && path == failing ? EACCES : 0;
    });
    EXPECT_FALSE(DeleteFolder(root, false));
    EXPECT_EQ(c.survivors, TreeOf(root));
    ExpectOutsideUntouched();
  }
}

TEST_F(FileApiDeleteFolder, RefusesALinkOrAMissingFolder) {
  const std::string link = dir / "link-to-root";
  ASSERT_EQ(0, symlink(root.c_str(), link.c_str()));
  const std::set<std::string> before = TreeOf(root);
  // Here the folder to delete is itself given as a link. It is refused outright, and the real root
  // keeps all its entries.
  EXPECT_FALSE(DeleteFolder(link, false));
  EXPECT_EQ(before, TreeOf(root));
  EXPECT_FALSE(DeleteFolder(dir / "missing", false));
  EXPECT_FALSE(DeleteFolder("", false));
}

// Tells what went wrong in the child that trashes (0: nothing).
int TrashInChild(const std::string& home, const std::string& root) {
  // GIO puts what lies on the home file system into $XDG_DATA_HOME/Trash: point both into the
  // test folder. GLib reads them once per process, hence a child of its own.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  {
    // The hook covers only the first attempt. A refused move to the trash must return false and
    // not turn into a permanent deletion, so the deepest file has to be there still. The second
    // attempt runs without the hook.
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      return op == TFileOp::Unlink && path == root ? EACCES : 0;
    });
    if (DeleteFolder(root, true)) return 1;  // the hook refused it
    if (!test::PathExists(root + "/sub/deeper/c.txt")) return 2;
  }
  const std::set<std::string> before = TreeOf(root);
  if (!DeleteFolder(root, true)) return 3;
  if (test::PathExists(root)) return 4;
  // The folder must arrive in the trash whole, with its links and FIFO, under its own name.
  if (before != TreeOf(home + "/.local/share/Trash/files/root")) return 5;
  return 0;
}

TEST_F(FileApiDeleteFolder, TrashGoesThroughGioLoadedAtRunTime) {
  // Only finds out whether the library can be loaded; the handle is closed at once and the child
  // does its own loading.
  void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gio) GTEST_SKIP() << "GIO not installed";
  dlclose(gio);
  const std::string home = dir / "home";
  ASSERT_TRUE(LongForceDirectories(home + "/.local/share"));
  // The child's exit code is the number of the step that failed, so a failure report tells which
  // one. The changed environment ends with the child, and _exit leaves without running exit
  // handlers.
  EXPECT_EXIT(_exit(TrashInChild(home, root)), testing::ExitedWithCode(0), "");
  ExpectOutsideUntouched();
}

}  // namespace
}  // namespace kelvra
