// The Self-Uniting description writer. The file's layout and escapes are drawn in
// KelvraSfuDescLayout.h, which the description reader shares.
#include "KelvraSfuDesc.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "KelvraAscii.h"
#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraSfuDescLayout.h"

namespace kelvra {
namespace {

// EmitSelfUnitingApp places a program, an optional header image, a language file and a text
// description in one output folder. The program name is settled first because the description's
// name derives from it, and both are reserved before any companion is copied. The description is
// written last, since it records the names the copies really received. A program or companion that
// cannot be copied is reported and the work goes on, but success needs both the program and the
// description. BuildDescription only formats text, and relies on EscapeValue to keep each free
// text on one line.
constexpr const char* kDefaultProgramName = "Morvel";
constexpr const char* kConsoleProgramName = "morvelc";

std::string Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// The extension of a file name: from its last "." (none when the name has no ".").
std::size_t ExtensionPos(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // Returning the full length for a name without "." lets callers cut with substr and need no
  // special case.
  return dot == std::string_view::npos ? name.size() : dot;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithDelimiter(const std::string& folder) {
  // An empty folder stays empty, because a "/" added here would turn the current folder into the
  // root.
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

std::string AbsoluteFolder(const std::string& folder) {
  if (folder.empty() || folder.front() == '/') return WithDelimiter(folder);
  std::string cwd;
  // With a null buffer getcwd allocates the result itself, so it is copied and then freed here.
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  }
  // If the current folder cannot be read, the relative path is kept and still resolves against it
  // when files are opened.
  if (cwd.empty()) return WithDelimiter(folder);
  return WithDelimiter(WithDelimiter(cwd) + folder);
}

bool HasControlChar(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // The cast keeps UTF-8 bytes above 0x7F from turning negative where char is signed, which
    // would make them pass for control characters.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

// Copies source over target through a temporary name in the same folder renamed at the end, so
// that a failure leaves no partial file under the final name and keeps an older target intact; a
// link planted under the target's name is replaced, never followed. mode, when not negative, is
// applied to the result; a device, FIFO or socket under the name is refused. False with the
// reason.
bool CopyReplacing(const std::string& source, const std::string& target, int mode,
                   std::string* err) {
  TReplaceFileOptions options;
  options.mode = mode;
  return ReplaceFileWithCopy(target, source, options, nullptr, err);
}

// Names already taken in the output folder by this emission or by the set itself; a companion
// file never replaces one of them (the comparison ignores ASCII case, for FAT and Windows).
struct TTakenNames {
  // The two lists are kept apart because a clash with a companion and a clash with a piece are
  // reported differently.
  std::vector<std::string> companions;  // program, description, files copied so far
  std::vector<std::string> pieces;

  static bool Holds(const std::vector<std::string>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& n) { return EqualsNoCase(n, name); });
  }
};

enum class TCompanionKind { HeaderImage, LanguageFile };

std::string KindText(TCompanionKind kind, const char* headerText, const char* languageText) {
  return Translate(kind == TCompanionKind::HeaderImage ? headerText : languageText);
}

// The companion-file rule for a header image or a language file named by the user. Returns the
// copied file's name, or empty with a warning.
std::string CopyCompanionFile(TCompanionKind kind, const std::string& given,
                              const std::string& folder, TTakenNames& taken,
                              std::vector<std::string>& warnings) {
  const std::string path = Trim(given);
  if (path.empty()) return {};
  if (!LongFileExists(path)) {
    warnings.push_back(FormatText(
        KindText(kind, "The header image \"%s\" was not found: the default one is used",
                 "The language file \"%s\" was not found: the default one is used"),
        {path}));
    return {};
  }
  const std::string name = FileNameOf(path);
  // This comes before the same-file test, so a user's file that is itself the program or the
  // description is refused even when it already lies in the output folder.
  if (TTakenNames::Holds(taken.companions, name)) {
    warnings.push_back(FormatText(
        KindText(kind,
                 "The header image \"%s\" has the name of a companion file and was not copied",
                 "The language file \"%s\" has the name of a companion file and was not copied"),
        {path}));
    return {};
  }
  const std::string target = folder + name;
  // A file already in place needs no copy. Its name is still recorded, so that a later companion
  // of the same name cannot replace it.
  if (SameFile(path, target)) {
    taken.companions.push_back(name);
    return name;
  }
  std::string err;
  // A clash with a piece only sets the reason and skips the copy; it then shares the warning below
  // with a failed copy.
  if (TTakenNames::Holds(taken.pieces, name)) {
    err = Translate("a piece of the set has that name");
  } else if (CopyReplacing(path, target, -1, &err)) {
    taken.companions.push_back(name);
    return name;
  }
  warnings.push_back(FormatText(KindText(kind, "The header image \"%s\" could not be copied: %s",
                                         "The language file \"%s\" could not be copied: %s"),
                                {path, err}));
  return {};
}

std::string CreatedText(std::time_t created) {
  // Zero stands for an unknown creation time and leaves the value empty instead of writing a date
  // in 1970.
  if (created == 0) return {};
  struct tm local {};
  if (::localtime_r(&created, &local) == nullptr) return {};
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// The digest is written unescaped, so only hexadecimal digits may reach the file.
std::string DigestText(const std::string& sha256) {
  std::string out;
  for (char c : sha256) {
    const char l = AsciiLowerChar(c);
    // One foreign character discards the whole digest: "AB12" becomes "ab12", but "12g4" becomes
    // an empty value.
    if (!((l >= '0' && l <= '9') || (l >= 'a' && l <= 'f'))) return {};
    out += l;
  }
  return out;
}

std::string UserDecimalSeparator() {
  // The separator is determined once, on first use, and kept for the process. A separate locale
  // object reads the user's numeric setting without changing the program's own locale.
  static const std::string separator = [] {
    std::string sep = ".";
    locale_t loc = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (loc != static_cast<locale_t>(nullptr)) {
      const char* radix = ::nl_langinfo_l(RADIXCHAR, loc);
      // radix belongs to loc, so it must be copied before freelocale releases it.
      if (radix != nullptr && *radix != '\0') sep = radix;
      ::freelocale(loc);
    }
    return sep;
  }();
  return separator;
}

}  // namespace

TMorvelCompanionOptions DefaultCompanionOptions() { return TMorvelCompanionOptions{}; }

std::string FindSelfUnitingProgram(const std::string& folder) {
  const std::string dir = WithDelimiter(folder);
  const std::string program = dir + kDefaultProgramName;
  const std::string console = dir + kConsoleProgramName;
  // The console program is chosen only when it exists and the default one does not. When neither
  // exists the default path is returned, so a result does not prove that the file is there;
  // EmitSelfUnitingApp tests it again and names it in its message.
  if (!LongFileExists(program) && LongFileExists(console)) return console;
  return program;
}

std::string NormalizeProgramName(const std::string& name) {
  const std::string trimmed = Trim(name);
  const std::size_t cut = trimmed.find_last_of("/\\");
  // The second trim removes spaces that the cut uncovers: "tools/ Setup" becomes "Setup".
  const std::string last = Trim(cut == std::string::npos ? trimmed : trimmed.substr(cut + 1));
  // A name ending in ".ini" is refused because DescriptionNameFor would give the same name, and
  // the description would then replace the program just copied. Control characters must go too,
  // since BuildDescription writes this name unescaped.
  if (last.empty() || last == "." || last == ".." || HasControlChar(last) ||
      EqualsNoCase(std::string_view(last).substr(ExtensionPos(last)), ".ini")) {
    return kDefaultProgramName;
  }
  return last;
}

// An empty name passes this test; NormalizeProgramName is what replaces it with the default.
bool ProgramNameIsValid(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || std::string_view("\"\\/:*?<>|").find(c) != std::string_view::npos;
  });
}

// Only the last extension is exchanged: "my.app.exe" gives "my.app.ini", and "morvel" gives
// "morvel.ini".
std::string DescriptionNameFor(const std::string& exeName) {
  return exeName.substr(0, ExtensionPos(exeName)) + ".ini";
}

TEffectiveLanguageFile EffectiveLanguageFile(const TMorvelCompanionOptions& opts) {
  TEffectiveLanguageFile result;
  const std::string given = Trim(opts.languageFile);
  // A ".kvl" file is treated as if none had been given, silently; EmitSelfUnitingApp adds the
  // warning. If no catalog is found either, the path stays empty and no language file is copied.
  if (!given.empty() && !EndsWithNoCase(given, ".kvl")) {
    result.path = given;
    return result;
  }
  std::string code;
  const std::string own = FindCatalogFile(CurrentLanguage(), &code);
  if (!own.empty()) {
    result.path = own;
    // This tells the emitter to name the copy after the language code and not after the catalog's
    // own file name.
    result.isOwnCatalog = true;
    result.code = code;
  }
  return result;
}

// Missing or unreadable files count as zero, so the sum can be formed before the user has
// corrected a path. The slack is added even when no file is found.
int64_t CompanionSize(const std::string& programPath, const TMorvelCompanionOptions& opts) {
  if (opts.ignoreSize) return 0;
  const auto sizeOrZero = [](const std::string& path) -> int64_t {
    if (path.empty()) return 0;
    const int64_t size = LongFileSize(path);
    return size > 0 ? size : 0;
  };
  return sizeOrZero(programPath) + sizeOrZero(Trim(opts.headerImage)) +
         sizeOrZero(EffectiveLanguageFile(opts).path) + kCompanionSizeSlack;
}

std::string EscapeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The backslash is escaped as well, so that a text containing a literal \n cannot be mistaken
    // for a line break when it is read back.
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r' || c == '\n') {
      // A CR LF pair is taken as one line break, and a lone CR or LF gives the same escape.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\\n";
    } else if (static_cast<unsigned char>(c) < 32) {
      // Other control characters become two hexadecimal digits: a tab, 9, is split into 0 and 9
      // and written as \x09.
      static const char kHex[] = "0123456789ABCDEF";
      const auto u = static_cast<unsigned char>(c);
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  // The outer spaces are replaced after the loop, which would otherwise double the backslash of
  // \s. Inner spaces stay as they are. A text of one space becomes \s here and then ends in "s",
  // so the next line does not escape it again.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  if (!out.empty() && out.back() == ' ') out.replace(out.size() - 1, 1, "\\s");
  return out;
}

namespace {

// One line of text with its placeholders expanded; *hadPlaceholder tells whether it held any.
std::string ExpandLine(std::string_view text, const TMorvelCompanionSet& set,
                       bool* hadPlaceholder) {
  const std::pair<std::string_view, std::string> kPlaceholders[] = {
      {"{filename}", set.name},
      {"{fullsize}", std::to_string(set.size)},
      {"{size}", FormatSize(set.size)},
      {"{piececount}", std::to_string(set.pieceCount)},
      {"{author}", set.author},
      {"{desc}", set.description},
  };
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool replaced = false;
    if (text[i] == '{') {
      for (const auto& [key, value] : kPlaceholders) {
        // Near the end of the text substr returns fewer characters than the key has, so the
        // comparison fails without reading past the end.
        if (EqualsNoCase(text.substr(i, key.size()), key)) {
          // The value goes straight to the output and is not scanned again: a description that
          // contains "{size}" shows those characters literally.
          out += value;
          i += key.size();
          replaced = true;
          *hadPlaceholder = true;
          break;
        }
      }
    }
    // A "{" that starts no known placeholder is ordinary text.
    if (!replaced) out += text[i++];
  }
  return out;
}

bool IsBlankLine(std::string_view line) {
  // The line-end characters count as blank because the lines passed here still carry them.
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string ExpandPlaceholders(std::string_view text, const TMorvelCompanionSet& set) {
  // The lines, each with its line end (the last one may have none), expanded. A line that held
  // placeholders and nothing else to show (an author or a description left empty) is left out,
  // so that no gap stands where its value would have been.
  struct TLine {
    std::string text;
    bool isLeftOut;
  };
  std::vector<TLine> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t lineEnd = text.find('\n', start);
    const std::size_t next = lineEnd == std::string_view::npos ? text.size() : lineEnd + 1;
    bool hadPlaceholder = false;
    std::string expanded = ExpandLine(text.substr(start, next - start), set, &hadPlaceholder);
    // A line that was blank from the start held no placeholder, so it is kept and goes on
    // separating paragraphs.
    const bool isLeftOut = hadPlaceholder && IsBlankLine(expanded);
    lines.push_back({std::move(expanded), isLeftOut});
    start = next;
  }
  std::vector<std::string> kept;
  // With an empty description, the lines "Hi", "", "{desc}", "", "Bye" give "Hi", "", "Bye": the
  // third is left out and takes the fourth along.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].isLeftOut) {
      kept.push_back(std::move(lines[i].text));
      continue;
    }
    // A paragraph of its own also takes one of the blank lines around it along, so that the
    // paragraphs before and after it keep one blank line between them, not two.
    const bool isParagraphStart = kept.empty() || IsBlankLine(kept.back());
    const bool isBlankNext = i + 1 < lines.size() && !lines[i + 1].isLeftOut &&
                             IsBlankLine(lines[i + 1].text);
    // A left-out line directly below text belongs to that paragraph, so only the line itself goes
    // and a blank line after it still ends the paragraph.
    if (!isParagraphStart) continue;
    // When several left-out lines follow each other, the next one is not a blank line here, so
    // only the last of them takes the blank line after it.
    if (isBlankNext) {
      ++i;
    } else if (i + 1 == lines.size() && !kept.empty()) {
      kept.pop_back();
    }
  }
  std::string out;
  for (const std::string& line : kept) out += line;
  // The last line of the text had no line end: neither has the last one kept.
  if (!text.empty() && text.back() != '\n' && !out.empty() && out.back() == '\n') {
    // For "Hi", CR LF and an empty "{author}", the kept line still has its CR LF; both characters
    // go and "Hi" remains.
    out.pop_back();
    if (!out.empty() && out.back() == '\r') out.pop_back();
  }
  return out;
}

std::string FormatSize(int64_t bytes, std::string_view decimalSeparator) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  // Starting at -1 is sound because values below 1024 have already returned: the loop runs at
  // least once and the index is 0 or more when it is used.
  int unit = -1;
  // The limit keeps the index within the four units, so very large sizes stay in TB: 5120 TB is
  // not converted further.
  while (unit < 3 && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  // "0.##": two decimals at most, trailing zeros dropped, no grouping.
  const auto hundredths = static_cast<int64_t>(std::llround(value * 100.0));
  std::string text = std::to_string(hundredths / 100);
  int64_t fraction = hundredths % 100;
  if (fraction != 0) {
    text += decimalSeparator;
    // The tens digit is written even when it is 0, so a fraction of 5 gives "05" and not "5".
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text + " " + kUnits[unit];
}

// The decimal separator therefore follows the locale of the machine that writes the description.
std::string FormatSize(int64_t bytes) { return FormatSize(bytes, UserDecimalSeparator()); }

std::string EscapePieceName(std::string_view name) {
  std::string out;
  // EscapeValue runs first, so the separator's own escape is added afterwards and is not escaped
  // again. A separator left inside a name would shift the size and checksum fields behind it.
  for (const char c : EscapeValue(name)) {
    if (c == kSfuPieceFieldSeparator) {
      out += kSfuPieceSeparatorEscape;
    } else {
      out += c;
    }
  }
  return out;
}

// The caller passes pieces sorted by number, because the first element is recorded as the first
// piece. An empty headerName or languageName means that no such file was copied.
std::string BuildDescription(const TMorvelCompanionSet& set, const TMorvelCompanionOptions& opts,
                             const TMorvelPieceList& pieces, const std::string& exeName,
                             const std::string& headerName, const std::string& languageName) {
  std::string out;
  // The value is written as given, so each caller must escape free text itself; an unescaped line
  // break would start a new entry.
  const auto line = [&out](std::string_view key, std::string_view value) {
    out.append(key).append("=").append(value).append("\r\n");
  };
  const auto section = [&out](std::string_view name) {
    out.append("[").append(name).append("]\r\n");
  };
  const auto flag = [](bool b) { return b ? "1" : "0"; };

  section(kSfuSectionMorvel);
  line(kSfuKeyFormat, std::to_string(kSfuFormatVersion));
  line(kSfuKeyProgram, exeName);
  out += "\r\n";

  section(kSfuSectionSet);
  line(kSfuKeyId, EscapeValue(set.id));
  line(kSfuKeyLabel, EscapeValue(set.label));
  line(kSfuKeyTitle, EscapeValue(set.title));
  line(kSfuKeyAuthor, EscapeValue(set.author));
  line(kSfuKeyDescription, EscapeValue(set.description));
  line(kSfuKeyCreated, CreatedText(set.created));
  out += "\r\n";

  section(kSfuSectionSource);
  line(kSfuKeyName, EscapeValue(set.name));
  line(kSfuKeySize, std::to_string(set.size));
  line(kSfuKeySha256, DigestText(set.sha256));
  line(kSfuKeyPieceCount, std::to_string(set.pieceCount));
  line(kSfuKeyPieceMask, EscapeValue(set.pieceMask));
  // Without pieces the key is still written, with an empty value, since front() must not be called
  // on an empty list.
  line(kSfuKeyFirstPiece, pieces.empty() ? std::string() : EscapeValue(pieces.front().name));
  out += "\r\n";

  section(kSfuSectionOptions);
  // Only the welcome text has its placeholders expanded. That happens before escaping, so that
  // line breaks inside an inserted author or description are escaped too.
  line(kSfuKeyWelcome, EscapeValue(ExpandPlaceholders(opts.welcome, set)));
  line(kSfuKeyMessageAtStart, EscapeValue(opts.messageAtStart));
  line(kSfuKeyMessageAtEnd, EscapeValue(opts.messageAtEnd));
  line(kSfuKeyAbout, EscapeValue(opts.aboutMessage));
  line(kSfuKeyDestination, std::to_string(opts.destination));
  line(kSfuKeyCustomFolder, EscapeValue(opts.customFolder));
  line(kSfuKeyLockDestination, flag(opts.lockDestination));
  line(kSfuKeyAskOverwrite, flag(opts.askOverwrite));
  line(kSfuKeyOpenAfter, flag(opts.openAfter));
  line(kSfuKeyWaitForEnd, flag(opts.waitForEnd));
  line(kSfuKeyDeleteAfterRun, flag(opts.deleteAfterRun));
  line(kSfuKeyOpenParams, EscapeValue(opts.openParams));
  line(kSfuKeyAutoClose, flag(opts.autoClose));
  line(kSfuKeyAutoStart, flag(opts.autoStart));
  line(kSfuKeySilent, flag(opts.silent));
  line(kSfuKeyHeaderImage, EscapeValue(headerName));
  line(kSfuKeyLanguageFile, EscapeValue(languageName));
  out += "\r\n";

  section(kSfuSectionPieces);
  const std::string separator(1, kSfuPieceFieldSeparator);
  for (const TMorvelPieceEntry& piece : pieces) {
    // Each entry has the piece number as its key, and then the name, the size and the checksum as
    // one value.
    line(std::to_string(piece.number), EscapePieceName(piece.name) + separator +
                                           std::to_string(piece.size) + separator +
                                           Crc32ToHex(piece.crc32));
  }
  return out;
}

void EmitSelfUnitingApp(TMorvelEmitResult& result, const std::string& outFolder,
                        const std::string& programPath, const TMorvelCompanionSet& set,
                        const TMorvelCompanionOptions& opts, const TMorvelPieceList& pieces) {
  // A result object used before is cleared, so no warning or path from an earlier run survives.
  result = TMorvelEmitResult{};
  const std::string folder = AbsoluteFolder(outFolder);
  const std::string exeName = NormalizeProgramName(opts.programName);
  const std::string iniName = DescriptionNameFor(exeName);
  result.ini = folder + iniName;

  TTakenNames taken;
  // Both names are reserved before anything is copied, so a header image called like the program
  // is refused even if the program itself turns out to be missing.
  taken.companions = {exeName, iniName};
  for (const TMorvelPieceEntry& piece : pieces) taken.pieces.push_back(piece.name);

  // The program.
  const std::string exeTarget = folder + exeName;
  if (!programPath.empty() && LongFileExists(programPath)) {
    // The program already stands in the output folder under its final name, so it is neither
    // copied nor given a new mode.
    if (SameFile(programPath, exeTarget)) {
      result.exe = exeTarget;
    } else {
      std::string err;
      if (TTakenNames::Holds(taken.pieces, exeName)) {
        err = Translate("a piece of the set has that name");
      } else if (CopyReplacing(programPath, exeTarget, 0755, &err)) {
        result.exe = exeTarget;
      }
      // A failure here does not stop the run: the companions and the description are still
      // written, and the empty exe makes the final result false.
      if (result.exe.empty()) {
        result.message =
            FormatText(Translate("Could not copy %s to %s: %s"), {programPath, exeTarget, err});
      }
    }
  } else {
    result.message = FormatText(
        Translate("The Self-Uniting app was not found (%s); only %s was written"),
        {programPath, iniName});
  }

  // The header image.
  const std::string headerName = CopyCompanionFile(TCompanionKind::HeaderImage, opts.headerImage,
                                                   folder, taken, result.warnings);

  // The language file.
  if (EndsWithNoCase(Trim(opts.languageFile), ".kvl")) {
    result.warnings.push_back(
        FormatText(Translate("The Kelvra 3 language file \"%s\" is not used: the Self-Uniting "
                             "app takes the language of Kelvra"),
                   {opts.languageFile}));
  }
  std::string languageName;
  const TEffectiveLanguageFile language = EffectiveLanguageFile(opts);
  if (language.isOwnCatalog) {
    // The copy is named by language code: for code "de" it becomes "de.po", wherever the catalog
    // came from.
    const std::string name = language.code + ".po";
    if (TTakenNames::Holds(taken.companions, name)) {
      result.warnings.push_back(FormatText(
          Translate("The language file \"%s\" has the name of a companion file and was not "
                    "copied"),
          {language.path}));
    } else {
      std::string err;
      if (TTakenNames::Holds(taken.pieces, name)) {
        err = Translate("a piece of the set has that name");
      } else if (CopyReplacing(language.path, folder + name, -1, &err)) {
        languageName = name;
      }
      if (languageName.empty()) {
        result.warnings.push_back(FormatText(
            Translate("The language file \"%s\" could not be copied: %s"), {language.path, err}));
      }
    }
  } else {
    // The path is the user's own file, or empty when no catalog was found, in which case nothing
    // is copied and no warning is added.
    languageName = CopyCompanionFile(TCompanionKind::LanguageFile, language.path, folder, taken,
                                     result.warnings);
  }

  // The description.
  TMorvelPieceList sorted = pieces;
  // A copy is sorted, so the caller's list keeps its order. The sort is stable: pieces with equal
  // numbers stay in the order given.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TMorvelPieceEntry& a, const TMorvelPieceEntry& b) {
                     return a.number < b.number;
                   });
  const std::string text = BuildDescription(set, opts, sorted, exeName, headerName, languageName);
  std::string err;
  bool written = false;
  // A piece with this name would be destroyed by the description, so the write is not attempted.
  if (TTakenNames::Holds(taken.pieces, iniName)) {
    err = Translate("a piece of the set has that name");
  } else {
    written = ReplaceFileWhole(result.ini, text, TReplaceFileOptions{}, nullptr, &err);
  }
  if (!written) {
    // This message replaces one left by the program step. The ini path is cleared because no
    // description was written, but exe keeps its value when the program was copied.
    result.message = FormatText(Translate("Could not write %s: %s"), {result.ini, err});
    result.ini.clear();
    result.ok = false;
    return;
  }
  // The description was written, so success now depends on the program; if it is missing, message
  // already holds the reason.
  result.ok = !result.exe.empty();
}

}  // namespace kelvra
