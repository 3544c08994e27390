// The Self-Uniting description reader. The "[pieces]" section is taken out of the text before the
// INI reader sees the rest, and its lines are read as views into the text, so that a set of a
// million pieces reads in one pass without a copy per line. Piece lines are split at "|" before
// their name is unescaped (the writer escapes a "|" inside a name as "\x7C").
#include "KelvraSfuReader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <limits>
#include <system_error>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraSfuDescLayout.h"
#include "KelvraSiblings.h"

namespace kelvra {
namespace {

constexpr std::size_t kReadBlockBytes = 1 << 20;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasControlByte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// An optional sign and decimal digits that fit; the INI reader's rule for numbers.
bool ParseInt64(std::string_view text, int64_t* value) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// One to eight hexadecimal digits.
bool ParseHex32(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Digits only; 0 when the field is not a number (the date check then refuses it).
int DateField(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// "yyyy-mm-dd hh:nn:ss" in local time; 0 (unknown) unless it is a real date and time of day.
std::time_t ParseCreated(std::string_view text) {
  if (text.size() != 19) return 0;
  const int year = DateField(text.substr(0, 4));
  const int month = DateField(text.substr(5, 2));
  const int day = DateField(text.substr(8, 2));
  const int hour = DateField(text.substr(11, 2));
  const int minute = DateField(text.substr(14, 2));
  const int second = DateField(text.substr(17, 2));
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return 0;
  if (hour > 23 || minute > 59 || second > 59) return 0;
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t created = ::mktime(&local);
  return created == static_cast<std::time_t>(-1) ? 0 : created;
}

std::string SourceText() { return Translate("the .ini file"); }

// A name read from the description that must be a file in the description's folder: the text
// after the last "/". Pieces are looked up under the names the splitter really wrote, and Linux
// names may hold "\" or other bytes that Windows forbids, so nothing else is changed. Empty when
// nothing usable is left ("", ".", "..", or a NUL byte, which would cut the path short).
// *reduced tells whether a folder part was dropped.
std::string PlainFileName(std::string_view name, bool* reduced) {
  const std::size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  *reduced = last.size() != name.size();
  if (last.empty() || last == "." || last == ".." ||
      last.find('\0') != std::string_view::npos) {
    return std::string();
  }
  return std::string(last);
}

// "headerImage" and "languageFile": a file beside the description, or nothing.
std::string ReadFileNameOption(const TIniFile& ini, std::string_view key,
                               std::vector<std::string>& warnings) {
  const std::string value =
      UnescapeValue(ini.ReadString(kSfuSectionOptions, key, std::string()));
  if (value.empty()) return value;
  if (HasControlByte(value)) {
    warnings.push_back(FormatText(
        Translate("The %s value read from %s holds a control character and is not used"),
        {key, SourceText()}));
    return std::string();
  }
  bool reduced = false;
  std::string name = PlainFileName(value, &reduced);
  if (name.empty()) {
    warnings.push_back(FormatText(Translate("The %s \"%s\" read from %s cannot be used"),
                                  {key, value, SourceText()}));
  } else if (reduced) {
    warnings.push_back(FormatText(
        Translate("The %s \"%s\" read from %s is not a plain file name: \"%s\" is used instead"),
        {key, value, SourceText(), name}));
  }
  return name;
}


// The description with its first "[pieces]" section taken out. Lines are told apart as the INI
// reader does (CR LF, LF or CR; trimmed; empty and ";" lines skipped; "[name]" opens a section,
// and of two sections of one name only the first is read).
struct TSplitDescription {
  std::string rest;                         // every other line, for the INI reader
  std::vector<std::string_view> pieceLines; // the section's lines, trimmed, in file order
  bool hasPieces = false;
};

TSplitDescription SplitOffPieces(std::string_view text) {
  TSplitDescription out;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  out.rest.reserve(std::min<std::size_t>(text.size(), 1 << 16));
  enum class TWhere { Other, Pieces, LaterPieces } where = TWhere::Other;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      if (EqualsNoCase(Trim(line.substr(1, line.size() - 2)), kSfuSectionPieces)) {
        where = out.hasPieces ? TWhere::LaterPieces : TWhere::Pieces;
        out.hasPieces = true;
        continue;
      }
      where = TWhere::Other;
    }
    if (where == TWhere::Pieces) {
      out.pieceLines.push_back(line);
    } else if (where == TWhere::Other) {
      out.rest.append(line);
      out.rest += '\n';
    }
  }
  return out;
}

// Text from the description as a message shows it: control bytes as "?", so that a crafted
// value cannot send terminal control sequences.
std::string Shown(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string InvalidPieceLine(const std::string& iniPath, std::string_view key,
                             std::string_view value) {
  return FormatText(Translate("Invalid piece line in %s: %s=%s"),
                    {iniPath, Shown(key), Shown(value)});
}

bool ReadPieces(const std::vector<std::string_view>& lines, const std::string& iniPath,
                TMorvelCompanion& companion, std::string* error) {
  companion.pieces.reserve(lines.size());
  for (const std::string_view line : lines) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;  // a plain entry is not a key
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));

    int64_t number = 0;
    if (!ParseInt64(key, &number) || number > std::numeric_limits<int32_t>::max()) number = 0;
    const std::size_t bar1 = value.find(kSfuPieceFieldSeparator);
    const std::size_t bar2 = bar1 == std::string_view::npos
                                 ? std::string_view::npos
                                 : value.find(kSfuPieceFieldSeparator, bar1 + 1);
    if (bar1 == std::string_view::npos || bar1 == 0 || bar2 == std::string_view::npos ||
        number < 1) {
      *error = InvalidPieceLine(iniPath, key, value);
      return false;
    }
    const std::string written = UnescapeValue(value.substr(0, bar1));
    bool reduced = false;
    std::string name = PlainFileName(written, &reduced);
    if (name.empty()) {
      *error = InvalidPieceLine(iniPath, key, value);
      return false;
    }
    if (reduced) {
      companion.warnings.push_back(FormatText(
          Translate("The piece name \"%s\" read from %s is not a plain file name: \"%s\" is "
                    "used instead"),
          {Shown(written), SourceText(), Shown(name)}));
    }

    TMorvelPieceEntry piece;
    piece.number = static_cast<uint32_t>(number);
    piece.name = std::move(name);
    if (!ParseInt64(value.substr(bar1 + 1, bar2 - bar1 - 1), &piece.size)) piece.size = -1;
    if (!ParseHex32(value.substr(bar2 + 1), &piece.crc32)) piece.crc32 = 0;
    companion.pieces.push_back(std::move(piece));
  }
  if (companion.pieces.empty()) {
    *error = FormatText(Translate("No piece listed in %s"), {iniPath});
    return false;
  }
  std::stable_sort(companion.pieces.begin(), companion.pieces.end(),
                   [](const TMorvelPieceEntry& a, const TMorvelPieceEntry& b) {
                     return a.number < b.number;
                   });
  return true;
}

std::string ReadText(const TIniFile& ini, std::string_view section, std::string_view key) {
  return UnescapeValue(ini.ReadString(section, key, std::string()));
}

}  // namespace

std::string UnescapeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char next = text[i + 1];
    if (next == '\\') {
      out += '\\';
      ++i;
    } else if (next == 'n') {
      out += "\r\n";
      ++i;
    } else if (next == 's') {
      out += ' ';
      ++i;
    } else if (next == 'x') {
      const int hi = i + 3 < text.size() ? HexDigit(text[i + 2]) : -1;
      const int lo = hi >= 0 ? HexDigit(text[i + 3]) : -1;
      if (lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
      } else {
        out += "\\x";  // not an escape after all; scanning goes on after the x
        ++i;
      }
    } else {
      out += c;
      out += next;
      ++i;
    }
  }
  return out;
}

bool ReadBoolOption(const TIniFile& ini, std::string_view key, bool def) {
  const std::string value(
      Trim(ini.ReadString(kSfuSectionOptions, key, def ? std::string("1") : std::string("0"))));
  if (value == "1") return true;
  if (value == "0") return false;
  return def;
}

bool ParseCompanion(std::string_view text, const std::string& iniPath,
                    TMorvelCompanion& companion, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  companion = TMorvelCompanion();
  companion.options = DefaultCompanionOptions();

  const TSplitDescription split = SplitOffPieces(text);
  const TIniFile ini(split.rest);
  if (!ini.SectionExists(kSfuSectionSource) || !split.hasPieces) {
    *error = FormatText(
        Translate("Not a Self-Uniting description (no [source] or [pieces] section): %s"),
        {iniPath});
    return false;
  }
  companion.format = ini.ReadInteger(kSfuSectionMorvel, kSfuKeyFormat, kSfuFormatVersion);

  TMorvelCompanionSet& set = companion.set;
  set.id = ReadText(ini, kSfuSectionSet, kSfuKeyId);
  set.label = ReadText(ini, kSfuSectionSet, kSfuKeyLabel);
  set.title = ReadText(ini, kSfuSectionSet, kSfuKeyTitle);
  set.author = ReadText(ini, kSfuSectionSet, kSfuKeyAuthor);
  set.description = ReadText(ini, kSfuSectionSet, kSfuKeyDescription);

  const std::string name = ReadText(ini, kSfuSectionSource, kSfuKeyName);
  int change = kNameUnchanged;
  set.name = SanitizeOutputName(name, kSfuDefaultSourceName, &change);
  if (change != kNameUnchanged) {
    companion.warnings.push_back(
        NameChangeWarning(change, name, SourceText(), set.name, /*isMask=*/false));
  }
  set.size = ini.ReadInt64(kSfuSectionSource, kSfuKeySize, kSfuDefaultSourceSize);
  set.sha256 = ini.ReadString(kSfuSectionSource, kSfuKeySha256, std::string());
  const int32_t pieceCount = ini.ReadInteger(kSfuSectionSource, kSfuKeyPieceCount, 0);
  set.pieceCount = pieceCount > 0 ? static_cast<uint32_t>(pieceCount) : 0;
  set.pieceMask = ReadText(ini, kSfuSectionSource, kSfuKeyPieceMask);
  set.created = ParseCreated(ini.ReadString(kSfuSectionSet, kSfuKeyCreated, std::string()));

  TMorvelCompanionOptions& opts = companion.options;
  opts.programName = ini.ReadString(kSfuSectionMorvel, kSfuKeyProgram, std::string());
  opts.welcome = ReadText(ini, kSfuSectionOptions, kSfuKeyWelcome);
  opts.messageAtStart = ReadText(ini, kSfuSectionOptions, kSfuKeyMessageAtStart);
  opts.messageAtEnd = ReadText(ini, kSfuSectionOptions, kSfuKeyMessageAtEnd);
  opts.aboutMessage = ReadText(ini, kSfuSectionOptions, kSfuKeyAbout);
  opts.customFolder = ReadText(ini, kSfuSectionOptions, kSfuKeyCustomFolder);
  if (HasControlByte(opts.customFolder)) {
    companion.warnings.push_back(FormatText(
        Translate("The %s value read from %s holds a control character and is not used"),
        {kSfuKeyCustomFolder, SourceText()}));
    opts.customFolder.clear();
  }
  opts.openParams = ReadText(ini, kSfuSectionOptions, kSfuKeyOpenParams);
  opts.headerImage = ReadFileNameOption(ini, kSfuKeyHeaderImage, companion.warnings);
  opts.languageFile = ReadFileNameOption(ini, kSfuKeyLanguageFile, companion.warnings);
  opts.destination =
      ini.ReadInteger(kSfuSectionOptions, kSfuKeyDestination, kSfuDefaultDestination);
  if (opts.destination < kSfuDestWindowsFolder || opts.destination > kSfuDestCustomFolder) {
    opts.destination = kSfuDefaultDestination;
  }
  opts.lockDestination = ReadBoolOption(ini, kSfuKeyLockDestination, opts.lockDestination);
  opts.askOverwrite = ReadBoolOption(ini, kSfuKeyAskOverwrite, opts.askOverwrite);
  opts.openAfter = ReadBoolOption(ini, kSfuKeyOpenAfter, opts.openAfter);
  opts.waitForEnd = ReadBoolOption(ini, kSfuKeyWaitForEnd, opts.waitForEnd);
  opts.deleteAfterRun = ReadBoolOption(ini, kSfuKeyDeleteAfterRun, opts.deleteAfterRun);
  opts.autoClose = ReadBoolOption(ini, kSfuKeyAutoClose, opts.autoClose);
  opts.autoStart = ReadBoolOption(ini, kSfuKeyAutoStart, opts.autoStart);
  opts.silent = ReadBoolOption(ini, kSfuKeySilent, opts.silent);

  if (!ReadPieces(split.pieceLines, iniPath, companion, error)) return false;
  if (set.pieceCount == 0) set.pieceCount = static_cast<uint32_t>(companion.pieces.size());
  return true;
}

bool ReadCompanion(const std::string& iniPath, TMorvelCompanion& companion, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  companion = TMorvelCompanion();
  companion.options = DefaultCompanionOptions();

  int err = 0;
  const int fd = OpenRegularFileForRead(iniPath, &err);
  if (fd < 0) {
    *error = err == ENOENT
                 ? FormatText(Translate("File not found: %s"), {iniPath})
                 : FormatText(Translate("Cannot read %s: %s"),
                              {iniPath, std::generic_category().message(err)});
    return false;
  }
  std::string text;
  std::string block(kReadBlockBytes, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got > 0) {
      text.append(block.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      const int readErr = errno;
      ::close(fd);
      *error = FormatText(Translate("Cannot read %s: %s"),
                          {iniPath, std::generic_category().message(readErr)});
      return false;
    }
  }
  ::close(fd);
  return ParseCompanion(text, iniPath, companion, error);
}

}  // namespace kelvra
