// The PO reader. Line by line, as translators' tools write it: comments, keyword lines and
// continuation strings; an entry ends at an empty line, a comment after its translation, or
// the next msgctxt/msgid.

#include "KelvraPoCatalog.h"

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "KelvraAscii.h"
#include "KelvraFormatSpec.h"

namespace kelvra {

namespace {

// The separator gettext uses between context and msgid. FinishEntry stores keys in this form and
// the lookups must build them the same way: context "menu" and msgid "Open" are joined by this
// byte.
constexpr char kContextSeparator = '\x04';
// The header stands at the top of the file; a charset named beyond this point is not seen, and the
// text is taken as UTF-8.
constexpr std::size_t kCharsetSniffBytes = 4096;
constexpr std::size_t kErrorMsgidBytes = 60;

// Returns a view into the same bytes, so the result lives no longer than the text given.
std::string_view Trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string ErrnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
}

// The charset named in the header, lower-cased; empty for UTF-8 or when none is named.
std::string SniffCharset(std::string_view text) {
  const std::string head = AsciiLower(text.substr(0, kCharsetSniffBytes));
  const std::size_t at = head.find("charset=");
  if (at == std::string::npos) return "";
  const std::size_t start = at + 8;
  // The raw file still has its escapes, so the name usually ends at the backslash of a written
  // "\n": charset=ISO-8859-2\n" gives "iso-8859-2".
  const std::size_t end = head.find_first_of("\n\r \";\\", start);
  std::string charset(Trim(std::string_view(head).substr(
      start, end == std::string::npos ? std::string::npos : end - start)));
  // The bare word "charset" is the placeholder of an unfilled PO template.
  if (charset == "utf-8" || charset == "utf8" || charset == "charset") return "";
  if (StartsWith(charset, "windows")) {
    // windows-1252 names code page 1252, which iconv calls CP1252.
    std::string rest = charset.substr(7);
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '_')) rest.erase(0, 1);
    charset = "cp" + rest;
  }
  return charset;
}

// Splits at LF, CR LF or a lone CR.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Collects one entry while Parse reads its lines; FinishEntry turns it into a message and resets
// it.
struct TPoCatalog::TEntry {
  std::string context;
  std::string msgid;
  std::string plural;
  std::vector<std::string> forms;
  // Index into forms, meaningful only in state 4.
  std::size_t lastForm = 0;
  // What a continuation string extends: 0 nothing, 1 context, 2 msgid, 3 plural msgid,
  // 4 the form last written.
  int state = 0;
  // Set by the first valid keyword line. Comments alone do not start an entry.
  bool started = false;
  // Needed beside the text because an empty msgid is the header only when no msgctxt came with it.
  bool hasContext = false;
  bool hasPlural = false;
  bool fuzzy = false;
};

// Reserving up front saves rehashing while messages are inserted.
TPoCatalog::TPoCatalog() { messages.reserve(4099); }

// Lets one object parse several texts in turn. The rule n != 1 and two forms apply until a header
// says otherwise.
void TPoCatalog::Clear() {
  messages.clear();
  pluralRule = TPluralRule();
  pluralCount = 2;
  pluralForms.clear();
  language.clear();
  languageName.clear();
  entryCount = 0;
  translatedCount = 0;
  errorCount = 0;
  firstError.clear();
}

// Counts every problem but keeps only the first text, with its line. Parsing goes on afterwards.
void TPoCatalog::AddError(int line, const std::string& message) {
  ++errorCount;
  if (firstError.empty()) firstError = "line " + std::to_string(line) + ": " + message;
}

bool TPoCatalog::LoadFromFile(const std::string& path, std::string* error) {
  // Non-blocking open so that a FIFO put in place of the file is refused, not waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (error) *error = ErrnoText("cannot open", path, errno);
    return false;
  }
  std::string bytes;
  bool ok = true;
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file examined is the file read.
  if (::fstat(fd, &st) != 0) {
    if (error) *error = ErrnoText("cannot read", path, errno);
    ok = false;
  } else if (!S_ISREG(st.st_mode)) {
    if (error) *error = "cannot read " + path + ": not a regular file";
    ok = false;
  } else {
    // The flag has done its work once the type is known; the reads below should block normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        if (error) *error = ErrnoText("cannot read", path, errno);
        ok = false;
        break;
      }
    }
  }
  ::close(fd);
  // When reading fails, Parse is not called and the catalogue keeps its earlier contents; a
  // failure inside Parse leaves it empty.
  return ok && Parse(bytes, error);
}

// False only when the charset cannot be converted. Malformed lines are recorded through AddError
// and skipped.
bool TPoCatalog::Parse(std::string_view bytes, std::string* error) {
  Clear();
  // A byte order mark left in place would become part of the first keyword and make it unknown.
  if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::string converted;
  const std::string charset = SniffCharset(bytes);
  if (!charset.empty()) {
    if (!ConvertToUtf8(bytes, charset, &converted, error)) return false;
    // From here bytes views into converted, which therefore has to outlive the loop.
    bytes = converted;
  }

  TEntry entry;
  int lineNumber = 0;
  for (std::string_view rawLine : SplitLines(bytes)) {
    ++lineNumber;
    const std::string_view line = Trim(rawLine);
    if (line.empty()) {
      FinishEntry(&entry, lineNumber);
      continue;
    }
    if (StartsWith(line, "#~")) continue;  // obsolete entries are dropped
    if (line[0] == '#') {
      // A comment after a translation introduces the next entry. Without closing the current one
      // first, a "#, fuzzy" meant for the next entry would mark this one.
      if (entry.state == 4) FinishEntry(&entry, lineNumber);
      if (StartsWith(line, "#,")) {
        std::string flags;
        for (char c : line.substr(2)) {
          if (c != ' ' && c != '\t') flags += c;
        }
        // The added commas make the search match whole flags: "#, fuzzy, c-format" is searched as
        // ",fuzzy,c-format,".
        if (("," + AsciiLower(flags) + ",").find(",fuzzy,") != std::string::npos) entry.fuzzy = true;
      }
      continue;
    }
    if (line[0] == '"') {
      std::string text;
      if (entry.state == 0) {
        AddError(lineNumber, "string without a keyword");
      } else if (!UnquotePoString(line, &text)) {
        AddError(lineNumber, "bad string");
      } else if (entry.state == 1) {
        entry.context += text;
      } else if (entry.state == 2) {
        entry.msgid += text;
      } else if (entry.state == 3) {
        entry.plural += text;
      } else {
        // State 4 is set only after forms[lastForm] exists, so the index is valid.
        entry.forms[entry.lastForm] += text;
      }
      continue;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      AddError(lineNumber, "unknown line");
      continue;
    }
    const std::string keyword(line.substr(0, space));
    std::string text;
    if (!UnquotePoString(Trim(line.substr(space + 1)), &text)) {
      AddError(lineNumber, "bad string");
      continue;
    }
    if (keyword == "msgctxt") {
      if (entry.state != 0) FinishEntry(&entry, lineNumber);
      entry.context = std::move(text);
      entry.hasContext = true;
      entry.state = 1;
    } else if (keyword == "msgid") {
      // State 1 means the msgctxt just read belongs to this msgid, so only an entry that already
      // has a msgid is closed.
      if (entry.state >= 2) FinishEntry(&entry, lineNumber);
      entry.msgid = std::move(text);
      entry.state = 2;
    } else if (keyword == "msgid_plural") {
      entry.plural = std::move(text);
      entry.hasPlural = true;
      entry.state = 3;
    } else if (keyword == "msgstr") {
      entry.forms.assign(1, std::move(text));
      entry.lastForm = 0;
      entry.state = 4;
    } else if (StartsWith(keyword, "msgstr[") && keyword.back() == ']') {
      const std::string_view digits =
          std::string_view(keyword).substr(7, keyword.size() - 8);
      std::size_t index = 0;
      bool valid = !digits.empty() && digits.size() <= 2;
      for (char c : digits) {
        if (c < '0' || c > '9') valid = false;
        else index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (!valid || index >= kMaxPluralForms) {
        AddError(lineNumber, "bad plural index");
        continue;
      }
      // Skipped indices become empty forms: msgstr[2] on its own gives three forms, the first two
      // empty.
      if (entry.forms.size() <= index) entry.forms.resize(index + 1);
      entry.forms[index] = std::move(text);
      entry.lastForm = index;
      entry.state = 4;
    } else {
      AddError(lineNumber, "unknown keyword " + keyword);
      continue;
    }
    entry.started = true;
  }
  // The last entry may end with the file instead of an empty line.
  FinishEntry(&entry, lineNumber);
  return true;
}

void TPoCatalog::FinishEntry(TEntry* entry, int line) {
  if (!entry->started) {
    // Flags read before any keyword belong to the entry still to come.
    return;
  }
  // Moving the entry out and resetting it first means every return below leaves a fresh entry for
  // the parser.
  TEntry done = std::move(*entry);
  *entry = TEntry();
  // The header is read before the fuzzy test, so a header flagged fuzzy still counts. It is not
  // part of entryCount.
  if (done.msgid.empty() && !done.hasContext) {
    if (!done.forms.empty()) ReadHeader(done.forms[0]);
    return;
  }
  ++entryCount;
  // A message is stored when it has any non-empty form, but counts as translated only when none is
  // empty.
  const bool all = !done.forms.empty() &&
                   std::none_of(done.forms.begin(), done.forms.end(),
                                [](const std::string& f) { return f.empty(); });
  const bool any = std::any_of(done.forms.begin(), done.forms.end(),
                               [](const std::string& f) { return !f.empty(); });
  // Fuzzy and untranslated entries count towards the total but are not stored, so lookups fall
  // back to English.
  if (done.fuzzy || !any) return;

  // A translation is formatted with the arguments of the English text, so its conversions must
  // match. A form without any is accepted, as in "one file" for "%d file"; one with a mismatch
  // drops the whole entry.
  const std::string msgidSignature = FormatSpecSignature(done.msgid);
  const std::string pluralSignature = FormatSpecSignature(done.plural);
  for (const std::string& form : done.forms) {
    if (form.empty()) continue;
    const std::string signature = FormatSpecSignature(form);
    if (signature.empty() || signature == msgidSignature ||
        (done.hasPlural && signature == pluralSignature)) {
      continue;
    }
    AddError(line, "format specs differ from the English: " +
                       done.msgid.substr(0, kErrorMsgidBytes));
    return;
  }

  // A plural entry also needs as many forms as the header declares. pluralCount is the value known
  // at this point, so the header has to come before the messages.
  if (all && (!done.hasPlural || static_cast<int>(done.forms.size()) >= pluralCount)) {
    ++translatedCount;
  }
  std::string key = done.hasContext
                        ? done.context + kContextSeparator + done.msgid
                        : std::move(done.msgid);
  // When a key occurs twice, the later entry replaces the earlier one.
  messages[std::move(key)] = std::move(done.forms);
}

void TPoCatalog::ReadHeader(const std::string& header) {
  // The header is a msgstr already unescaped, so its written "\n" are real line breaks by now.
  for (std::string_view raw : SplitLines(header)) {
    const std::size_t colon = raw.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = AsciiLower(Trim(raw.substr(0, colon)));
    const std::string value(Trim(raw.substr(colon + 1)));
    if (name == "language") {
      language = value;
    } else if (name == "x-language-name") {
      languageName = value;
    } else if (name == "plural-forms") {
      pluralForms = value;
      // Searches run on the lower-cased copy and cuts on the original; the offsets agree because
      // both have the same length.
      std::string lowered = AsciiLower(value);
      std::string rest = value;
      const std::size_t nplurals = lowered.find("nplurals=");
      pluralCount = 2;
      if (nplurals != std::string::npos) {
        const std::size_t start = nplurals + 9;
        const std::size_t end = lowered.find(';', start);
        const std::string_view number = Trim(std::string_view(value).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        int count = 0;
        // Nine characters at most keep the sum within an int.
        bool readable = !number.empty() && number.size() <= 9;
        for (std::size_t i = 0; readable && i < number.size(); ++i) {
          const char c = number[i];
          // A leading sign is accepted, but a negative count then fails the range test: "-3" gives
          // 2.
          if (i == 0 && (c == '+' || c == '-') && number.size() > 1) continue;
          if (c < '0' || c > '9') readable = false;
          else count = count * 10 + (c - '0');
        }
        if (readable && number[0] == '-') count = -count;
        pluralCount = readable && count >= 1 && count <= kMaxPluralForms ? count : 2;
        // Cut from both strings alike, so an offset found in lowered still fits rest: "nplurals=2;
        // plural=n != 1;" becomes "2; plural=n != 1;".
        rest.erase(nplurals, 9);
        lowered.erase(nplurals, 9);
      }
      const std::size_t plural = lowered.find("plural=");
      if (plural != std::string::npos) {
        std::string expression = rest.substr(plural + 7);
        // The expression runs to the end of the line. Its closing semicolon has to go because the
        // rule's parser knows no such token.
        if (!expression.empty() && expression.back() == ';') expression.pop_back();
        // The result can be ignored, since a rule that does not compile has already become n != 1.
        pluralRule.Compile(expression);
      }
    }
  }
}

bool TPoCatalog::Lookup(const std::string& context, const std::string& msgid,
                        std::string* translation) const {
  const auto found =
      messages.find(context.empty() ? msgid : context + kContextSeparator + msgid);
  // An empty form counts as missing, and *translation is left untouched then. For a plural entry
  // this returns its first form.
  if (found == messages.end() || found->second.empty() || found->second[0].empty()) {
    return false;
  }
  *translation = found->second[0];
  return true;
}

bool TPoCatalog::LookupPlural(const std::string& context, const std::string& msgid, int64_t n,
                              std::string* translation) const {
  const auto found =
      messages.find(context.empty() ? msgid : context + kContextSeparator + msgid);
  if (found == messages.end()) return false;
  const std::size_t index = static_cast<std::size_t>(PluralIndex(n));
  // The entry may have fewer forms than the header declares, or a blank one. Returning false lets
  // the caller use the English text instead of an empty one.
  if (index >= found->second.size() || found->second[index].empty()) return false;
  *translation = found->second[index];
  return true;
}

// A value outside the declared forms falls back to the first: with two forms, a rule that yields 2
// gives index 0. The result is never negative, which the cast in LookupPlural relies on.
int TPoCatalog::PluralIndex(int64_t n) const {
  const int64_t index = pluralRule.Evaluate(n);
  return index < 0 || index >= pluralCount ? 0 : static_cast<int>(index);
}

// "%d of %s" gives "ds". Widths and other details of a spec do not enter the signature.
std::string FormatSpecSignature(std::string_view text) {
  std::string letters;
  std::size_t pos = 0;
  while ((pos = text.find('%', pos)) != std::string_view::npos) {
    if (pos + 1 < text.size() && text[pos + 1] == '%') {
      // Both signs are skipped together, or "%%d" would be read as a "%" followed by the spec
      // "%d".
      pos += 2;
      continue;
    }
    TFormatSpec spec;
    if (ParseFormatSpec(text, pos, &spec)) {
      letters += spec.conversion;
      pos += spec.length;
    } else {
      ++pos;
    }
  }
  // Sorted, so the same conversions in another order give an equal signature.
  std::sort(letters.begin(), letters.end());
  return letters;
}

bool UnquotePoString(std::string_view text, std::string* out) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // The length test matters for a lone quote, which is both first and last character.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  const std::string_view inner = text.substr(1, text.size() - 2);
  std::string result;
  result.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    const char c = inner[i];
    // A quote inside the string has to be escaped; a bare one makes the whole string invalid, and
    // *out stays unchanged.
    if (c == '"') return false;
    if (c != '\\' || i + 1 >= inner.size()) {
      result += c;  // includes a backslash right before the closing quote
      continue;
    }
    const char e = inner[++i];
    switch (e) {
      case 'a': result += '\a'; break;
      case 'b': result += '\b'; break;
      case 'f': result += '\f'; break;
      case 'n': result += '\n'; break;
      case 'r': result += '\r'; break;
      case 't': result += '\t'; break;
      case 'v': result += '\v'; break;
      case 'x': {
        unsigned value = 0;
        // Takes at most two digits, so "\x4A1" is "J" followed by "1".
        for (int digits = 0; digits < 2 && i + 1 < inner.size() && HexValue(inner[i + 1]) >= 0;
             ++digits) {
          value = value * 16 + static_cast<unsigned>(HexValue(inner[++i]));
        }
        result += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          // Takes up to three octal digits in all: "\101" is 65, the letter "A". "\777" is 511, of
          // which the mask keeps the low byte, 255.
          for (int digits = 1;
               digits < 3 && i + 1 < inner.size() && inner[i + 1] >= '0' && inner[i + 1] <= '7';
               ++digits) {
            value = value * 8 + static_cast<unsigned>(inner[++i] - '0');
          }
          result += static_cast<char>(value & 0xFF);
        } else {
          result += e;
        }
    }
  }
  *out = std::move(result);
  return true;
}

bool ConvertToUtf8(std::string_view text, const std::string& charset, std::string* out,
                   std::string* error) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (error) *error = "unsupported charset " + charset;
    return false;
  }
  std::string result;
  // A guess at the final size: non-ASCII characters of a single-byte charset grow to two or more
  // bytes in UTF-8.
  result.reserve(text.size() + text.size() / 2);
  // iconv's interface takes non-const input; it does not write through it.
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char buffer[16384];
  bool ok = true;
  // Each round converts as much as fits the buffer; iconv advances in and lowers inLeft, so the
  // next round resumes there.
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t done = ::iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    result.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    // E2BIG only reports a full buffer, whose contents have just been appended. Other errors mean
    // an invalid sequence or one cut off at the end of the text.
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      if (error) {
        *error = "text is not valid " + charset + " at byte " +
                 std::to_string(text.size() - inLeft);
      }
      ok = false;
      break;
    }
  }
  ::iconv_close(cd);
  // On failure *out keeps its old value, and the partial result is discarded.
  if (ok) *out = std::move(result);
  return ok;
}

}  // namespace kelvra
