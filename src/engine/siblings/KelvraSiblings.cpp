// Name rules, piece order, quoting, the CRC file, the manifest and the text file writer. The two
// join scripts are in KelvraSiblingsScripts.cpp.

#include "KelvraSiblings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "KelvraAscii.h"
#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"

namespace kelvra {

namespace {

bool IsControlByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b < 32 || b == 127;
}

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    if (IsControlByte(c)) return true;
  }
  return false;
}

bool ContainsNoCase(std::string_view text, std::string_view what) {
  return AsciiLower(text).find(AsciiLower(what)) != std::string::npos;
}


// Blanks and control bytes off both ends, as the joiner's program name has always been read.
std::string_view TrimName(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices on Windows whatever their extension.
bool IsReservedDeviceName(std::string_view name) {
  std::string stem;
  for (char c : name) {
    if (c == '.') break;
    stem += AsciiUpperChar(c);
  }
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

std::string ShownName(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (IsControlByte(c)) c = '?';
  }
  return out;
}

// The process's umask without changing it (umask(2) can only be read by setting it, which races
// with other threads creating files).
mode_t CurrentUmask() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned value = 0;
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value & 0777);
        break;
      }
    }
    std::fclose(f);
  }
  return mask;
}

}  // namespace

// ---- Names read from metadata ----------------------------------------------------------------

std::string LastPathComponent(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string SanitizeOutputName(std::string_view name, std::string_view fallback, int* change) {
  int changed = kNameUnchanged;
  std::string result = LastPathComponent(name);
  if (result != name) changed = kNameMadePlain;
  for (char& c : result) {
    if (std::strchr("\"*:<>?|", c) != nullptr && c != '\0') {
      c = '_';
      changed = kNameMadePlain;
    }
  }
  while (!result.empty() && (result.back() == ' ' || result.back() == '.')) {
    result.pop_back();
    changed = kNameMadePlain;
  }
  if (result.empty() || result == "." || result == ".." || HasControlByte(result) ||
      IsReservedDeviceName(result)) {
    result = std::string(fallback);
    changed = kNameReplaced;
  }
  if (change) *change = changed;
  return result;
}

std::string SanitizePieceMask(std::string_view mask, std::string_view fallback, int* change) {
  int changed = kNameUnchanged;
  std::string result = LastPathComponent(mask);
  if (result != mask) changed = kNameMadePlain;
  if (result.empty() || HasControlByte(result) ||
      (!ContainsNoCase(result, "{num}") && !ContainsNoCase(result, "{oru}"))) {
    result = std::string(fallback);
    changed = kNameReplaced;
  }
  if (change) *change = changed;
  return result;
}

std::string NameChangeWarning(int change, std::string_view original, std::string_view source,
                              std::string_view replacement, bool isMask) {
  const char* text = nullptr;
  if (change == kNameMadePlain) {
    text = isMask ? "The piece name mask \"%s\" read from %s is not a plain file name: \"%s\" is "
                    "used instead"
                  : "The output name \"%s\" read from %s is not a plain file name: \"%s\" is used "
                    "instead";
  } else if (change == kNameReplaced) {
    text = isMask ? "The piece name mask \"%s\" read from %s cannot be used: \"%s\" is used instead"
                  : "The output name \"%s\" read from %s cannot be used: \"%s\" is used instead";
  } else {
    return std::string();
  }
  const std::string shown = ShownName(original);
  return FormatText(Translate(text), {shown, source, replacement});
}

// ---- Piece lists -----------------------------------------------------------------------------

void SortSiblingPieces(TSiblingPieceList& pieces) {
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    TSiblingPiece moving = std::move(pieces[i]);
    std::size_t j = i;
    while (j > 0 && pieces[j - 1].number > moving.number) {
      pieces[j] = std::move(pieces[j - 1]);
      --j;
    }
    pieces[j] = std::move(moving);
  }
}

// ---- Companion texts -------------------------------------------------------------------------

std::string BuildCrcText(std::string_view fileName, int64_t sizeBytes, uint32_t crc32) {
  std::string out;
  out.append("filename=").append(fileName).append("\r\n");
  out.append("size=").append(std::to_string(sizeBytes)).append("\r\n");
  out.append("crc32=").append(Crc32ToHex(crc32)).append("\r\n");
  return out;
}

namespace {

// sha256sum -c reads standard input for a listed "-"; "./-" names the file, and the manifest
// reader drops a leading "./".
std::string_view ManifestName(std::string_view name) { return name == "-" ? "./-" : name; }

}  // namespace

std::string BuildManifestText(const TSiblingPieceList& pieces, std::string_view fileSha256,
                              std::string_view fileName) {
  TSiblingPieceList ordered = pieces;
  SortSiblingPieces(ordered);
  std::string out;
  for (const TSiblingPiece& piece : ordered) {
    if (piece.sha256.empty()) continue;
    out.append(AsciiLower(piece.sha256)).append("  ");
    out.append(ManifestName(piece.name)).append("\n");
  }
  if (!fileSha256.empty()) {
    out.append(AsciiLower(fileSha256)).append("  ").append(ManifestName(fileName)).append("\n");
  }
  return out;
}

// ---- Writing -----------------------------------------------------------------------------------

bool WriteTextFile(const std::string& path, std::string_view text, std::string* err,
                   mode_t mode) {
  // Written whole beside the old file and renamed over it: a failed rewrite keeps the older
  // companion file rather than leaving none, and never exposes half a text under the name. A
  // link under the name is replaced, never followed; anything else that is not a regular file
  // (a FIFO, a folder, a device) belongs to someone else and stays as it is (the file layer
  // refuses it).
  TReplaceFileOptions options;
  options.mode = static_cast<int>(mode & ~CurrentUmask() & 07777);
  options.followLink = false;
  return ReplaceFileWhole(path, text, options, nullptr, err);
}

// ---- Quoting -----------------------------------------------------------------------------------

std::string StripControlChars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 32) out += c;
  }
  return out;
}

std::string BatEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // A double quote would end the quoting around a name; Windows names cannot hold one, so
    // dropping it changes no name the script could ever find.
    if (static_cast<unsigned char>(c) < 32 || c == '"') continue;
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string BatQuote(std::string_view text) { return "\"" + BatEscape(text) + "\""; }

std::string BatQuoteRelative(std::string_view name) {
  return BatQuote(".\\" + std::string(name));
}

std::string ShQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string ShQuoteRelative(std::string_view name) { return ShQuote("./" + std::string(name)); }

std::string JoinerExeName(std::string_view programName) {
  std::string name(TrimName(LastPathComponent(programName)));
  if (name.empty()) return "Morvel.exe";
  if (!EndsWithNoCase(name, ".exe")) name += ".exe";
  return name;
}

std::string JoinerBaseName(std::string_view programName) {
  std::string name(TrimName(LastPathComponent(programName)));
  if (EndsWithNoCase(name, ".exe")) name.resize(name.size() - 4);
  if (name.empty()) return "Morvel";
  return name;
}

bool HasNoLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

bool AllNamesWithoutLineBreak(std::string_view name, const TSiblingPieceList& pieces) {
  if (!HasNoLineBreak(name)) return false;
  for (const TSiblingPiece& piece : pieces) {
    if (!HasNoLineBreak(piece.name)) return false;
  }
  return true;
}

}  // namespace kelvra
