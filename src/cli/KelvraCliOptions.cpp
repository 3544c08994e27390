/*
 * Turns console arguments into a TOptions, and builds the help text. ParseOptions walks the
 * arguments once, recognises each by the option tables, and hands values to ApplyValueOption and
 * flags to ApplyFlag, which write into the job and its split request. Plain arguments are only
 * collected on the way; AssignPositionals shares them out at the end, when it is known which
 * switches still lack a path. Options act from left to right, so of two that set the same field
 * the later one wins. The first refusal stops the parse with a translated message and leaves what
 * was already applied in place.
 */
#include "KelvraCliOptions.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraIni.h"

namespace kelvra {
namespace {

// Options that take the next argument as their value. An entry here also needs a branch in
// ApplyValueOption: without one the value is consumed and dropped with no error. "--lang" is kept
// out and handled by name in ParseOptions, so it does not by itself make IsConsoleInvocation
// return true.
constexpr std::string_view kValueOptions[] = {
    "-o", "--dest", "--size", "--pieces", "--pattern", "--occurrences", "--mask", "--title",
    "--author", "--desc", "--header", "--buffer", "--reserve-first", "--reserve-other", "--id",
    "--log", "--project", "--batch", "--lines", "--header-lines", "--footer", "--max-size",
    "--overwrite-policy", "--throttle", "--block-pause", "--first-sizes", "--only", "--regex",
    "--regex-group"};

// Options that stand alone. As with the value options, an entry needs its branch in ApplyFlag,
// which ignores a name it does not know.
constexpr std::string_view kFlagOptions[] = {
    "--before", "--spanned", "--no-headers", "--bom", "--overwrite", "-y", "--empty-dest",
    "--verify", "--morvel", "--check", "-n", "-q", "--quiet", "--version", "--help", "--csv",
    "--metadata", "--first-line", "--header-first", "--raw", "--crc-file", "--manifest",
    "--join-script", "--from-end", "--regex-before"};

// Must be lower case: IsOldSwitchGroup lowers each item before it looks here, while the two tables
// above are matched exactly as typed.
constexpr std::string_view kOldSwitches[] = {"go", "c", "t", "b", "i", "s", "l"};

constexpr std::string_view kVersion = "4.0";
// Applied by ParseOptions when --raw comes without --mask.
constexpr std::string_view kRawMask = "{orf}.{oru}";

// The lines after the title and the usage line, each translated on its own.
constexpr std::string_view kHelpLines[] = {
    "kelvrac - [options]                              the source is standard input (copied to a temporary file first)",
    "kelvrac <source> -c <project.kvc> [options]      settings from a Kelvra 4 project",
    "kelvrac no -b[-i][-t] <batch.txt> [options]      Kelvra 3 batch file",
    "Kelvra 3 switches: -go split  -c project  -b batch  -i execute the batch (else check only)",
    "  -t (no effect)  -s silent (no output, never ask)  -l <file> write the log there",
    "Options (override the project / batch):",
    "  -o, --dest <folder>      destination (default: the folder of the source)",
    "  --size <N[KB|MB|GB]>     piece size (default 1 MB)    --pieces <N>  number of pieces",
    "  --lines <N>              text mode: N lines per piece (or --pieces <N> pieces by line count)",
    "     --csv                 CSV records: quoted fields may span lines (RFC 4180)",
    "     --first-line          repeat the first line (header) in every piece",
    "     --max-size <N[KB|MB|GB]>  a piece also ends before its file exceeds N bytes",
    "     text mode writes plain text pieces ({ofw}_{oru}{ore}, no metadata): --metadata keeps the Kelvra format",
    "  --pattern <text>         split after a pattern (0xHH = byte; 0x0D0x0A = CRLF)",
    "     --occurrences <N>     occurrences per piece     --before  cut before the pattern",
    "  --spanned                one piece per disk (asks for the next disk)",
    "  --mask <mask>            piece names (default disk{num}.kvd; {oru} {orf} {ofw} {ore})",
    "  --title --author --desc  piece set metadata          --id <text>  piece set id",
    "  --no-headers             raw pieces (copy /b, cat)   --header <text>  repeated header",
    "  --raw                    raw pieces named {orf}.{oru} (file.bin.001: HJSplit, 7-Zip, Total Commander)",
    "  --crc-file               write <name>.crc (Total Commander; needs --no-headers or --raw)",
    "  --manifest               write <name>.sha256 (sha256sum -c)   --join-script  write <name>.join.bat / .join.sh",
    "  --header-lines <N>       lines of the file taken by the automatic header (--first-line)",
    "  --header-first           write the --header text on piece 1 too",
    "  --footer <text>          written at the end of every piece (0xHH)",
    "  --bom                    repeat the byte order mark  --verify  read each piece back",
    "  -y, --overwrite          replace existing pieces     --empty-dest  empty the folder first",
    "  --overwrite-policy <p>   existing pieces: refuse (default), overwrite, skip, rename, ask",
    "  --throttle <N[KB|MB|GB]> low impact: at most N bytes per second",
    "  --block-pause <ms>       low impact: pause after each I/O block (0 to 60000)",
    "  --first-sizes <list>     first pieces of these sizes (10MB,50MB), then --size (not with --pieces)",
    "  --from-end               fill from the end: the last pieces are full, piece 1 takes the rest",
    "  --only <list>            write only these pieces: 1,3-5,37- (37- = to the end)",
    "  --regex <expr>           text mode: a record ends at each match (with --lines)",
    "     --regex-group <N>     cut at group N (0 = the whole match)  --regex-before  cut before it",
    "  --buffer <KB>            I/O buffer (64)             --reserve-first/--reserve-other <bytes>",
    "  --morvel                 copy the Self-Uniting app next to the pieces (Morvel, or morvelc)",
    "  --check                  validate only, write nothing (as -b without -i)",
    "  -n  never ask (stop)     -q, --quiet  no progress    --log <file>  same as -l",
    "  --lang <code>            language of the messages (fr, zh_TW…; default: the Options, else the system's)",
    "  --version  --help",
    "Exit: 0 ok, 1 source not readable, 2 destination problem, 3 invalid settings,",
    "      4 split failed or stopped, 5 usage / nothing to do",
};

// Exact, case-sensitive match. The array is taken by reference so that N is deduced and the loop
// covers the whole table.
template <std::size_t N>
bool InTable(const std::string_view (&table)[N], std::string_view arg) {
  for (const std::string_view entry : table) {
    if (entry == arg) return true;
  }
  return false;
}

// Plain ASCII test, independent of the locale and valid for negative char values, which
// std::isdigit does not accept.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional sign and decimal digits that fit a signed 64-bit integer; nothing else.
bool ParseWholeNumber(std::string_view text, int64_t& value) {
  // std::from_chars takes a minus sign but no plus, so the plus is removed here. The digit check
  // after it keeps "+-5" from passing as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || !IsDigit(text.front())) return false;
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: "12x" converts without an error but stops before the end, and a number
  // too large for 64 bits reaches the end with an error.
  return ec == std::errc() && end == text.data() + text.size();
}

// value may be overwritten even when the result is false, for example with a number outside the
// range, so callers use it only after success.
bool WholeInRange(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  return ParseWholeNumber(text, value) && value >= low && value <= high;
}

// Expects the unit trimmed and in upper case. Units are binary in every spelling: KB and KIB both
// mean 1024 bytes. multiplier stays untouched when the unit is unknown.
bool SizeMultiplier(const std::string& unit, int64_t& multiplier) {
  if (unit.empty() || unit == "B") {
    multiplier = 1;
  } else if (unit == "K" || unit == "KB" || unit == "KIB") {
    multiplier = 1024;
  } else if (unit == "M" || unit == "MB" || unit == "MIB") {
    multiplier = 1048576;
  } else if (unit == "G" || unit == "GB" || unit == "GIB") {
    multiplier = 1073741824;
  } else {
    return false;
  }
  return true;
}

// intDigits.fracDigits x multiplier, rounded half up, computed exactly: the integer part by
// checked multiplication, the fraction by long multiplication of its decimal digits, so no
// text can overflow or lose precision.
bool DecimalTimes(std::string_view intDigits, std::string_view fracDigits, int64_t multiplier,
                  int64_t& value) {
  int64_t whole = 0;
  // An empty integer part, as in ".5KB", counts as 0; std::from_chars would report it as an error.
  if (!intDigits.empty()) {
    const auto [end, ec] =
        std::from_chars(intDigits.data(), intDigits.data() + intDigits.size(), whole);
    if (ec != std::errc() || end != intDigits.data() + intDigits.size()) return false;
  }
  int64_t product = 0;
  // Large units can overflow with few digits: 9000000000 GB is about 9.66e18 bytes, above the
  // signed 64-bit maximum of about 9.22e18.
  if (__builtin_mul_overflow(whole, multiplier, &product)) return false;
  // fraction x multiplier: digits from the last, carrying; what is carried out of the first
  // digit is the integer part, the digit left in the first place decides the rounding.
  std::vector<int64_t> digits;
  // Works on the digits in place. For "1.5MB" the only digit gives 5 x 1048576 = 5242880, which
  // leaves digit 0 and carry 524288; added to 1048576 this makes 1572864.
  digits.reserve(fracDigits.size());
  for (const char c : fracDigits) digits.push_back(c - '0');
  int64_t carry = 0;
  for (std::size_t k = digits.size(); k-- > 0;) {
    // The carry stays below the multiplier, so t stays below ten times the multiplier, far from
    // overflow however many digits there are.
    const int64_t t = digits[k] * multiplier + carry;
    digits[k] = t % 10;
    carry = t / 10;
  }
  int64_t fraction = carry;
  // Rounding example: "0.0005KB" is 0.512 byte. The carry ends at 0 and the first digit at 5, so
  // the result is 1 byte.
  if (!digits.empty() && digits[0] >= 5) ++fraction;
  // The sum is checked too, since a product that just fits can still overflow when the fraction is
  // added.
  return !__builtin_add_overflow(product, fraction, &value);
}

// message is the untranslated text with one "%s" for arg; it is translated here, so call sites
// pass the literal. error may be null, and then only the caller's false tells of the failure.
void Fail(std::string* error, const char* message, std::string_view arg) {
  if (error) *error = FormatText(Translate(message), {arg});
}

// Applies one value option; false with its message when the value is refused.
bool ApplyValueOption(std::string_view option, const std::string& value, TOptions& options,
                      std::string* error) {
  TJob& job = options.job;
  TSplitRequest& request = job.request;
  int64_t n = 0;
  if (option == "-o" || option == "--dest") {
    request.dest = value;
    job.destGiven = true;
  } else if (option == "--size") {
    // False as the last argument refuses a size of 0; the reserved space and the throttle rate
    // pass true and accept it.
    if (!ParseConsoleSize(value, n, false)) {
      Fail(error, "Invalid size: %s", value);
      return false;
    }
    request.pieceSize = n;
    job.sizeMode = kSizeModeSize;
  } else if (option == "--pieces") {
    if (!WholeInRange(value, 1, std::numeric_limits<int64_t>::max(), n)) {
      Fail(error, "Invalid piece count: %s", value);
      return false;
    }
    job.pieceCount = n;
    job.pieceCountGiven = true;
    if (job.sizeMode == kSizeModeText) {
      job.linesPerPiece = 0;
    } else {
      job.sizeMode = kSizeModeCount;
    }
  } else if (option == "--pattern") {
    request.occurrencePattern = value;
    job.sizeMode = kSizeModePattern;
  } else if (option == "--occurrences") {
    if (!WholeInRange(value, 1, std::numeric_limits<int64_t>::max(), n)) {
      Fail(error, "Invalid occurrence count: %s", value);
      return false;
    }
    request.occurrenceNumber = n;
  } else if (option == "--mask") {
    request.pieceNameMask = value;
    job.maskGiven = true;
  } else if (option == "--title") {
    request.pieceSetTitle = value;
  } else if (option == "--author") {
    request.pieceSetAuthor = value;
  } else if (option == "--desc") {
    request.pieceSetDesc = value;
  } else if (option == "--header") {
    // --header and --first-line write the same two fields, so the later one decides: --first-line
    // clears a text given before it, and --header replaces the empty text.
    request.insertCustomHeader = true;
    request.customHeader = value;
  } else if (option == "--buffer") {
    // The option is in KB and the request in bytes, so 64 becomes 65536. The multiplication is
    // checked because the range test admits counts whose byte size would not fit.
    int64_t bytes = 0;
    if (!WholeInRange(value, 1, std::numeric_limits<int64_t>::max(), n) ||
        __builtin_mul_overflow(n, int64_t{1024}, &bytes)) {
      Fail(error, "Invalid buffer size: %s", value);
      return false;
    }
    request.bufferSize = bytes;
  } else if (option == "--reserve-first" || option == "--reserve-other") {
    if (!ParseConsoleSize(value, n, true)) {
      Fail(error, "Invalid reserved space: %s", value);
      return false;
    }
    (option == "--reserve-first" ? request.reserveFirstPiece : request.reserveOtherPieces) = n;
  } else if (option == "--id") {
    request.pieceSetID = value;
  } else if (option == "--log") {
    options.logPath = value;
    options.writeLog = true;
  } else if (option == "--project") {
    options.projectPath = value;
    options.useProject = true;
  } else if (option == "--batch") {
    options.batchPath = value;
    options.useBatch = true;
  } else if (option == "--lines") {
    if (!WholeInRange(value, 1, std::numeric_limits<int64_t>::max(), n)) {
      Fail(error, "Invalid line count: %s", value);
      return false;
    }
    job.linesPerPiece = n;
    job.sizeMode = kSizeModeText;
  } else if (option == "--header-lines") {
    if (!WholeInRange(value, 1, std::numeric_limits<int32_t>::max(), n)) {
      Fail(error, "Invalid header line count: %s", value);
      return false;
    }
    request.headerLines = static_cast<int32_t>(n);
  } else if (option == "--footer") {
    request.insertFooter = true;
    request.footer = value;
  } else if (option == "--max-size") {
    if (!ParseConsoleSize(value, n, false)) {
      Fail(error, "Invalid maximum piece size: %s", value);
      return false;
    }
    job.maxSize = n;
    job.maxSizeGiven = true;
  } else if (option == "--overwrite-policy") {
    // Stored as a trimmed lower-case word without checking it against the known policies. -y and
    // --overwrite write "overwrite" into the same field, so the last of these options wins.
    job.overwriteChoice = AsciiLower(TrimAsciiBlanks(value));
  } else if (option == "--throttle") {
    if (!ParseConsoleSize(value, n, true)) {
      Fail(error, "Invalid rate: %s", value);
      return false;
    }
    request.throttleBytesPerSec = n;
    // The mark is cleared together with the accepted value, so one set earlier does not outlive
    // it. --block-pause clears the same mark.
    job.throttleInvalid = false;
  } else if (option == "--block-pause") {
    if (!WholeInRange(value, 0, std::numeric_limits<int64_t>::max(), n)) {
      Fail(error, "Invalid pause: %s", value);
      return false;
    }
    request.throttlePauseMs = n;
    job.throttleInvalid = false;
  } else if (option == "--first-sizes") {
    // Parsed into a local list first, so a refused list leaves the job's sizes as they were.
    TPieceSizeArray sizes;
    if (!ParseSizeList(value, sizes)) {
      Fail(error, "Invalid list of sizes: %s", value);
      return false;
    }
    job.firstSizes = std::move(sizes);
    job.firstSizesGiven = true;
    // An explicit list also switches this off, so that the sizes given here are not left beside
    // it.
    job.progressiveEnabled = false;
    job.firstSizesInvalid = false;
  } else if (option == "--only") {
    // Kept as text; the list of piece numbers is not parsed at this point.
    request.pieces = value;
    job.piecesListEmpty = false;
  } else if (option == "--regex") {
    request.recordSeparatorRegex = value;
    job.regexGiven = true;
    job.regexEmpty = false;
  } else if (option == "--regex-group") {
    if (!WholeInRange(value, 0, std::numeric_limits<int32_t>::max(), n)) {
      Fail(error, "Invalid group number: %s", value);
      return false;
    }
    request.recordRegexGroup = n;
  }
  return true;
}

// Cannot fail: a flag has no value to refuse. Combinations of flags are not checked here either.
void ApplyFlag(std::string_view flag, TOptions& options) {
  TJob& job = options.job;
  TSplitRequest& request = job.request;
  if (flag == "--before") {
    request.occurrenceSplitBefore = true;
  } else if (flag == "--spanned") {
    request.spanned = true;
  } else if (flag == "--no-headers") {
    request.noPieceHeaders = true;
  } else if (flag == "--bom") {
    request.insertBOM = true;
  } else if (flag == "--overwrite" || flag == "-y") {
    job.overwriteChoice = "overwrite";
  } else if (flag == "--empty-dest") {
    request.emptyDestFolder = true;
  } else if (flag == "--verify") {
    request.verifyEachPiece = true;
  } else if (flag == "--morvel") {
    request.createMorvel = true;
    job.morvelGiven = true;
  } else if (flag == "--check") {
    options.checkOnly = true;
  } else if (flag == "-n") {
    options.neverAsk = true;
  } else if (flag == "-q" || flag == "--quiet") {
    options.quiet = true;
  } else if (flag == "--version") {
    options.showVersion = true;
  } else if (flag == "--help") {
    options.showHelp = true;
  } else if (flag == "--csv") {
    job.csv = true;
    // With a pattern the mode stays, and the run refuses the pair.
    if (job.sizeMode < kSizeModePattern) job.sizeMode = kSizeModeText;
  } else if (flag == "--metadata") {
    job.metadataChosen = true;
  } else if (flag == "--first-line") {
    request.insertCustomHeader = true;
    request.customHeader.clear();
  } else if (flag == "--header-first") {
    request.headerOnFirstPiece = true;
  } else if (flag == "--raw") {
    // Sets the same request field as --no-headers. The matching piece mask is not set here because
    // a --mask may still follow; ParseOptions decides once all arguments are read.
    request.noPieceHeaders = true;
    job.raw = true;
  } else if (flag == "--crc-file") {
    request.writeCrcFile = true;
    job.crcFileGiven = true;
  } else if (flag == "--manifest") {
    request.writeManifest = true;
    job.manifestGiven = true;
  } else if (flag == "--join-script") {
    request.writeJoinScript = true;
    job.joinScriptGiven = true;
  } else if (flag == "--from-end") {
    request.fillFromEnd = true;
    job.fromEndGiven = true;
  } else if (flag == "--regex-before") {
    request.recordRegexCutBefore = true;
  }
}

// The positional arguments become the source and the paths of -c, -b and -l.
bool AssignPositionals(const std::vector<std::string>& positional, TOptions& options,
                       std::string* error) {
  // path points into options, so an assignment through it fills the option directly. missing is
  // the untranslated message for a switch that ends without a path.
  struct TPathSwitch {
    bool on;
    std::string* path;
    const char* missing;
  };
  const TPathSwitch switches[] = {
      {options.useProject, &options.projectPath, "-c needs the project file"},
      {options.useBatch, &options.batchPath, "-b needs the batch file"},
      {options.writeLog, &options.logPath, "-l needs the log file"}};
  // Counts the switches that still wait for a path. One whose path came with --project, --batch or
  // --log takes no positional argument.
  std::size_t needed = 0;
  for (const TPathSwitch& s : switches) {
    if (s.on && s.path->empty()) ++needed;
  }
  std::size_t next = 0;
  // Only an argument beyond those needed can be the source. With "no -b batch.txt" there are two
  // arguments and one is needed: "no" is taken first and, naming no file, is not kept as a source,
  // then batch.txt becomes the batch path. With "-b batch.txt" nothing is left over and no source
  // is set.
  if (positional.size() > needed) {
    // The old usage "kelvrac no -b <batch.txt>" puts a placeholder where the source goes: with
    // a batch file, a first argument that names no file is consumed without becoming a source.
    const std::string& first = positional[next++];
    if (!options.useBatch || LongFileExists(first)) options.sources.push_back(first);
  }
  // Paths are handed out in table order, project, batch, then log, whatever the order of the
  // switches on the command line. The first switch left without an argument gives the error.
  for (const TPathSwitch& s : switches) {
    if (!s.on || !s.path->empty()) continue;
    if (next >= positional.size()) {
      if (error) *error = Translate(s.missing);
      return false;
    }
    *s.path = positional[next++];
  }
  if (next < positional.size()) {
    Fail(error, "Unexpected argument: %s", positional[next]);
    return false;
  }
  // Tested after the paths are assigned, so when one of them is also missing, the message about
  // the missing path is given instead.
  if (options.useProject && options.useBatch) {
    if (error) *error = Translate("-c and -b cannot be used together");
    return false;
  }
  return true;
}

}  // namespace

// Discards whatever the job held. The size, mode and count are set after DefaultSplitRequest so
// that they stand whatever it fills in: pieces of 1 MB, in size mode, unless an option changes
// that.
void InitJob(TJob& job) {
  job = TJob{};
  DefaultSplitRequest(job.request);
  job.request.pieceSize = 1048576;
  job.sizeMode = kSizeModeSize;
  job.pieceCount = 2;
}

// These views cover tables with static storage, so callers may keep them for the life of the
// program.
std::span<const std::string_view> ValueOptions() { return kValueOptions; }
std::span<const std::string_view> FlagOptions() { return kFlagOptions; }
std::span<const std::string_view> OldSwitches() { return kOldSwitches; }

// Splits a joined group such as "-b-i-t" into "b", "i" and "t", ignoring case. switches may be
// null when only the answer matters; otherwise it is emptied first and filled only on success.
bool IsOldSwitchGroup(std::string_view arg, std::vector<std::string>* switches) {
  if (switches) switches->clear();
  if (arg.size() <= 1 || arg[0] != '-' || arg.substr(0, 2) == "--") return false;
  std::vector<std::string> items;
  std::string_view rest = arg.substr(1);
  while (!rest.empty()) {
    const std::size_t dash = rest.find('-');
    const std::string_view item = rest.substr(0, dash);
    rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
    // A doubled or trailing dash gives an empty item, which is skipped: "-b--i" reads as "-b-i".
    if (item.empty()) continue;
    std::string lower = AsciiLower(item);
    // One unknown item refuses the whole group, so "-b-x" sets nothing and ParseOptions reports it
    // as an unknown option.
    if (!InTable(kOldSwitches, lower)) return false;
    items.push_back(std::move(lower));
  }
  if (items.empty()) return false;
  if (switches) *switches = std::move(items);
  return true;
}

// True as soon as one argument is an option known here. Paths alone give false, and so does an
// unknown option. Values are not told apart from options, since nothing is parsed yet.
bool IsConsoleInvocation(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "-?" || arg == "-" || InTable(kValueOptions, arg) ||
        InTable(kFlagOptions, arg) || IsOldSwitchGroup(arg, nullptr))
      return true;
  }
  return false;
}

// The order of the tests matters: the tables come before the old switch groups, and the test for
// an unknown option comes last, so it sees only what nothing else claimed.
bool ParseOptions(std::span<const std::string> args, TOptions& options, std::string* error) {
  std::vector<std::string> positional;
  std::vector<std::string> group;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (InTable(kValueOptions, arg) || arg == "--lang") {
      if (i + 1 >= args.size()) {
        Fail(error, "Option %s needs a value", arg);
        return false;
      }
      // The next argument is taken whatever it looks like: in "--size --check" the size is
      // "--check", which is then refused as invalid.
      const std::string& value = args[++i];
      // "--lang" only consumes its value: the language is chosen before parsing.
      if (arg != "--lang" && !ApplyValueOption(arg, value, options, error)) return false;
    } else if (InTable(kFlagOptions, arg)) {
      ApplyFlag(arg, options);
    } else if (arg == "-h" || arg == "-?") {
      options.showHelp = true;
    } else if (arg == "-") {
      options.sourceIsStdin = true;
      // "-" is also kept as a positional argument, so it counts and takes its place like a source
      // path.
      positional.push_back(arg);
    } else if (IsOldSwitchGroup(arg, &group)) {
      // "go" and "t" are accepted without setting anything. The switches that need a path only
      // raise their mark here; AssignPositionals finds the path.
      for (const std::string& item : group) {
        if (item == "c") options.useProject = true;
        if (item == "b") options.useBatch = true;
        if (item == "i") options.executeBatch = true;
        if (item == "s") options.silent = true;
        if (item == "l") options.writeLog = true;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      Fail(error, "Unknown option: %s", arg);
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  // Done after the loop so that an explicit --mask wins whether it comes before or after --raw.
  if (options.job.raw && !options.job.maskGiven)
    options.job.request.pieceNameMask = std::string(kRawMask);
  return AssignPositionals(positional, options, error);
}

// Reads a number and an optional unit, in either case, with blanks allowed between them: "10 mb"
// is 10485760. On a refusal value is 0.
bool ParseConsoleSize(std::string_view text, int64_t& value, bool allowZero) {
  value = 0;
  text = TrimAsciiBlanks(text);
  std::size_t n = 0;
  while (n < text.size() && (IsDigit(text[n]) || text[n] == ',' || text[n] == '.')) ++n;
  std::string number(text.substr(0, n));
  const std::string unit = AsciiUpper(TrimAsciiBlanks(text.substr(n)));
  // Only the first comma becomes the decimal point. "1,5MB" is read as 1.5 MB, while "1,234,567"
  // keeps its second comma and is refused below, so grouped digits are never mistaken for a
  // fraction.
  if (const std::size_t comma = number.find(','); comma != std::string::npos) number[comma] = '.';
  int64_t multiplier = 0;
  if (number.empty() || !SizeMultiplier(unit, multiplier)) return false;
  if (number.find(',') != std::string::npos) return false;
  int64_t result = 0;
  const std::size_t dot = number.find('.');
  if (dot == std::string::npos) {
    if (!DecimalTimes(number, {}, multiplier, result)) return false;
  } else {
    const std::string_view intDigits = std::string_view(number).substr(0, dot);
    const std::string_view fracDigits = std::string_view(number).substr(dot + 1);
    // A fraction needs a unit above the byte: "1.5" is refused, "1.5KB" gives 1536. A second
    // point, or a point with no digit on either side, is refused as well; ".5KB" and "5.KB" are
    // accepted.
    if (multiplier == 1 || fracDigits.find('.') != std::string_view::npos ||
        (intDigits.empty() && fracDigits.empty()))
      return false;
    if (!DecimalTimes(intDigits, fracDigits, multiplier, result)) return false;
  }
  value = result;
  // The test is on the rounded result, so "0.0001KB", about a tenth of a byte, becomes 0 and
  // passes only where zero is allowed.
  return result > 0 || (result == 0 && allowZero);
}

// The text of each line is itself what Translate receives, so changing a line here also changes
// what is looked up. The usage line is added untranslated.
std::vector<std::string> HelpLines() {
  std::vector<std::string> lines;
  lines.push_back(FormatText(Translate("Kelvra %s command line — splits a file into pieces"),
                             {kVersion}));
  lines.emplace_back("kelvrac <source> [-go] [options]");
  for (const std::string_view line : kHelpLines) lines.push_back(Translate(std::string(line)));
  return lines;
}

// The whole text is built first and goes out in one write, followed by a flush. An empty banner
// adds no blank line.
void PrintHelp(std::string_view banner) {
  std::string text;
  if (!banner.empty()) {
    text.append(banner);
    text += '\n';
  }
  for (const std::string& line : HelpLines()) {
    text += line;
    text += '\n';
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace kelvra
