/*
 * Checks how command-line arguments become a TOptions, and the tables, size parser and help text
 * around that. Most parsing tests are tables run by RunCases: each case starts from InitJob's
 * defaults, goes through ParseOptions, and is judged either by its exact error text or by a check
 * on the filled options. Order matters in many of them, because a later option can change the mode
 * or the values an earlier one chose. Other tests call the smaller functions directly, such as
 * IsOldSwitchGroup and ParseConsoleSize, and compare the printed help line for line.
 */
#include "KelvraCliOptions.h"

#include <gtest/gtest.h>

#include <functional>

#include "KelvraSfuDesc.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;
using TArgs = std::vector<std::string>;

// ParseOptions sets only what the arguments name, so the defaults that the checks compare against
// have to be put in place by InitJob first.
TOptions Fresh() {
  TOptions options;
  InitJob(options.job);
  return options;
}

// Every option error is a usage error: the run prints it with the help and exits with 5.
struct TParseCase {
  const char* label;
  TArgs args;
  std::string error;  // empty: the parse succeeds and check runs
  std::function<void(const TOptions&)> check;
};

// A case that should parse but does not ends the whole table, since ASSERT_TRUE returns from this
// function; a wrong error text is recorded and the loop goes on. For a refused case only the
// message is compared, not what the options hold by then.
void RunCases(const std::vector<TParseCase>& cases) {
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    TOptions options = Fresh();
    std::string error;
    const bool ok = ParseOptions(c.args, options, &error);
    if (c.error.empty()) {
      ASSERT_TRUE(ok) << error;
      // The check may be left null, and calling an empty std::function would throw.
      if (c.check) c.check(options);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(c.error, error);
    }
  }
}

TEST(KelvraCliOptions, InitJobDefaults) {
  TJob job;
  // The job is dirtied first, to show that InitJob resets a used job and does not merely fill a
  // new one.
  job.request.pieceSize = 5;
  job.raw = true;
  job.request.source = "left over";
  InitJob(job);
  EXPECT_EQ(1048576, job.request.pieceSize);
  EXPECT_EQ(kSizeModeSize, job.sizeMode);
  EXPECT_EQ(2, job.pieceCount);
  EXPECT_FALSE(job.raw);
  EXPECT_EQ("", job.request.source);
  // This is 64 KB, the figure the help gives for --buffer, held in bytes.
  EXPECT_EQ(65536, job.request.bufferSize);
  EXPECT_TRUE(job.request.moveToRecycleBin);
  EXPECT_EQ("disk{num}.kvd", job.request.pieceNameMask);
  EXPECT_EQ(1, job.request.occurrenceNumber);
  EXPECT_EQ(1, job.request.headerLines);
  EXPECT_EQ("none", job.request.pieceSetID);
  EXPECT_EQ(DefaultCompanionOptions(), job.request.sfu);
  // Empty means that no choice was made; -y and --overwrite-policy are what fill it in the parsing
  // tests.
  EXPECT_EQ("", job.overwriteChoice);
}

TEST(KelvraCliOptions, TablesHoldTheDocumentedEntries) {
  // Adding or removing an option means changing these counts, and the help text further down as
  // well. The seven old switches are -go, -c, -b, -i, -t, -s and -l.
  EXPECT_EQ(29u, ValueOptions().size());
  EXPECT_EQ(25u, FlagOptions().size());
  EXPECT_EQ(7u, OldSwitches().size());
  EXPECT_EQ("-o", ValueOptions().front());
  EXPECT_EQ("--regex-group", ValueOptions().back());
  EXPECT_EQ("--regex-before", FlagOptions().back());
}

TEST(KelvraCliOptions, ConsoleInvocation) {
  // A source path alone does not make a console run, and neither do --lang, --unite, --open or
  // --file-list with their values. A split option, an old switch or group, a help form or a lone
  // dash does. Case counts here: -h is recognised but -H is not, and --size is but --SIZE is not.
  const struct {
    TArgs args;
    bool console;
  } cases[] = {
      {{}, false},
      {{"/data/file.bin"}, false},
      {{"--lang", "fr"}, false},
      {{"--unite", "a.kvd"}, false},
      {{"--open", "x"}, false},
      {{"--file-list", "list.txt"}, false},
      {{"-H"}, false},
      {{"file.bin", "-go"}, true},
      {{"-"}, true},
      {{"file.bin", "--size", "1MB"}, true},
      {{"-h"}, true},
      {{"-?"}, true},
      {{"-b-i-t"}, true},
      {{"--check"}, true},
      {{"--SIZE"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.console, IsConsoleInvocation(c.args));
  }
}

TEST(KelvraCliOptions, OldSwitchGroups) {
  // A group is one dash, then known switches parted by dashes. Letter case is ignored and empty
  // parts are skipped, so -b--i- gives b and i. One unknown part spoils the whole group, as in
  // -b-x, and letters run together, as in -bit, are not split up.
  const struct {
    const char* arg;
    std::vector<std::string> items;  // empty: no group
  } cases[] = {
      {"-b-i-t", {"b", "i", "t"}},
      {"-go", {"go"}},
      {"-GO", {"go"}},
      {"-C", {"c"}},
      {"-b--i-", {"b", "i"}},
      {"-bit", {}},
      {"--go", {}},
      {"-", {}},
      {"--", {}},
      {"-x", {}},
      {"go", {}},
      {"-b-x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    // Starts with an entry so that a refusal has to empty the list too, and a match has to replace
    // it, not append to it.
    std::vector<std::string> items{"stale"};
    EXPECT_EQ(!c.items.empty(), IsOldSwitchGroup(c.arg, &items));
    EXPECT_EQ(c.items, items);
  }
}

TEST(KelvraCliOptions, ConsoleSizes) {
  // Units are powers of 1024 and either a comma or a point marks the fraction: 1,5MB is 1.5 x
  // 1048576 = 1572864. A fraction needs a unit, and the result is rounded half up, so 0.0004K
  // becomes 0 and then depends on allowZero. The range is checked after rounding: 8589934591.5G is
  // 2^63 - 2^29 and fits, while 8589934591.999999999999G rounds to 2^63 and is refused.
  const struct {
    const char* text;
    bool allowZero;
    bool ok;
    int64_t value;
  } cases[] = {
      {"1,5MB", false, true, 1572864},
      {"1.5MB", false, true, 1572864},
      {"10 kib", false, true, 10240},
      {" 7 ", false, true, 7},
      {"100b", false, true, 100},
      {"2g", false, true, 2147483648},
      {",5K", false, true, 512},
      {"1.MB", false, true, 1048576},
      {"0.0005K", false, true, 1},  // 0.512 rounds up
      {"0.0004K", true, true, 0},   // 0.4096 rounds down
      {"0.0004K", false, false, 0},
      {"0.00048828125K", false, true, 1},  // exactly 0.5: half up
      {"1.0000001K", false, true, 1024},
      {"9223372036854775807", false, true, INT64_MAX},
      {"8589934591G", false, true, INT64_MAX - 1073741823},
      {"0", true, true, 0},
      {"0", false, false, 0},
      {"1.5", false, false, 0},
      {"2TB", false, false, 0},
      {"1,5,0MB", false, false, 0},
      {"1.2.3MB", false, false, 0},
      {".MB", false, false, 0},
      {".", false, false, 0},
      {"MB", false, false, 0},
      {"", true, false, 0},
      {"-5", true, false, 0},
      {"+5", true, false, 0},
      {"5 M B", false, false, 0},
      // Values past the signed 64-bit range are invalid, never wrapped.
      {"9223372036854775808", false, false, 0},
      {"8589934592G", false, false, 0},
      {"99999999999999999999K", false, false, 0},
      {"8589934591.999999999999G", false, false, 0},
      {"8589934591.5G", false, true, INT64_MAX - 536870911},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No accepted text yields -1, so a success that leaves the value unset is caught.
    int64_t value = -1;
    EXPECT_EQ(c.ok, ParseConsoleSize(c.text, value, c.allowZero));
    if (c.ok) {
      EXPECT_EQ(c.value, value);
    }
  }
}

TEST(KelvraCliOptions, ValueOptionsAndTheirMessages) {
  // Limits differ from option to option. Zero is refused for a size but accepted for a rate or a
  // reserve. A buffer is counted in KB and may carry a plus sign, which sizes may not;
  // 9007199254740992 KB is 2^53 x 1024 = 2^63 bytes, one past the signed range. Line and group
  // numbers for --header-lines and --regex-group stop at 2147483647. Messages quote the value as
  // typed, blanks included.
  RunCases({
      {"size with decimal comma", {"--size", "1,5MB"}, "",
       [](const TOptions& o) {
         EXPECT_EQ(1572864, o.job.request.pieceSize);
         EXPECT_EQ(kSizeModeSize, o.job.sizeMode);
       }},
      {"fraction without unit", {"--size", "1.5"}, "Invalid size: 1.5", nullptr},
      {"zero size", {"--size", "0"}, "Invalid size: 0", nullptr},
      {"no such unit", {"--size", "2TB"}, "Invalid size: 2TB", nullptr},
      {"size overflow", {"--size", "8589934592G"}, "Invalid size: 8589934592G", nullptr},
      {"zero rate", {"--throttle", "0"}, "",
       [](const TOptions& o) { EXPECT_EQ(0, o.job.request.throttleBytesPerSec); }},
      {"rate", {"--throttle", "2MB"}, "",
       [](const TOptions& o) { EXPECT_EQ(2097152, o.job.request.throttleBytesPerSec); }},
      {"bad rate", {"--throttle", "fast"}, "Invalid rate: fast", nullptr},
      {"size last", {"--size"}, "Option --size needs a value", nullptr},
      {"lang last", {"--lang"}, "Option --lang needs a value", nullptr},
      {"lang consumed", {"--lang", "-y"}, "",
       [](const TOptions& o) { EXPECT_EQ("", o.job.overwriteChoice); }},
      {"dest takes a dash value", {"-o", "-y"}, "",
       [](const TOptions& o) {
         // An option that needs a value takes the next argument whatever it looks like, so -y is
         // the destination here and does not set the overwrite choice.
         EXPECT_EQ("-y", o.job.request.dest);
         EXPECT_TRUE(o.job.destGiven);
         EXPECT_EQ("", o.job.overwriteChoice);
       }},
      {"pieces", {"--pieces", "4"}, "",
       [](const TOptions& o) {
         // Besides the number, the option records that it was given and switches the mode, so a
         // count of 2 from the command line can be told from the default 2.
         EXPECT_EQ(4, o.job.pieceCount);
         EXPECT_TRUE(o.job.pieceCountGiven);
         EXPECT_EQ(kSizeModeCount, o.job.sizeMode);
       }},
      {"zero pieces", {"--pieces", "0"}, "Invalid piece count: 0", nullptr},
      {"pieces overflow", {"--pieces", "9223372036854775808"},
       "Invalid piece count: 9223372036854775808", nullptr},
      {"pieces with blank", {"--pieces", " 4"}, "Invalid piece count:  4", nullptr},
      {"pattern", {"--pattern", "0x0D0x0A", "--occurrences", "3", "--before"}, "",
       [](const TOptions& o) {
         // The 0x codes are still plain text at this stage; parsing the options does not turn them
         // into bytes.
         EXPECT_EQ("0x0D0x0A", o.job.request.occurrencePattern);
         EXPECT_EQ(3, o.job.request.occurrenceNumber);
         EXPECT_TRUE(o.job.request.occurrenceSplitBefore);
         EXPECT_EQ(kSizeModePattern, o.job.sizeMode);
       }},
      {"zero occurrences", {"--occurrences", "0"}, "Invalid occurrence count: 0", nullptr},
      {"buffer in KB", {"--buffer", "+64"}, "",
       [](const TOptions& o) { EXPECT_EQ(65536, o.job.request.bufferSize); }},
      {"buffer zero", {"--buffer", "0"}, "Invalid buffer size: 0", nullptr},
      {"buffer overflow", {"--buffer", "9007199254740992"},
       "Invalid buffer size: 9007199254740992", nullptr},
      {"reserve", {"--reserve-first", "0", "--reserve-other", "1K"}, "",
       [](const TOptions& o) {
         // A given 0 is valid here, and the other value shows that units work for reserves: 1K is
         // 1024.
         EXPECT_EQ(0, o.job.request.reserveFirstPiece);
         EXPECT_EQ(1024, o.job.request.reserveOtherPieces);
       }},
      {"negative reserve", {"--reserve-first", "-1"}, "Invalid reserved space: -1", nullptr},
      {"lines", {"--lines", "0"}, "Invalid line count: 0", nullptr},
      {"header lines max", {"--header-lines", "2147483647"}, "",
       [](const TOptions& o) { EXPECT_EQ(2147483647, o.job.request.headerLines); }},
      {"header lines past 32 bits", {"--header-lines", "2147483648"},
       "Invalid header line count: 2147483648", nullptr},
      {"max size", {"--max-size", "0"}, "Invalid maximum piece size: 0", nullptr},
      {"block pause", {"--block-pause", "-1"}, "Invalid pause: -1", nullptr},
      {"first sizes", {"--first-sizes", "10MB,50MB"}, "",
       [](const TOptions& o) {
         EXPECT_EQ((TPieceSizeArray{10485760, 52428800}), o.job.firstSizes);
         EXPECT_TRUE(o.job.firstSizesGiven);
       }},
      {"bad first sizes", {"--first-sizes", "10XB"}, "Invalid list of sizes: 10XB", nullptr},
      {"regex group", {"--regex-group", "-1"}, "Invalid group number: -1", nullptr},
      {"regex group past 32 bits", {"--regex-group", "2147483648"},
       "Invalid group number: 2147483648", nullptr},
      {"policy trimmed and lowered", {"--overwrite-policy", " ASK "}, "",
       [](const TOptions& o) { EXPECT_EQ("ask", o.job.overwriteChoice); }},
      {"texts", {"--title", "T", "--author", "A", "--desc", "D", "--id", "I", "--header", "H",
                 "--footer", "F", "--only", "1,3-5", "--regex", "^x", "--mask", "m{num}"},
       "",
       [](const TOptions& o) {
         const TSplitRequest& r = o.job.request;
         EXPECT_EQ("T", r.pieceSetTitle);
         EXPECT_EQ("A", r.pieceSetAuthor);
         EXPECT_EQ("D", r.pieceSetDesc);
         EXPECT_EQ("I", r.pieceSetID);
         // Giving the text also turns the feature on; --footer does the same for its own switch.
         EXPECT_TRUE(r.insertCustomHeader);
         EXPECT_EQ("H", r.customHeader);
         EXPECT_TRUE(r.insertFooter);
         EXPECT_EQ("F", r.footer);
         EXPECT_EQ("1,3-5", r.pieces);
         EXPECT_EQ("^x", r.recordSeparatorRegex);
         EXPECT_TRUE(o.job.regexGiven);
         EXPECT_EQ("m{num}", r.pieceNameMask);
         EXPECT_TRUE(o.job.maskGiven);
       }},
  });
}

TEST(KelvraCliOptions, FlagsAndModeOrder) {
  RunCases({
      {"lines then pieces", {"--lines", "100", "--pieces", "4"}, "",
       [](const TOptions& o) {
         // After --lines, a piece count stays in text mode but clears the line count, so the
         // pieces are counted in lines and not in bytes. Were the 100 kept, two rules would
         // compete.
         EXPECT_EQ(kSizeModeText, o.job.sizeMode);
         EXPECT_EQ(0, o.job.linesPerPiece);
         EXPECT_EQ(4, o.job.pieceCount);
       }},
      {"pieces then lines", {"--pieces", "4", "--lines", "100"}, "",
       [](const TOptions& o) {
         // In the opposite order --lines moves the job from count mode to text mode, and its own
         // number stands.
         EXPECT_EQ(kSizeModeText, o.job.sizeMode);
         EXPECT_EQ(100, o.job.linesPerPiece);
       }},
      {"last mode wins", {"--pattern", "x", "--size", "2MB"}, "",
       [](const TOptions& o) { EXPECT_EQ(kSizeModeSize, o.job.sizeMode); }},
      {"csv is text mode", {"--csv"}, "",
       [](const TOptions& o) {
         // --csv moves the default size mode to text mode, but the next case shows that it leaves
         // a pattern mode chosen before it alone.
         EXPECT_TRUE(o.job.csv);
         EXPECT_EQ(kSizeModeText, o.job.sizeMode);
       }},
      {"csv keeps a pattern", {"--pattern", "x", "--csv"}, "",
       [](const TOptions& o) { EXPECT_EQ(kSizeModePattern, o.job.sizeMode); }},
      {"raw names", {"--raw"}, "",
       [](const TOptions& o) {
         // The raw name pattern replaces the default mask only; the next case has a mask given by
         // the user, which stays.
         EXPECT_EQ("{orf}.{oru}", o.job.request.pieceNameMask);
         EXPECT_TRUE(o.job.request.noPieceHeaders);
         EXPECT_TRUE(o.job.raw);
       }},
      {"raw keeps a mask", {"--mask", "p{num}", "--raw"}, "",
       [](const TOptions& o) { EXPECT_EQ("p{num}", o.job.request.pieceNameMask); }},
      {"overwrite", {"-y"}, "",
       [](const TOptions& o) { EXPECT_EQ("overwrite", o.job.overwriteChoice); }},
      {"first line", {"--header", "H", "--first-line"}, "",
       [](const TOptions& o) {
         // --first-line clears the text that --header gave but leaves the header switched on. An
         // empty text with the switch on is thus how the job asks for the file's own first lines.
         EXPECT_TRUE(o.job.request.insertCustomHeader);
         EXPECT_EQ("", o.job.request.customHeader);
       }},
      {"flags",
       {"--spanned", "--no-headers", "--bom", "--empty-dest", "--verify", "--morvel", "--check",
        "-n", "-q", "--version", "--help", "--metadata", "--header-first", "--crc-file",
        "--manifest", "--join-script", "--from-end", "--regex-before"},
       "",
       [](const TOptions& o) {
         // The flags are joined into single conditions, so a failure does not tell which one is
         // unset; check them one by one to find it.
         const TSplitRequest& r = o.job.request;
         EXPECT_TRUE(r.spanned && r.noPieceHeaders && r.insertBOM && r.emptyDestFolder &&
                     r.verifyEachPiece && r.createMorvel && r.headerOnFirstPiece &&
                     r.writeCrcFile && r.writeManifest && r.writeJoinScript && r.fillFromEnd &&
                     r.recordRegexCutBefore);
         // These record that the command line itself named the option, apart from the value the
         // option sets in the request.
         EXPECT_TRUE(o.job.morvelGiven && o.job.metadataChosen && o.job.crcFileGiven &&
                     o.job.manifestGiven && o.job.joinScriptGiven && o.job.fromEndGiven);
         EXPECT_TRUE(o.checkOnly && o.neverAsk && o.quiet && o.showVersion && o.showHelp);
         // -q sets quiet alone; silent comes from the old switch -s, tested with the positional
         // arguments.
         EXPECT_FALSE(o.silent);
       }},
      {"help forms", {"-h"}, "", [](const TOptions& o) { EXPECT_TRUE(o.showHelp); }},
      {"help forms 2", {"-?"}, "", [](const TOptions& o) { EXPECT_TRUE(o.showHelp); }},
      {"unknown", {"--sizes", "1"}, "Unknown option: --sizes", nullptr},
      {"case-sensitive options", {"--SIZE", "1"}, "Unknown option: --SIZE", nullptr},
      {"run-together switches", {"-bit"}, "Unknown option: -bit", nullptr},
  });
}

TEST(KelvraCliOptions, PositionalArguments) {
  TScopedTempDir dir;
  const std::string real = dir / "real.bin";
  // The file has to exist, because a first argument before -b is treated differently when it names
  // a real file; the missing path is deliberately never made.
  WriteFile(real, "x");
  const std::string missing = dir / "no";
  RunCases({
      {"one source", {"file.bin", "-GO"}, "",
       [](const TOptions& o) { EXPECT_EQ(TArgs{"file.bin"}, o.sources); }},
      {"empty argument is a source", {""}, "",
       [](const TOptions& o) { EXPECT_EQ(TArgs{""}, o.sources); }},
      {"stdin", {"-", "--raw"}, "",
       [](const TOptions& o) {
         // The dash is kept in the source list as well as raising the flag.
         EXPECT_TRUE(o.sourceIsStdin);
         EXPECT_EQ(TArgs{"-"}, o.sources);
       }},
      {"placeholder before a batch file", {missing, "-b", "-i", "batch.txt"}, "",
       [](const TOptions& o) {
         // With -b the last plain argument is the batch file. The one before it names nothing on
         // disk, so it counts as a placeholder, like the "no" in the help, and is dropped.
         EXPECT_TRUE(o.sources.empty());
         EXPECT_EQ("batch.txt", o.batchPath);
         EXPECT_TRUE(o.useBatch);
         EXPECT_TRUE(o.executeBatch);
       }},
      {"real file before a batch file", {real, "-b", "-i", "batch.txt"}, "",
       [&](const TOptions& o) {
         // Same arguments, but the first one exists, so it stays as the source. The capture by
         // reference holds because RunCases calls the check before it returns.
         EXPECT_EQ(TArgs{real}, o.sources);
         EXPECT_EQ("batch.txt", o.batchPath);
       }},
      {"grouped switches", {"-b-i-t", "batch.txt"}, "",
       [](const TOptions& o) {
         // A single plain argument goes to the batch file, not to the sources, even when the
         // switches are grouped.
         EXPECT_TRUE(o.sources.empty());
         EXPECT_EQ("batch.txt", o.batchPath);
         EXPECT_TRUE(o.executeBatch);
       }},
      {"project", {"src.bin", "-c", "p.kvc"}, "",
       [](const TOptions& o) {
         // The test makes no src.bin, yet it stays a source: with -c a missing first argument is
         // not taken for a placeholder as it is with -b.
         EXPECT_EQ(TArgs{"src.bin"}, o.sources);
         EXPECT_EQ("p.kvc", o.projectPath);
         EXPECT_TRUE(o.useProject);
       }},
      {"project alone", {"-c", "p.kvc"}, "",
       [](const TOptions& o) {
         EXPECT_TRUE(o.sources.empty());
         EXPECT_EQ("p.kvc", o.projectPath);
       }},
      {"silent with a log", {"src.bin", "-s-l", "log.txt"}, "",
       [](const TOptions& o) {
         // In a group, the switch that needs a file takes the last plain argument: -l gets
         // log.txt, -s needs none, and src.bin remains the source.
         EXPECT_TRUE(o.silent);
         EXPECT_TRUE(o.writeLog);
         EXPECT_EQ("log.txt", o.logPath);
         EXPECT_EQ(TArgs{"src.bin"}, o.sources);
       }},
      {"project option needs no positional", {"src.bin", "--project", "p.kvc", "--log", "l"}, "",
       [](const TOptions& o) {
         // The long options carry their own values, so neither of them takes src.bin away.
         EXPECT_EQ(TArgs{"src.bin"}, o.sources);
         EXPECT_EQ("p.kvc", o.projectPath);
         EXPECT_EQ("l", o.logPath);
       }},
      {"-c without its file", {"-c"}, "-c needs the project file", nullptr},
      {"-b without its file", {"-b"}, "-b needs the batch file", nullptr},
      {"-l without its file", {"-l"}, "-l needs the log file", nullptr},
      {"two plain arguments", {"a.bin", "b.bin"}, "Unexpected argument: b.bin", nullptr},
      {"-c with -b", {"src.bin", "-c", "p.kvc", "-b", "batch.txt"},
       "-c and -b cannot be used together", nullptr},
      {"-c with --batch", {"-c", "p.kvc", "--batch", "b.txt"},
       "-c and -b cannot be used together", nullptr},
  });
}

// The run parses twice: the second pass sets only what the arguments name, over what the
// project and batch files gave.
TEST(KelvraCliOptions, SecondPassKeepsWhatArgumentsDoNotName) {
  TOptions options = Fresh();
  // The three values differ from InitJob's defaults, so a second pass that reset the job would be
  // noticed.
  options.job.request.pieceSetTitle = "from project";
  options.job.request.pieceSize = 777;
  options.job.sizeMode = kSizeModeCount;
  std::string error;
  ASSERT_TRUE(ParseOptions(TArgs{"src.bin", "--author", "me"}, options, &error)) << error;
  EXPECT_EQ("from project", options.job.request.pieceSetTitle);
  EXPECT_EQ(777, options.job.request.pieceSize);
  EXPECT_EQ(kSizeModeCount, options.job.sizeMode);
  EXPECT_EQ("me", options.job.request.pieceSetAuthor);
}

TEST(KelvraCliOptions, FailureKeepsWhatWasSet) {
  TOptions options = Fresh();
  std::string error;
  // Arguments are applied from left to right until the first error. The title is therefore already
  // set and the author after the bad size is not, so a caller that gets false holds half-filled
  // options.
  EXPECT_FALSE(ParseOptions(TArgs{"--title", "T", "--size", "x", "--author", "A"}, options,
                            &error));
  EXPECT_EQ("Invalid size: x", error);
  EXPECT_EQ("T", options.job.request.pieceSetTitle);
  EXPECT_EQ("", options.job.request.pieceSetAuthor);
}

// The text starts right after the opening parenthesis and ends with a newline, to match lines
// joined with a newline after each. It contains characters outside ASCII, such as the long dash,
// so the encoding of this source has to agree with that of the help table.
constexpr std::string_view kExpectedHelp = R"HELP(Kelvra 4.0 command line — splits a file into pieces
kelvrac <source> [-go] [options]
kelvrac - [options]                              the source is standard input (copied to a temporary file first)
kelvrac <source> -c <project.kvc> [options]      settings from a Kelvra 4 project
kelvrac no -b[-i][-t] <batch.txt> [options]      Kelvra 3 batch file
Kelvra 3 switches: -go split  -c project  -b batch  -i execute the batch (else check only)
  -t (no effect)  -s silent (no output, never ask)  -l <file> write the log there
Options (override the project / batch):
  -o, --dest <folder>      destination (default: the folder of the source)
  --size <N[KB|MB|GB]>     piece size (default 1 MB)    --pieces <N>  number of pieces
  --lines <N>              text mode: N lines per piece (or --pieces <N> pieces by line count)
     --csv                 CSV records: quoted fields may span lines (RFC 4180)
     --first-line          repeat the first line (header) in every piece
     --max-size <N[KB|MB|GB]>  a piece also ends before its file exceeds N bytes
     text mode writes plain text pieces ({ofw}_{oru}{ore}, no metadata): --metadata keeps the Kelvra format
  --pattern <text>         split after a pattern (0xHH = byte; 0x0D0x0A = CRLF)
     --occurrences <N>     occurrences per piece     --before  cut before the pattern
  --spanned                one piece per disk (asks for the next disk)
  --mask <mask>            piece names (default disk{num}.kvd; {oru} {orf} {ofw} {ore})
  --title --author --desc  piece set metadata          --id <text>  piece set id
  --no-headers             raw pieces (copy /b, cat)   --header <text>  repeated header
  --raw                    raw pieces named {orf}.{oru} (file.bin.001: HJSplit, 7-Zip, Total Commander)
  --crc-file               write <name>.crc (Total Commander; needs --no-headers or --raw)
  --manifest               write <name>.sha256 (sha256sum -c)   --join-script  write <name>.join.bat / .join.sh
  --header-lines <N>       lines of the file taken by the automatic header (--first-line)
  --header-first           write the --header text on piece 1 too
  --footer <text>          written at the end of every piece (0xHH)
  --bom                    repeat the byte order mark  --verify  read each piece back
  -y, --overwrite          replace existing pieces     --empty-dest  empty the folder first
  --overwrite-policy <p>   existing pieces: refuse (default), overwrite, skip, rename, ask
  --throttle <N[KB|MB|GB]> low impact: at most N bytes per second
  --block-pause <ms>       low impact: pause after each I/O block (0 to 60000)
  --first-sizes <list>     first pieces of these sizes (10MB,50MB), then --size (not with --pieces)
  --from-end               fill from the end: the last pieces are full, piece 1 takes the rest
  --only <list>            write only these pieces: 1,3-5,37- (37- = to the end)
  --regex <expr>           text mode: a record ends at each match (with --lines)
     --regex-group <N>     cut at group N (0 = the whole match)  --regex-before  cut before it
  --buffer <KB>            I/O buffer (64)             --reserve-first/--reserve-other <bytes>
  --morvel                 copy the Self-Uniting app next to the pieces (Morvel, or morvelc)
  --check                  validate only, write nothing (as -b without -i)
  -n  never ask (stop)     -q, --quiet  no progress    --log <file>  same as -l
  --lang <code>            language of the messages (fr, zh_TW…; default: the Options, else the system's)
  --version  --help
Exit: 0 ok, 1 source not readable, 2 destination problem, 3 invalid settings,
      4 split failed or stopped, 5 usage / nothing to do
)HELP";

TEST(KelvraCliOptions, HelpTextLineForLine) {
  std::string joined;
  for (const std::string& line : HelpLines()) joined += line + "\n";
  EXPECT_EQ(kExpectedHelp, joined);
  // Has to change with the text above whenever a help line is added or removed.
  EXPECT_EQ(45u, HelpLines().size());

  // Each capture has to be closed by GetCapturedStdout before the next one starts, as googletest
  // allows one at a time.
  testing::internal::CaptureStdout();
  PrintHelp("Kelvra 4.0 banner");
  // The view is turned into a string first because the plus operator does not join a string with a
  // string_view.
  EXPECT_EQ("Kelvra 4.0 banner\n" + std::string(kExpectedHelp),
            testing::internal::GetCapturedStdout());
  testing::internal::CaptureStdout();
  PrintHelp("");
  // With an empty banner the help must start at once, without an empty line in its place.
  EXPECT_EQ(kExpectedHelp, testing::internal::GetCapturedStdout());
}

}  // namespace
}  // namespace kelvra
