// The two join scripts. Their lines are fixed: recipients and their tools read them, so every
// line below is built whole and in order.
//
// Names go into the shell script single-quoted and behind "./", so no byte of a name (quotes,
// "$(...)", backticks, line breaks, a leading "-") can change what the script runs; messages that
// show a name go through printf "%s", which prints it as it is (dash's echo would read
// backslash escapes in it). The batch language has no quoting that survives a double quote, so
// the batch script is written only when every name in it is one Windows can hold; names shown
// outside quotes there get the caret escapes of cmd's special characters.

#include <string>

#include "KelvraAscii.h"
#include "KelvraI18n.h"
#include "KelvraSiblings.h"

#ifndef KELVRA_PRODUCT_URL
// Used only when the build defines no address. It must stay a string literal: ProductWebAddress
// returns a view of it, which has to remain valid for the whole run.
#define KELVRA_PRODUCT_URL "https://www.kelvra.example"
#endif

namespace kelvra {

namespace {

// Up to this many pieces are named on one cat command. From 501 on, BuildJoinSh writes a loop that
// starts cat once per piece, so the system's limit on a command's arguments is not met.
constexpr std::size_t kMaxPiecesOnOneCatLine = 500;

// BatEscape for text that cmd sees outside double quotes (echo and rem lines): its operators
// are taken literally only behind a caret.
std::string BatEchoEscape(std::string_view text) {
  std::string out;
  // BatEscape runs first, so double quotes are already gone and "%" is doubled when the carets go
  // in: "a&b 5%" becomes "a^&b 5%%".
  for (char c : BatEscape(text)) {
    switch (c) {
      case '^': case '&': case '|': case '<': case '>': case '(': case ')':
        out += '^';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

// The characters that keep a shell double-quoted text from being literal.
std::string ShDoubleQuotedText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

bool IsWindowsForbidden(std::string_view name) {
  for (char c : name) {
    // Compared unsigned: where char is signed, the bytes of a UTF-8 letter would be negative and
    // pass for control bytes.
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) return true;
    switch (c) {
      case '"': case '*': case ':': case '<': case '>': case '?': case '|': case '\\':
        return true;
      default:
        break;
    }
  }
  return false;
}

std::string FirstPieceName(const TJoinScriptInfo& info) {
  return info.pieces.empty() ? std::string() : info.pieces.front().name;
}

// Collects a script line by line with one line ending throughout. It keeps only the pointer to
// that ending, so callers pass a literal. Take moves the text out and is the last call.
class TLines {
 public:
  explicit TLines(const char* eol) : lineEnd(eol) {}
  void Add(std::string_view line) { text.append(line).append(lineEnd); }
  std::string Take() { return std::move(text); }

 private:
  const char* lineEnd;
  std::string text;
};

}  // namespace

std::string_view ProductWebAddress() { return KELVRA_PRODUCT_URL; }

bool JoinBatNamesPortable(const TJoinScriptInfo& info, std::string* badName) {
  std::vector<std::string> names;
  // The names checked have to match what BuildJoinBat writes. The raw script copies every piece
  // itself; the other one names just the first piece and the joiner, so a bad name on a later
  // piece does not matter there.
  if (info.raw) {
    names.push_back(info.outName);
    for (const TSiblingPiece& piece : info.pieces) names.push_back(piece.name);
    names.push_back(info.manifestName);
    names.push_back(info.crcName);
  } else {
    names.push_back(FirstPieceName(info));
    names.push_back(JoinerExeName(info.programName));
  }
  for (const std::string& name : names) {
    if (IsWindowsForbidden(name)) {
      // Written only on failure; a caller's string keeps its old content when all names pass.
      if (badName) *badName = name;
      return false;
    }
  }
  return true;
}

std::string JoinBatSkippedWarning(std::string_view batPath, std::string_view badName) {
  std::string shown(badName);
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b == 127) c = '?';
  }
  return FormatText(Translate("The join script %s was not written: the name \"%s\" holds a "
                              "character that Windows does not allow in file names"),
                    {batPath, shown});
}

std::string BuildJoinBat(const TJoinScriptInfo& info) {
  TLines out("\r\n");
  out.Add("@echo off");
  // Saves the console's code page, the part after the colon in chcp's answer. This stands before
  // setlocal so that OLDCP outlives the endlocal in the last line.
  out.Add("for /f \"tokens=2 delims=:\" %%C in ('chcp') do set \"OLDCP=%%C\"");
  // 65001 is UTF-8; it has to be active before cmd reads the lines below that hold names.
  out.Add("chcp 65001 >nul");
  out.Add("setlocal");
  out.Add("cd /d \"%~dp0\"");
  const bool hasManifest = !info.manifestName.empty();
  if (info.raw) {
    out.Add("set \"OUT=" + BatEscape(info.outName) + "\"");
    // Tested before the first copy, which would otherwise replace an existing file.
    out.Add("if exist \"%OUT%\" goto exists");
    for (std::size_t i = 0; i < info.pieces.size(); ++i) {
      const std::string piece = BatQuoteRelative(info.pieces[i].name);
      // The first copy creates the result and each later one appends to it, so the order of the
      // list is the order of the bytes. /b keeps copy from stopping at a Ctrl-Z byte.
      if (i == 0) {
        out.Add("copy /b " + piece + " \"%OUT%\" >nul || goto fail");
      } else {
        out.Add("copy /b \"%OUT%\"+" + piece + " \"%OUT%\" >nul || goto fail");
      }
    }
    if (hasManifest) {
      const std::string quoted = BatQuote(info.manifestName);
      const std::string shown = BatEchoEscape(info.manifestName);
      out.Add("set \"WANT=\"");
      // usebackq makes the quoted name a file to read, not a string to parse. Each line splits at
      // the blanks into hash (%%H) and name (%%I), and only the line naming the result sets WANT.
      out.Add("if exist " + quoted + " for /f \"usebackq tokens=1,* delims= \" %%H in (" + quoted +
              ") do if /i \"%%I\"==\"%OUT%\" set \"WANT=%%H\"");
      out.Add("if not defined WANT echo No SHA-256 line for \"%OUT%\" in " + shown +
              ": not checked& goto done");
      out.Add("set \"GOT=\"");
      // certutil prints a heading, the hash and a closing message. skip=1 passes the heading, and
      // "if not defined GOT" keeps the closing message from replacing the hash.
      out.Add("for /f \"skip=1 delims=\" %%H in ('certutil -hashfile \".\\%OUT%\" SHA256') do if "
              "not defined GOT set \"GOT=%%H\"");
      // Some certutil versions print the hash as byte pairs with blanks between them; the manifest
      // has none.
      out.Add("set \"GOT=%GOT: =%\"");
      out.Add("if /i not \"%GOT%\"==\"%WANT%\" goto mismatch");
      out.Add("echo SHA-256 OK: \"%OUT%\" matches " + shown);
    }
    if (!info.crcName.empty()) {
      out.Add("rem " + BatEchoEscape(info.crcName) +
              ": CRC-32 of the result (Total Commander format, Files > Verify Checksums)");
    }
    // Reached after a good check, after a skipped one, and when there is no manifest. Exit codes
    // match the shell script's: 0 done, 1 copy failed, 2 result exists, 3 no joiner, 4 hash
    // mismatch.
    out.Add(":done");
    out.Add("echo Done: \"%OUT%\"");
    out.Add("set RC=0");
    out.Add("goto finish");
    out.Add(":exists");
    out.Add("echo \"%OUT%\" already exists. Delete or move it first.");
    out.Add("set RC=2");
    out.Add("goto finish");
    out.Add(":fail");
    out.Add("echo A piece could not be copied. \"%OUT%\" is incomplete.");
    out.Add("set RC=1");
    out.Add("goto finish");
    // The label is written only along with the check that jumps to it.
    if (hasManifest) {
      out.Add(":mismatch");
      out.Add("echo SHA-256 check failed: \"%OUT%\" does not match " +
              BatEchoEscape(info.manifestName) + ".");
      out.Add("set RC=4");
      out.Add("goto finish");
    }
  } else {
    const std::string exe = JoinerExeName(info.programName);
    const std::string first = FirstPieceName(info);
    out.Add("set \"PROG=\"");
    out.Add("if exist \"morvelc.exe\" set \"PROG=morvelc.exe\"");
    // The two fixed names are not tested twice. A programName of "Tool" gives the order
    // morvelc.exe, Tool.exe, Morvel.exe; the first one found stays in PROG.
    if (!EqualsNoCase(exe, "morvelc.exe")) {
      out.Add("if not defined PROG if exist " + BatQuote(exe) + " set \"PROG=" + BatEscape(exe) +
              "\"");
    }
    if (!EqualsNoCase(exe, "Morvel.exe")) {
      out.Add("if not defined PROG if exist \"Morvel.exe\" set \"PROG=Morvel.exe\"");
    }
    // %%~$PATH:P is the full path of the program found on the PATH, or empty when there is none.
    out.Add("if not defined PROG for %%P in (morvelc.exe Morvel.exe) do if not defined PROG if "
            "not \"%%~$PATH:P\"==\"\" set \"PROG=%%~$PATH:P\"");
    // Names outside quotes need their carets here: a bare ")" would close the group early. No
    // blank stands before "&" after RC=3, as it would become part of the value.
    out.Add("if not defined PROG (echo morvelc.exe or Morvel.exe was not found next to this script "
            "or on the PATH. Get Kelvra from " +
            BatEchoEscape(ProductWebAddress()) + " and unite " + BatQuote(first) +
            " with it.& set RC=3& goto finish)");
    out.Add("\"%PROG%\" " + BatQuoteRelative(first) + " -n");
    // Taken at once, before another command can change errorlevel.
    out.Add("set RC=%errorlevel%");
  }
  out.Add(":finish");
  // Must stay one line: cmd expands %RC% when it reads the line, before endlocal discards the
  // variable.
  out.Add("endlocal & chcp %OLDCP% >nul & exit /b %RC%");
  return out.Take();
}

std::string BuildJoinSh(const TJoinScriptInfo& info) {
  TLines out("\n");
  out.Add("#!/bin/sh");
  // "--" keeps a folder named "-x" a folder; an empty CDPATH keeps cd from going to a
  // same-named folder elsewhere.
  out.Add("CDPATH='' cd -- \"$(dirname -- \"$0\")\" || exit 1");
  if (info.raw) {
    // Braces, not parentheses: in a subshell, exit would not end the script. $OUT is expanded when
    // the script runs.
    const std::string incomplete =
        "{ printf '%s\\n' \"A piece could not be read. $OUT is incomplete.\"; exit 1; }";
    out.Add("OUT=" + ShQuote(info.outName));
    out.Add("[ -e \"$OUT\" ] && { printf '%s\\n' \"$OUT already exists. Delete or move it "
            "first.\"; exit 2; }");
    if (info.pieces.size() > kMaxPiecesOnOneCatLine) {
      out.Add("for p in \\");
      for (std::size_t i = 0; i < info.pieces.size(); ++i) {
        std::string line = "  " + ShQuoteRelative(info.pieces[i].name);
        if (i + 1 < info.pieces.size()) line += " \\";
        out.Add(line);
      }
      out.Add("do");
      // Appending is right because the script has already stopped if the result existed.
      out.Add("  cat -- \"$p\" >> \"$OUT\" || " + incomplete);
      out.Add("done");
    } else {
      std::string line = "cat --";
      for (const TSiblingPiece& piece : info.pieces) line += " " + ShQuoteRelative(piece.name);
      line += " > \"$OUT\" || " + incomplete;
      out.Add(line);
    }
    if (!info.manifestName.empty()) {
      const std::string manifest = ShQuoteRelative(info.manifestName);
      out.Add("if [ -f " + manifest + " ]; then");
      out.Add("  if command -v sha256sum >/dev/null 2>&1; then");
      // Goes through every line of the manifest, listed pieces included, while the batch script
      // looks up only the result's line.
      out.Add("    sha256sum -c " + manifest +
              " || { printf '%s\\n' \"SHA-256 check failed: $OUT does not match the "
              "manifest.\"; exit 4; }");
      out.Add("  else");
      out.Add("    printf '%s\\n' \"sha256sum not found: $OUT was not checked.\"");
      out.Add("  fi");
      out.Add("fi");
    }
    if (!info.crcName.empty()) {
      // A line break in the name would end the comment, and the shell would run the rest as a
      // command.
      out.Add("# " + StripControlChars(info.crcName) +
              ": CRC-32 of the result (Total Commander format)");
    }
    out.Add("printf '%s\\n' \"Done: $OUT\"");
  } else {
    const std::string base = JoinerBaseName(info.programName);
    std::string candidates = "'./morvelc'";
    // Compared with case, unlike in the batch script, since Linux file names differ by case.
    if (base != "morvelc") candidates += " " + ShQuote("./" + base);
    if (base != "Morvel") candidates += " './Morvel'";
    out.Add("PROG=");
    out.Add("for c in " + candidates + "; do");
    out.Add("  if [ -f \"$c\" ] && [ -x \"$c\" ]; then PROG=$c; break; fi");
    out.Add("done");
    out.Add("[ -z \"$PROG\" ] && PROG=$(command -v morvelc 2>/dev/null)");
    out.Add("[ -z \"$PROG\" ] && PROG=$(command -v Morvel 2>/dev/null)");
    out.Add("if [ -z \"$PROG\" ]; then");
    // The piece name is a second argument, so printf applies its format again and prints the name
    // on its own line. Single quotes keep it literal.
    out.Add("  printf '%s\\n' \"morvelc or Morvel was not found next to this script or on the "
            "PATH. Get Kelvra from " +
            ShDoubleQuotedText(ProductWebAddress()) + " and unite the first piece with it:\" " +
            ShQuote(FirstPieceName(info)));
    out.Add("  exit 3");
    out.Add("fi");
    // The last command, so the joiner's exit status becomes the script's.
    out.Add("\"$PROG\" " + ShQuoteRelative(FirstPieceName(info)) + " -n");
  }
  return out.Take();
}

}  // namespace kelvra
