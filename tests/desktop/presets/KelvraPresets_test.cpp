/*
 * Checks the presets file from its built-in text through listing, saving and resetting to the read
 * made for the MCP server. Each fixture test works in a temporary program folder, and a hook makes
 * chosen file operations fail with a chosen errno, so that content, status, message and leftover
 * files can be compared after each fault. The later fixture adds a second place, the user's own
 * file, which is used when the program folder refuses new files. The program folder override and
 * the hook are global, so tests must clear them before the next one runs.
 */
#include "KelvraPresets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// One std::string copy of the built-in text, which the tests cut, search and compare byte for
// byte.
const std::string kDefault(kDefaultPresetsText);

// A document as the page writes it: LF line ends, a custom entry with text beyond ASCII.
const std::string kPageDocument =
    "{\n  \"format\": \"kelvra-presets\",\n  \"version\": 1,\n  \"presets\": [\n"
    "    {\"id\": \"custom-1\", \"name\": \"Cl\xC3\xA9 USB \xE2\x80\x94 7 GB\", "
    "\"description\": \"Added\", \"bytes\": 7000000000, \"category\": \"custom\"}\n  ]\n}\n";

// Each test gets its own stand-in program folder, so PresetsFilePath() points into it.
class PresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The override has to be in place before PresetsFilePath() is asked, because path is fixed
    // here for the whole test.
    program = dir / "program";
    std::filesystem::create_directories(program);
    SetProgramFolderForTests(program);
    path = PresetsFilePath();
  }
  void TearDown() override {
    // Both settings outlive the fixture. A hook left installed could fail file operations in a
    // later test that expects them to work.
    SetFileFaultHookForTests({});
    SetProgramFolderForTests("");
  }

  // The names in the program folder, sorted: shows files created and temporaries left behind.
  std::vector<std::string> Entries() const {
    // A directory is listed in no particular order, so the names are sorted to make comparison
    // with a fixed list possible.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(program)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Fails the given operation on names ending in suffix with errno err.
  static void FailOn(TFileOp failing, const std::string& suffix, int err) {
    // Captures by value, since the hook is called long after this function has returned. Returning
    // 0 lets the operation go on. The suffix separates the file from its temporary:
    // "/presets.json" matches the target but not "presets.json.tmp".
    SetFileFaultHookForTests([=](TFileOp op, const std::string& name) {
      // The length is compared first because the subtraction is unsigned: a name shorter than the
      // suffix would wrap to a huge position and compare() would throw.
      const bool matches = name.size() >= suffix.size() &&
                           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      return op == failing && matches ? err : 0;
    });
  }

  // Runs a python3 script with the presets file as argv[1]; its standard output.
  std::string Python(const std::string& script) const {
    // The script holds quotes and line breaks, so both it and the path are quoted to reach python3
    // as one argument each.
    const test::TCommandResult result =
        RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path));
    EXPECT_EQ(0, result.exitCode) << script;
    return result.output;
  }

  TScopedTempDir dir;
  std::string program;
  std::string path;
};

// ---- The built-in document, read by an outside parser ---------------------------------------

struct TBuiltIn {
  // All values are text because they are compared with what Python prints, not with numbers. An
  // entry fills either bytes or the pair mode and records, and ExpectedLine() chooses the form by
  // whether bytes is empty.
  const char* id;
  const char* name;
  const char* description;
  const char* category;
  const char* bytes;    // "" for a text preset
  const char* mode;     // "" for a size preset
  const char* records;  // ""
  const char* repeatHeader;  // "" when absent
};

// The expected list is written out by hand instead of being taken from the product's text, so an
// accidental edit there shows up. Order counts, and so does the number: 21 entries, a figure
// repeated in later tests. Sizes use both conventions: 10 MB for mail is 10*1024*1024 = 10485760,
// while 4.7 GB for a DVD is 4700000000. The FAT32 maximum is 2^32 - 1.
constexpr TBuiltIn kBuiltIns[] = {
    {"text-lines", "Text file (every 10 000 lines)", "Plain text pieces of 10 000 lines (logs, exports)", "text", "", "lines", "10000", ""},
    {"csv-header", "CSV (header repeated)", "Records of 10 000 rows, the first line repeated in every piece", "text", "", "csv", "10000", "True"},
    {"email-10mb", "Email (10 MB servers)", "Attachment limit of many company and ISP mail servers (2026) - check yours", "cloud", "10485760", "", "", ""},
    {"discord-10mb", "Discord (free, 10 MB)", "Discord upload limit without Nitro, as published in 2026 - check your plan", "cloud", "10485760", "", "", ""},
    {"email-gmail", "Email (Gmail / Outlook)", "Maximum attachment size for most webmail providers", "cloud", "26214400", "", "", ""},
    {"cloud-100mb", "GitHub / Discord / cloud chunk", "Uploads capped at 100 MB (GitHub files, forums, many web services)", "cloud", "104857600", "", "", ""},
    {"discord-nitro-500mb", "Discord Nitro (500 MB)", "Discord upload limit with Nitro, as published in 2026 - check your plan", "cloud", "524288000", "", "", ""},
    {"slack-1gb", "Slack (1 GB)", "Slack file upload limit, as published in 2026 - check your workspace", "cloud", "1073741824", "", "", ""},
    {"telegram-2gb", "Telegram (2 GB)", "Telegram file limit without Premium, as published in 2026 - check your service", "cloud", "2147483648", "", "", ""},
    {"whatsapp-2gb", "WhatsApp (2 GB)", "WhatsApp document limit, as published in 2026 - check your service", "cloud", "2147483648", "", "", ""},
    {"github-release-2gb", "GitHub release asset (2 GB)", "GitHub limit per release asset, as published in 2026 - check your service", "cloud", "2147483648", "", "", ""},
    {"cloud-100gb", "Cloud bulk upload (100 GB)", "OneDrive / Google Drive single-file limit", "cloud", "107374182400", "", "", ""},
    {"fat32-safe", "FAT32 safe (2 GB)", "Broad compatibility limit for older FAT32 tools", "filesystem", "2147483648", "", "", ""},
    {"fat32-max", "FAT32 maximum (4 GB - 1)", "Absolute FAT32 per-file limit (4 294 967 295 bytes)", "filesystem", "4294967295", "", "", ""},
    {"cdrom-700", "CD-ROM (700 MB)", "80-minute CD-R", "optical", "734003200", "", "", ""},
    {"dvd-sl", "DVD+/-R (4.7 GB)", "Single-layer DVD", "optical", "4700000000", "", "", ""},
    {"dvd-dl", "DVD+/-R DL (8.5 GB)", "Dual-layer DVD", "optical", "8547991552", "", "", ""},
    {"bd-sl", "Blu-ray SL (25 GB)", "Single-layer BD-R", "optical", "25000000000", "", "", ""},
    {"bd-dl", "Blu-ray DL (50 GB)", "Dual-layer BD-R", "optical", "50000000000", "", "", ""},
    {"bdxl-100gb", "Blu-ray BDXL (100 GB)", "Triple-layer BD-R XL", "optical", "100000000000", "", "", ""},
    {"floppy-144", "Floppy 1.44 MB", "Legacy rescue / UEFI boot image", "legacy", "1457664", "", "", ""},
};

// One line per preset from python's json: every member as key=value in file order, with the
// Python type of each value, so order, types and values are all compared.
constexpr const char* kDumpScript = R"PY(
import json, sys
raw = open(sys.argv[1], 'rb').read()
doc = json.loads(raw.decode('utf-8'), object_pairs_hook=lambda pairs: pairs)
top = dict(doc)
print('top', ','.join(k for k, _ in doc), top['format'], type(top['version']).__name__, top['version'])
for preset in top['presets']:
    print('|'.join('%s=%s:%s' % (k, type(v).__name__, v) for k, v in preset))
)PY";

// Builds the line the dump script prints for one entry, with members in file order and category
// last. For csv-header the middle reads
// "|mode=str:csv|recordsPerPiece=int:10000|repeatHeader=bool:True", where True is Python's
// spelling. An absent repeatHeader must be missing from the line, not printed as false.
std::string ExpectedLine(const TBuiltIn& p) {
  std::string line = std::string("id=str:") + p.id + "|name=str:" + p.name +
                     "|description=str:" + p.description;
  if (*p.bytes != '\0') {
    line += std::string("|bytes=int:") + p.bytes;
  } else {
    line += std::string("|mode=str:") + p.mode + "|recordsPerPiece=int:" + p.records;
    if (*p.repeatHeader != '\0') line += std::string("|repeatHeader=bool:") + p.repeatHeader;
  }
  return line + "|category=str:" + p.category;
}

TEST_F(PresetsTest, BuiltInDocumentReadByPythonHasEveryPresetInOrder) {
  WriteFile(path, kDefault);
  std::string expected = "top format,version,presets kelvra-presets int 1\n";
  for (const TBuiltIn& p : kBuiltIns) expected += ExpectedLine(p) + "\n";
  EXPECT_EQ(expected, Python(kDumpScript));
}

TEST_F(PresetsTest, BuiltInDocumentHasCrLfLinesAndOnePresetPerLine) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each round takes one line from start up to the next LF. The first check guarantees that end -
  // 1 still lies in this line, so the CR test cannot look at the line before or ahead of the text.
  // The stored line leaves out both CR and LF.
  for (std::size_t end; (end = kDefault.find('\n', start)) != std::string::npos; start = end + 1) {
    ASSERT_GT(end, start) << "empty line at " << start;
    ASSERT_EQ('\r', kDefault[end - 1]) << "bare LF at " << end;
    lines.push_back(kDefault.substr(start, end - 1 - start));
  }
  // After the loop start is one past the last LF, so it equals the size only when the document
  // ends with a line end.
  EXPECT_EQ(kDefault.size(), start) << "text after the last line end";
  // Four opening lines, one line for each of the 21 presets and two closing lines make 27. The
  // offset of 4 below skips the opening ones.
  ASSERT_EQ(4 + std::size(kBuiltIns) + 2, lines.size());
  for (std::size_t i = 0; i < std::size(kBuiltIns); ++i) {
    EXPECT_EQ(0u, lines[4 + i].find(std::string("    {\"id\": \"") + kBuiltIns[i].id + "\""))
        << lines[4 + i];
  }
  EXPECT_EQ(std::string::npos, kDefault.find('\t'));
}

// ---- Reading and listing ---------------------------------------------------------------------

TEST_F(PresetsTest, ListWritesTheBuiltInDocumentWhenTheFileIsMissing) {
  const TPresetsReply reply = ListPresets(path);
  EXPECT_EQ(TPresetsStatus::kOk, reply.status);
  EXPECT_EQ(program + "/presets.json", reply.path);
  EXPECT_EQ(kDefault, reply.content);
  // The content is the built-in text, yet the flag is false, because that text has just been
  // written and is now what the file holds. The flag is true only when the reply does not come
  // from the file.
  EXPECT_FALSE(reply.isBuiltIn);
  EXPECT_EQ(kDefault, ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
}

// A file whose text does not parse is shown as the built-in document and left exactly as it is.
struct TDamagedCase {
  const char* label;
  std::string text;
};

// The two texts with NUL bytes need explicit lengths, 11 and 6. Without them the string would end
// at the first NUL, and the former would shrink to {"a": 1}, which is valid. 1e400 is well-formed
// but exceeds a double's range of about 1.8e308, and the nested brackets are balanced, so only
// their depth can be the reason to refuse them.
std::vector<TDamagedCase> DamagedCases() {
  return {
      {"empty", ""},
      {"truncated", kDefault.substr(0, kDefault.size() / 2)},
      {"trailing comma", "{\"format\": \"kelvra-presets\", \"presets\": [],}"},
      {"number beyond a double", "{\"presets\": [{\"bytes\": 1e400}]}"},
      {"invalid UTF-8 in a name", "{\"presets\": [{\"name\": \"caf\xE9\"}]}"},
      {"deep nesting", std::string(200000, '[') + std::string(200000, ']')},
      {"NUL byte, then more", std::string("{\"a\": 1}\0{[", 11)},
      {"UTF-16 text", std::string("\xFF\xFE{\0}\0", 6)},
  };
}

TEST_F(PresetsTest, ListServesTheBuiltInDocumentForADamagedFileAndKeepsTheFile) {
  for (const TDamagedCase& c : DamagedCases()) {
    SCOPED_TRACE(c.label);
    WriteFile(path, c.text);
    const TPresetsReply reply = ListPresets(path);
    EXPECT_EQ(TPresetsStatus::kOk, reply.status);
    EXPECT_EQ(kDefault, reply.content);
    EXPECT_TRUE(reply.isBuiltIn);
    EXPECT_FALSE(reply.notice.empty());
    EXPECT_EQ(c.text, ReadFile(path));
    // Listing makes neither a temporary nor a .damaged copy; that copy belongs to save and reset,
    // when the file is about to be replaced.
    EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
  }
}

TEST_F(PresetsTest, ListReturnsTheFileBytesUnchanged) {
  // Only the JSON syntax decides here. "[]" and "42" hold no presets at all, yet they parse and
  // are returned as they stand, and a leading byte order mark neither counts as damage nor is
  // stripped.
  const std::string cases[] = {kPageDocument, "\xEF\xBB\xBF" + kPageDocument, "[]", "42"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    WriteFile(path, text);
    const TPresetsReply reply = ListPresets(path);
    EXPECT_EQ(TPresetsStatus::kOk, reply.status);
    EXPECT_EQ(text, reply.content);
    EXPECT_FALSE(reply.isBuiltIn);
  }
}

TEST_F(PresetsTest, ReadReportsMissingFilesAndKeepsAByteOrderMark) {
  // The old value shows that a failed read empties the output, so a caller cannot go on with text
  // from an earlier file.
  std::string text = "stale";
  EXPECT_FALSE(ReadPresetsFile(path, &text));
  EXPECT_EQ("", text);
  // A link to nowhere counts as a missing file, not as an error.
  ASSERT_EQ(0, ::symlink((program + "/nowhere.json").c_str(), path.c_str()));
  EXPECT_FALSE(ReadPresetsFile(path, &text));
  // This removes the link itself, so the file written next is a plain one at path and not one
  // created at the link's target.
  std::filesystem::remove(path);
  const std::string withMark = "\xEF\xBB\xBF{}";
  WriteFile(path, withMark);
  EXPECT_TRUE(ReadPresetsFile(path, &text));
  EXPECT_EQ(withMark, text);
}

TEST_F(PresetsTest, AnUnreadableFileIsAnInternalErrorNeverABlockedRead) {
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));  // a FIFO without a writer would block a plain open
  std::string text;
  // The two outcomes stay apart: false means there is no file, while an exception means something
  // is there but cannot be read. ListPresets() turns the latter into a status, so the built-in
  // document is not shown as if the file were absent.
  EXPECT_THROW(ReadPresetsFile(path, &text), std::system_error);
  TPresetsReply reply = ListPresets(path);
  EXPECT_EQ(TPresetsStatus::kInternalError, reply.status);
  EXPECT_EQ(0u, reply.message.find("Internal error: ")) << reply.message;

  std::filesystem::remove(path);
  WriteFile(path, kPageDocument);
  FailOn(TFileOp::Read, "/presets.json", EIO);
  reply = ListPresets(path);
  EXPECT_EQ(TPresetsStatus::kInternalError, reply.status);
  SetFileFaultHookForTests({});
  EXPECT_EQ(kPageDocument, ReadFile(path));
}

// The usual Linux install: the program folder takes no new file. Listing serves the built-in
// document and leaves nothing behind; saving fails with a clear message and keeps the old file.
TEST_F(PresetsTest, ReadOnlyProgramFolderServesTheBuiltInDocument) {
  for (const int err : {EROFS, EACCES}) {
    SCOPED_TRACE(err);
    // Only the creation of the temporary is refused. The look for presets.json still runs normally
    // and finds nothing, which is the path that leads to the first write.
    FailOn(TFileOp::Open, "/presets.json.tmp", err);
    const TPresetsReply reply = ListPresets(path);
    EXPECT_EQ(TPresetsStatus::kOk, reply.status);
    EXPECT_EQ(kDefault, reply.content);
    EXPECT_TRUE(reply.isBuiltIn);
    // The list still works, so the status is kOk, and the notice carries the system's text for the
    // errno to explain why no file was written.
    EXPECT_NE(std::string::npos, reply.notice.find(std::generic_category().message(err)))
        << reply.notice;
    EXPECT_TRUE(Entries().empty());

    nlohmann::ordered_json doc;
    std::string error;
    EXPECT_TRUE(LoadPresetsDocument(path, &doc, &error)) << error;
    EXPECT_EQ(21u, doc["presets"].size());

    // With no file of the user's to fall back on, the save fails with the file and the reason.
    const TPresetsReply saved = SavePresets(path, kPageDocument);
    EXPECT_EQ(TPresetsStatus::kWriteFailed, saved.status);
    EXPECT_EQ("Failed to write presets: Unable to create file \"" + path + ".tmp\": " +
                  std::generic_category().message(err),
              saved.message);
    EXPECT_TRUE(Entries().empty());
    SetFileFaultHookForTests({});
  }
}

TEST_F(PresetsTest, ListServesTheBuiltInDocumentWhenTheFirstWriteCannotBeRenamed) {
  // Here the temporary has already been created and filled when the last step fails, so an empty
  // folder afterwards shows that it was removed again.
  FailOn(TFileOp::Rename, "/presets.json", EPERM);
  const TPresetsReply reply = ListPresets(path);
  EXPECT_EQ(kDefault, reply.content);
  EXPECT_TRUE(reply.isBuiltIn);
  EXPECT_EQ("Rename failed: " + path + ".tmp -> " + path, reply.notice);
  EXPECT_TRUE(Entries().empty());
}

// ---- Writing ---------------------------------------------------------------------------------

TEST_F(PresetsTest, WriteStoresExactlyTheBytesAndLeavesNoTemporary) {
  // The last case has a length of 4 so that its leading NUL is kept. With the CR, LF and an
  // invalid UTF-8 byte it shows that writing neither converts line ends nor checks the text;
  // checking content is left to SavePresets().
  const std::string cases[] = {"", kDefault, kPageDocument, std::string("\0\r\n\xFF", 4)};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    std::string err;
    EXPECT_TRUE(WritePresetsFile(path, text, &err)) << err;
    EXPECT_EQ(text, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
  }
}

TEST_F(PresetsTest, WriteReplacesAStaleTemporaryWithoutFollowingALinkThere) {
  const std::string elsewhere = dir / "elsewhere.txt";
  WriteFile(elsewhere, "not yours");
  // Opening this name for writing in the ordinary way would follow the link and overwrite
  // elsewhere.txt. The stale entry has to be replaced, not written through.
  ASSERT_EQ(0, ::symlink(elsewhere.c_str(), (path + ".tmp").c_str()));
  std::string err;
  EXPECT_TRUE(WritePresetsFile(path, kPageDocument, &err)) << err;
  EXPECT_EQ(kPageDocument, ReadFile(path));
  EXPECT_EQ("not yours", ReadFile(elsewhere));
  EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
}

TEST_F(PresetsTest, WriteKeepsPermissionBitsAndALinkToTheFile) {
  const std::string real = dir / "etc-presets.json";
  WriteFile(real, "{}");
  ASSERT_EQ(0, ::chmod(real.c_str(), 0640));
  // Here path is a link to a file in another folder. Renaming a new file onto path would replace
  // the link and leave the real file old, so the write has to land on the link's target.
  ASSERT_EQ(0, ::symlink(real.c_str(), path.c_str()));
  std::string err;
  ASSERT_TRUE(WritePresetsFile(path, kPageDocument, &err)) << err;
  struct stat st;
  // lstat looks at the link itself, whereas the stat call below follows it to the real file.
  ASSERT_EQ(0, ::lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kPageDocument, ReadFile(real));
  ASSERT_EQ(0, ::stat(real.c_str(), &st));
  // The content arrives through a new file, so the old mode 0640 has to be carried over to it. The
  // mask drops the file type bits from st_mode before the comparison.
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_FALSE(PathExists(real + ".tmp"));
}

// Every failing step of a write leaves the old file whole (or no file, when there was none) and
// no temporary: the old file is replaced only by the final rename.
struct TWriteFault {
  const char* label;
  TFileOp op;
  const char* suffix;
  // The write reports failure in two ways: steps on the temporary throw std::system_error, while a
  // refused rename returns false and fills err. Callers have to handle both.
  bool raises;  // else reported as "Rename failed"
};

// Listed in the order the write goes through them: create, write, flush, rename. The rename
// appears twice because the hook can be matched by either of its two names.
constexpr TWriteFault kWriteFaults[] = {
    {"create refused", TFileOp::Open, "/presets.json.tmp", true},
    {"disk full", TFileOp::Write, "/presets.json.tmp", true},
    {"flush fails", TFileOp::Fsync, "/presets.json.tmp", true},
    {"rename refused (temporary)", TFileOp::Rename, "/presets.json.tmp", false},
    {"rename refused (target)", TFileOp::Rename, "/presets.json", false},
};

TEST_F(PresetsTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  for (const bool hadFile : {true, false}) {
    for (const TWriteFault& fault : kWriteFaults) {
      SCOPED_TRACE(std::string(fault.label) + (hadFile ? ", old file" : ", no file"));
      std::filesystem::remove(path);
      if (hadFile) WriteFile(path, kPageDocument);
      // The list is empty or holds just presets.json, depending on the round. It serves as the
      // expected result for both attempts below, since neither may change the folder.
      const std::vector<std::string> before = Entries();
      FailOn(fault.op, fault.suffix, fault.op == TFileOp::Write ? ENOSPC : EACCES);
      std::string err;
      if (fault.raises) {
        EXPECT_THROW(WritePresetsFile(path, kDefault, &err), std::system_error);
      } else {
        EXPECT_FALSE(WritePresetsFile(path, kDefault, &err));
        EXPECT_EQ("Rename failed: " + path + ".tmp -> " + path, err);
      }
      EXPECT_EQ(before, Entries());
      if (hadFile) {
        EXPECT_EQ(kPageDocument, ReadFile(path));
      }

      // The same fault through "presets.save": the status tells the bridge which code to use.
      const TPresetsReply reply = SavePresets(path, kDefault);
      if (fault.raises) {
        EXPECT_EQ(TPresetsStatus::kWriteFailed, reply.status);
        EXPECT_EQ(0u, reply.message.find("Failed to write presets: ")) << reply.message;
        EXPECT_NE(std::string::npos, reply.message.find(path + ".tmp")) << reply.message;
      } else {
        EXPECT_EQ(TPresetsStatus::kWriteFailed, reply.status);
        EXPECT_EQ("Failed to write presets: Rename failed: " + path + ".tmp -> " + path,
                  reply.message);
      }
      EXPECT_EQ(before, Entries());
      if (hadFile) {
        EXPECT_EQ(kPageDocument, ReadFile(path));
      }
      SetFileFaultHookForTests({});
    }
  }
}

// ---- Save and reset ----------------------------------------------------------------------------

TEST_F(PresetsTest, SaveRefusesContentThatIsNotJson) {
  // Only the start of the message is compared, because what follows can be the JSON library's own
  // wording.
  struct TCase {
    const char* label;
    std::string content;
    std::string messageStart;
  };
  // The length 3 keeps the NUL in the last case; as a plain literal it would end there and leave
  // "{}", which is valid JSON.
  const TCase cases[] = {
      {"empty", "", "presets.save requires non-empty content"},
      {"not JSON", "{\"presets\": [", "presets.save content is not valid JSON: [json.exception"},
      {"number beyond a double", "[1e400]", "presets.save content is not valid JSON: [json.exception"},
      {"deep nesting", std::string(100000, '{'), "presets.save content is not valid JSON: JSON nested"},
      {"NUL byte", std::string("{}\0", 3), "presets.save content is not valid JSON: The JSON text"},
  };
  // A good file is in place first, so each refusal can be shown to happen before anything on disk
  // is touched.
  WriteFile(path, kPageDocument);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const TPresetsReply reply = SavePresets(path, c.content);
    // kBadContent blames what was sent, while kWriteFailed blames the disk.
    EXPECT_EQ(TPresetsStatus::kBadContent, reply.status);
    EXPECT_EQ(0u, reply.message.find(c.messageStart)) << reply.message;
    EXPECT_EQ(kPageDocument, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
  }
}

TEST_F(PresetsTest, SavedContentIsStoredAsSentAndReadsBackInPython) {
  const TPresetsReply reply = SavePresets(path, kPageDocument);
  EXPECT_EQ(TPresetsStatus::kOk, reply.status) << reply.message;
  EXPECT_EQ(path, reply.path);
  EXPECT_EQ(kPageDocument, ReadFile(path));
  // An independent parser reads the file back. The name goes out as UTF-8 bytes through
  // stdout.buffer, so the result does not depend on the locale, and 7000000000 does not fit in 32
  // bits, so a shortened number would show.
  EXPECT_EQ("custom-1|Cl\xC3\xA9 USB \xE2\x80\x94 7 GB|7000000000\n",
            Python("import json, sys\n"
                   "p = json.load(open(sys.argv[1], encoding='utf-8'))['presets'][0]\n"
                   "sys.stdout.buffer.write(('%s|%s|%d\\n' % (p['id'], p['name'], p['bytes']))"
                   ".encode('utf-8'))"));
  EXPECT_EQ(kPageDocument, ListPresets(path).content);
}

TEST_F(PresetsTest, ResetWritesTheBuiltInDocument) {
  WriteFile(path, kPageDocument);
  const TPresetsReply reply = ResetPresets(path);
  EXPECT_EQ(TPresetsStatus::kOk, reply.status) << reply.message;
  EXPECT_EQ(kDefault, reply.content);
  EXPECT_EQ(kDefault, ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());

  FailOn(TFileOp::Rename, "/presets.json", EBUSY);
  const TPresetsReply failed = ResetPresets(path);
  EXPECT_EQ(TPresetsStatus::kWriteFailed, failed.status);
  EXPECT_EQ("Failed to reset presets: Rename failed: " + path + ".tmp -> " + path,
            failed.message);
  // A failed reset returns no content, so the caller cannot show the built-in list as if it had
  // been stored.
  EXPECT_EQ("", failed.content);
}

// The list showed the built-in document in place of a damaged file, so the user never saw what
// it held: a save or reset over it keeps a copy rather than dropping it without a trace.
TEST_F(PresetsTest, SaveAndResetKeepACopyOfADamagedFile) {
  // The comma after 123 is what makes this text invalid; the rest is an ordinary list a person
  // might have typed.
  const std::string handEdited = "{\"presets\": [ {\"id\": \"mine\", \"bytes\": 123,} ]}";
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "save");
    // Removes the copy from the round before, so the one found below must have been made by this
    // call.
    std::filesystem::remove(path + ".damaged");
    WriteFile(path, handEdited);
    const TPresetsReply reply = reset ? ResetPresets(path) : SavePresets(path, kPageDocument);
    EXPECT_EQ(TPresetsStatus::kOk, reply.status) << reply.message;
    // On this path the notice is the path of the copy alone, not a sentence.
    EXPECT_EQ(path + ".damaged", reply.notice);
    EXPECT_EQ(reset ? kDefault : kPageDocument, ReadFile(path));
    EXPECT_EQ(handEdited, ReadFile(path + ".damaged"));
    EXPECT_EQ((std::vector<std::string>{"presets.json", "presets.json.damaged"}), Entries());
  }

  // A sound or empty file is replaced without a copy.
  for (const std::string& old : {kPageDocument, std::string()}) {
    std::filesystem::remove(path + ".damaged");
    WriteFile(path, old);
    const TPresetsReply reply = SavePresets(path, kDefault);
    EXPECT_EQ("", reply.notice);
    EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
  }

  // When the copy cannot be made, the damaged file is not replaced either.
  std::filesystem::remove(path + ".damaged");
  WriteFile(path, handEdited);
  // The suffix matches only the copy's final name, so the step that puts the copy in place fails.
  // The save has to stop there: going on would destroy the only instance of the user's text.
  FailOn(TFileOp::Rename, "/presets.json.damaged", EIO);
  const TPresetsReply refused = SavePresets(path, kPageDocument);
  EXPECT_EQ(TPresetsStatus::kWriteFailed, refused.status);
  EXPECT_EQ(handEdited, ReadFile(path));
  EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
}

// ---- The user's own presets, where the program folder takes no file -----------------------------

// The shared file beside the program and the user's own in a configuration folder that does not
// exist yet; refuse(err) makes the program folder refuse new files with err, as a folder under
// /usr does for an ordinary user (the tests run as root, so modes cannot show it).
class UserPresetsTest : public PresetsTest {
 protected:
  void SetUp() override {
    // The base class comes first because it sets path, which is the shared place here.
    PresetsTest::SetUp();
    places = {path, dir / "config/Kelvra/presets.json"};
  }
  // The shared file itself still opens for reading.
  void Refuse(int err) const {
    // The closing slash limits the prefix test to names inside the folder, and shared is left out
    // so that the list there can still be read. Both are local copies, so the hook holds no
    // reference to the fixture.
    const std::string folder = program + "/";
    const std::string shared = path;
    SetFileFaultHookForTests([=](TFileOp op, const std::string& name) {
      return op == TFileOp::Open && name.rfind(folder, 0) == 0 && name != shared ? err : 0;
    });
  }
  // Reads the list as the MCP server does and returns the first id, which is enough to tell the
  // lists apart: "custom-1" is the page's document and "text-lines" the built-in one.
  std::string McpFirstId() const {
    nlohmann::ordered_json doc;
    std::string err;
    EXPECT_TRUE(LoadPresetsDocument(places, &doc, &err)) << err;
    return doc["presets"][0]["id"].get<std::string>();
  }

  TPresetsPlaces places;
};

TEST_F(UserPresetsTest, AWritableProgramFolderKeepsTheSharedFile) {
  const TPresetsReply saved = SavePresets(places, kPageDocument);
  EXPECT_EQ(TPresetsStatus::kOk, saved.status) << saved.message;
  EXPECT_EQ(path, saved.path);
  EXPECT_EQ(kPageDocument, ReadFile(path));
  // The configuration folder is not even created while the shared place accepts the save.
  EXPECT_FALSE(PathExists(dir / "config"));
  EXPECT_EQ(kPageDocument, ListPresets(places).content);
  EXPECT_EQ(path, ShownPresetsPath(places));
  EXPECT_EQ("custom-1", McpFirstId());
}

TEST_F(UserPresetsTest, ARefusingProgramFolderSavesTheUsersOwnFileReadFirst) {
  // All three errors count as a folder that refuses files and send the save to the user's place. A
  // full disk does not, as the test of failed saves shows.
  for (const int err : {EACCES, EPERM, EROFS}) {
    SCOPED_TRACE(err);
    // Without this the second round would find the user's file from the first and save there for
    // that reason, and the creation of the missing folders would be tried only once.
    std::filesystem::remove_all(dir / "config");
    WriteFile(path, kDefault);  // the shared file a package put there
    Refuse(err);

    const TPresetsReply saved = SavePresets(places, kPageDocument);
    EXPECT_EQ(TPresetsStatus::kOk, saved.status) << saved.message;
    EXPECT_EQ(places.user, saved.path);
    EXPECT_EQ(kPageDocument, ReadFile(places.user));
    EXPECT_EQ(kDefault, ReadFile(path));
    EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());

    // Their list is what they saved, in the page, through the bridge's reveal and for the MCP server.
    const TPresetsReply listed = ListPresets(places);
    EXPECT_EQ(kPageDocument, listed.content);
    EXPECT_EQ(places.user, listed.path);
    EXPECT_EQ(places.user, ShownPresetsPath(places));
    EXPECT_EQ("custom-1", McpFirstId());

    // A reset removes their file: the shared list shows again, the shared file is untouched.
    const TPresetsReply reset = ResetPresets(places);
    EXPECT_EQ(TPresetsStatus::kOk, reset.status) << reset.message;
    EXPECT_EQ(path, reset.path);
    // The content in the reply is what the shared file holds, since that is the list in force once
    // the user's file is gone.
    EXPECT_EQ(kDefault, reset.content);
    EXPECT_FALSE(PathExists(places.user));
    EXPECT_EQ(kDefault, ReadFile(path));
    EXPECT_EQ("text-lines", McpFirstId());
    SetFileFaultHookForTests({});
  }
}

TEST_F(UserPresetsTest, OnceTheUserHasAFileLaterSavesGoThereEvenWhenTheFolderTakesFiles) {
  WriteFile(path, kDefault);
  Refuse(EACCES);
  ASSERT_EQ(TPresetsStatus::kOk, SavePresets(places, kPageDocument).status);
  // From here the program folder accepts files again, so only the existence of the user's file can
  // explain where the next save goes. Writing to the shared file instead would leave the new list
  // hidden behind the older one.
  SetFileFaultHookForTests({});
  const std::string second = "{\"format\": \"kelvra-presets\", \"version\": 1, \"presets\": []}";
  const TPresetsReply saved = SavePresets(places, second);
  EXPECT_EQ(places.user, saved.path);
  EXPECT_EQ(second, ReadFile(places.user));
  EXPECT_EQ(kDefault, ReadFile(path));
  EXPECT_EQ(second, ListPresets(places).content);
  // A reset where the folder takes files removes the user's file and resets the shared one.
  WriteFile(path, kPageDocument);
  const TPresetsReply reset = ResetPresets(places);
  EXPECT_EQ(TPresetsStatus::kOk, reset.status) << reset.message;
  EXPECT_EQ(kDefault, reset.content);
  EXPECT_EQ(kDefault, ReadFile(path));
  EXPECT_FALSE(PathExists(places.user));
}

// A save that fails answers the file and the reason, never an internal error, and leaves nothing.
TEST_F(UserPresetsTest, AFailedSaveNamesTheFileAndTheReason) {
  struct TCase {
    const char* label;
    TFileOp op;
    std::string failing;  // where names start that fail
    int err;
    std::string file;     // the file the message names
  };
  const std::string user = places.user;
  // The first prefix covers both places, so the save tries the shared file, then the user's, and
  // names the last one tried. In the second only writing beside the program fails with a full
  // disk: that is no refusal, so there is no move to the user's file and the message names the
  // shared temporary.
  const TCase cases[] = {
      {"both folders refuse", TFileOp::Open, dir.Path() + "/", EACCES, user + ".tmp"},
      {"disk full beside the program", TFileOp::Write, program + "/", ENOSPC, path + ".tmp"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetFileFaultHookForTests([=](TFileOp op, const std::string& name) {
      return op == c.op && name.rfind(c.failing, 0) == 0 ? c.err : 0;
    });
    const TPresetsReply saved = SavePresets(places, kPageDocument);
    // Cleared before the checks, so that they run without injected faults.
    SetFileFaultHookForTests({});
    EXPECT_EQ(TPresetsStatus::kWriteFailed, saved.status);
    EXPECT_EQ("Failed to write presets: Unable to " +
                  std::string(c.op == TFileOp::Open ? "create" : "write") + " file \"" + c.file +
                  "\": " + std::generic_category().message(c.err),
              saved.message);
    EXPECT_TRUE(Entries().empty());
    EXPECT_FALSE(PathExists(places.user));
  }
}

TEST(PresetsPath, TheUsersOwnLiesInTheConfigurationFolderUnlessThatIsTheProgramFolder) {
  TScopedTempDir dir;
  // The closing slash is deliberate: the shared path expected below must contain it once, not
  // twice.
  const std::string program = dir / "program/";
  SetProgramFolderForTests(program);
  setenv("KELVRA_CONFIG_DIR", (dir / "config").c_str(), 1);
  EXPECT_EQ(dir / "config/presets.json", UserPresetsFilePath());
  const TPresetsPlaces places = PresetsPlaces();
  EXPECT_EQ(program + "presets.json", places.shared);
  EXPECT_EQ(dir / "config/presets.json", places.user);
  // Portable: one file for both, however the configuration folder spells the program folder.
  ASSERT_EQ(0, ::mkdir(program.c_str(), 0755));
  // The target is relative, so it is resolved from the link's own folder and alias leads to the
  // program folder just made.
  ASSERT_EQ(0, ::symlink("program", (dir / "alias").c_str()));
  for (const std::string& spelling :
       {program, dir / "program", dir / "/program//", dir / "alias/", dir / "config/../program"}) {
    SCOPED_TRACE(spelling);
    setenv("KELVRA_CONFIG_DIR", spelling.c_str(), 1);
    // An empty path means there is no separate user file. Comparing the folders as plain text
    // would miss these spellings, which differ by slashes, a link or a ".." step, and one file
    // would then be treated as two.
    EXPECT_EQ("", UserPresetsFilePath());
  }
  unsetenv("KELVRA_CONFIG_DIR");
  SetProgramFolderForTests("");
}

// ---- The MCP server's read -------------------------------------------------------------------

TEST_F(PresetsTest, LoadNeverWritesAndRefusesADamagedFile) {
  nlohmann::ordered_json doc;
  std::string err;
  ASSERT_TRUE(LoadPresetsDocument(path, &doc, &err)) << err;
  EXPECT_EQ("kelvra-presets", doc["format"]);
  EXPECT_EQ("text-lines", doc["presets"].front()["id"]);
  EXPECT_EQ("floppy-144", doc["presets"].back()["id"]);
  // ListPresets() would have created the file at this point; this read answers with the built-in
  // document from memory and leaves the folder empty.
  EXPECT_TRUE(Entries().empty());

  WriteFile(path, "");
  ASSERT_TRUE(LoadPresetsDocument(path, &doc, &err)) << err;
  EXPECT_EQ(21u, doc["presets"].size());

  WriteFile(path, kPageDocument);
  ASSERT_TRUE(LoadPresetsDocument(path, &doc, &err)) << err;
  EXPECT_EQ("custom-1", doc["presets"][0]["id"]);
  // Printing what was loaded never throws, whatever the text held.
  EXPECT_EQ(nlohmann::ordered_json::parse(kPageDocument).dump(), doc.dump());

  for (const TDamagedCase& c : DamagedCases()) {
    if (c.text.empty()) continue;  // an empty file is the built-in document, checked above
    SCOPED_TRACE(c.label);
    WriteFile(path, c.text);
    // Cleared so that a message left from the case before cannot pass for this one's reason.
    err.clear();
    // Unlike the list, this read does not put the built-in document in place of a damaged file;
    // its caller gets a reason instead.
    EXPECT_FALSE(LoadPresetsDocument(path, &doc, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(c.text, ReadFile(path));
  }
  EXPECT_EQ(std::vector<std::string>{"presets.json"}, Entries());
}

// Every prefix of the built-in document parses or is refused with a reason; only the complete
// object parses.
TEST(PresetsParse, EveryTruncationIsRefusedWithAReason) {
  // The object is complete just after its last closing brace. A prefix at least that long adds
  // only the line end, which JSON accepts as white space, so it must parse; a shorter one, the
  // empty text included, must not.
  const std::size_t complete = kDefault.rfind('}') + 1;
  for (std::size_t n = 0; n <= kDefault.size(); ++n) {
    nlohmann::ordered_json doc;
    std::string err;
    const bool parsed = ParsePresetsText(std::string_view(kDefault).substr(0, n), &doc, &err);
    ASSERT_EQ(n >= complete, parsed) << n;
    if (!parsed) {
      ASSERT_FALSE(err.empty()) << n;
    }
  }
}

TEST(PresetsPath, LiesBesideTheProgram) {
  SetProgramFolderForTests("/opt/kelvra");
  EXPECT_EQ("/opt/kelvra/presets.json", PresetsFilePath());
  // An empty override brings back the real rule: the file lies beside the running executable, here
  // the test program, whose path Linux gives through /proc/self/exe.
  SetProgramFolderForTests("");
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ((exe.parent_path() / "presets.json").string(), PresetsFilePath());
}

}  // namespace
}  // namespace kelvra
