/*
 * Turns JSON request parameters into typed request records and names the first bad key in
 * errorField. The getters give a default for an absent or null key and refuse a wrong type;
 * TKeyReader adds ranges and a key prefix, and the record parsers chain its calls with && so that
 * reading stops at the first failure. A split request is read as paths, then pieceSize, then
 * options, with the nested "sfu" object last. Apart from this, a recursive walk searches the
 * path-like keys for a text that passes a given test.
 */
#include "KelvraBridgeParams.h"

#include <cmath>
#include <limits>
#include <utility>

#include "KelvraCoreNames.h"

namespace kelvra {

namespace {

using TJson = nlohmann::ordered_json;

// Numbers written with a fraction or an exponent are accepted as integers below this magnitude,
// where a double still holds every integer near it well enough and no cast can overflow.
constexpr double kMaxIntegralDouble = 9e18;
// Kept as int64_t because limits are compared before the value is narrowed to int32_t.
constexpr int64_t kMaxInt32 = std::numeric_limits<int32_t>::max();
constexpr int64_t kNoUpperLimit = std::numeric_limits<int64_t>::max();

// The member named key, or nullptr when object is not an object or has no such member.
const TJson* FindMember(const TJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  // Points into object, so it is valid only while object lives and is not changed.
  return it == object.end() ? nullptr : &*it;
}

// Most readers treat null like a missing key. Those that tell them apart, such as FindOptions,
// compare with nullptr instead.
bool IsAbsent(const TJson* member) { return member == nullptr || member->is_null(); }

// A non-null JSON value read as GetInt64Param reads it.
bool ReadInt64Value(const TJson& v, int64_t& value) {
  // Must come before the is_number_integer test, which the JSON library also answers with true for
  // unsigned numbers. 9223372036854775808, one above INT64_MAX, is refused here.
  if (v.is_number_unsigned()) {
    // Above INT64_MAX the value would wrap to a negative number: refuse it instead.
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    value = static_cast<int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    value = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 1e3 is read as 1000, while 2.5 fails the trunc test and 9e18 fails the magnitude test, as
    // the limit itself is excluded. The bound lies below 2^63, so the cast that follows cannot
    // overflow.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) >= kMaxIntegralDouble) {
      return false;
    }
    value = static_cast<int64_t>(d);
    return true;
  }
  // No conversion from other types: the string "5" and true are both refused.
  return false;
}

// Reads the keys of one JSON object into a record, stopping at the first bad one: errorField
// then names it (with the prefix). The default of each key is the value its field holds when
// read, so a record reset to its defaults gives the key table's defaults.
class TKeyReader {
 public:
  // Keeps references to the object and to errorField, so both must outlive the reader.
  TKeyReader(const TJson& object, std::string& errorField, std::string prefix = {})
      : obj(object), error(errorField), keyPrefix(std::move(prefix)) {}

  // field is passed as default and as target, so an absent key leaves it as it was.
  bool Bool(const char* key, bool& field) {
    return GetBoolParam(obj, key, field, field) || Fail(key);
  }
  bool String(const char* key, std::string& field) {
    return GetStringParam(obj, key, field, field) || Fail(key);
  }
  // Both limits are inclusive and also apply to the default: an absent key fails if the field's
  // present value is out of range. The value goes through a local, so a failed read leaves the
  // field unchanged.
  bool Int64(const char* key, int64_t& field, int64_t min = std::numeric_limits<int64_t>::min(),
             int64_t max = kNoUpperLimit) {
    int64_t value = 0;
    if (!GetInt64Param(obj, key, field, value) || value < min || value > max) return Fail(key);
    field = value;
    return true;
  }
  // min and max must lie within int32_t, since they are what makes the narrowing cast exact.
  bool Int32(const char* key, int32_t& field, int64_t min, int64_t max) {
    int64_t value = field;
    if (!Int64(key, value, min, max)) return false;
    field = static_cast<int32_t>(value);
    return true;
  }
  // Returns false so that a caller can record the key and leave in one expression. With the prefix
  // "sfu." a bad "welcome" is reported as "sfu.welcome".
  bool Fail(const char* key) {
    error = keyPrefix + key;
    return false;
  }
  const TJson& Object() const { return obj; }

 private:
  const TJson& obj;
  std::string& error;
  const std::string keyPrefix;
};

// "none", "lines" or "csv", compared exactly.
bool ReadRecordMode(TKeyReader& r, int32_t& mode) {
  // The starting text doubles as the default, so an absent or null key means kRecordModeNone. An
  // explicit "" matches no mode and is refused.
  std::string text = "none";
  if (!r.String("recordMode", text)) return false;
  if (text == "none") {
    mode = kRecordModeNone;
  } else if (text == "lines") {
    mode = kRecordModeLines;
  } else if (text == "csv") {
    mode = kRecordModeCsv;
  } else {
    return r.Fail("recordMode");
  }
  return true;
}

// A number from 0 to 9e18; a fraction is rounded half up. Null counts as absent.
bool ReadThrottle(TKeyReader& r, int64_t& field) {
  const TJson* v = FindMember(r.Object(), "throttleBytesPerSec");
  if (IsAbsent(v)) {
    field = 0;
    return true;
  }
  // Whole numbers avoid the double path, where large values would lose their last digits.
  if (v->is_number_unsigned() || v->is_number_integer()) {
    int64_t value = 0;
    if (!ReadInt64Value(*v, value) || value < 0 ||
        value > static_cast<int64_t>(kMaxIntegralDouble)) {
      return r.Fail("throttleBytesPerSec");
    }
    field = value;
    return true;
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Here 9e18 itself is accepted, unlike in ReadInt64Value, and it still fits int64_t.
    if (!std::isfinite(d) || d < 0 || d > kMaxIntegralDouble) {
      return r.Fail("throttleBytesPerSec");
    }
    // 1.4 gives 1, while 0.5 gives 1 and 1.5 gives 2.
    field = static_cast<int64_t>(std::floor(d + 0.5));
    return true;
  }
  return r.Fail("throttleBytesPerSec");
}

// An array of numbers GetInt64Param accepts; null counts as absent. Sizes below 1 and the length
// of the list are the preparation's to refuse.
bool ReadPieceSizes(TKeyReader& r, TPieceSizeArray& sizes) {
  sizes.clear();
  const TJson* v = FindMember(r.Object(), "firstPieceSizes");
  if (IsAbsent(v)) return true;
  if (!v->is_array()) return r.Fail("firstPieceSizes");
  sizes.reserve(v->size());
  for (const TJson& element : *v) {
    int64_t size = 0;
    // A null element is refused, although a null list counts as absent. The list is emptied again,
    // so a failure never leaves the sizes read before the bad one.
    if (!ReadInt64Value(element, size)) {
      sizes.clear();
      return r.Fail("firstPieceSizes");
    }
    sizes.push_back(size);
  }
  return true;
}

// The "options" member: an object, or absent (an empty object stands in). Null is refused.
bool FindOptions(const TJson& params, const TJson*& options, std::string& errorField) {
  // Static because the caller keeps a pointer to it after the return.
  static const TJson kEmptyObject = TJson::object();
  const TJson* v = FindMember(params, "options");
  if (v == nullptr) {
    options = &kEmptyObject;
    return true;
  }
  if (!v->is_object()) {
    errorField = "options";
    return false;
  }
  options = v;
  return true;
}

// Expects q to hold the defaults already. Keys are read in the order written here, not in the
// order of the JSON, so with several bad keys the one named is the first in this chain.
bool ReadSplitOptions(const TJson& o, TSplitRequest& q, std::string& errorField) {
  TKeyReader r(o, errorField);
  bool ok = r.Int64("bufferSize", q.bufferSize, kMinBufferSize, kMaxBufferSize) &&
            r.Bool("emptyDestFolder", q.emptyDestFolder) &&
            r.Bool("moveToRecycleBin", q.moveToRecycleBin) &&
            r.String("pieceNameMask", q.pieceNameMask) &&
            r.Bool("noPieceHeaders", q.noPieceHeaders) &&
            r.Bool("useOccurrence", q.useOccurrence) && r.Bool("spanned", q.spanned);
  // These two cannot be combined. The test stands between the two chains, so the conflict is
  // reported ahead of a bad key further down; errorField then names the pair, not one key.
  if (ok && q.spanned && q.useOccurrence) {
    errorField = "spanned with useOccurrence";
    return false;
  }
  // Starting with ok keeps the chain from reading on after a failure, which would let a later bad
  // key overwrite errorField.
  ok = ok && r.String("occurrencePattern", q.occurrencePattern) &&
       r.Int64("occurrenceNumber", q.occurrenceNumber) &&
       r.Bool("occurrenceSplitBefore", q.occurrenceSplitBefore) &&
       ReadRecordMode(r, q.recordMode) &&
       r.Int64("recordsPerPiece", q.recordsPerPiece, 0) &&
       r.Int64("recordPieceCount", q.recordPieceCount, 0) &&
       r.Int64("recordMaxBytes", q.recordMaxBytes, 0) && r.Bool("insertBOM", q.insertBOM) &&
       r.Bool("insertCustomHeader", q.insertCustomHeader) &&
       r.String("customHeader", q.customHeader) &&
       r.Int32("headerLines", q.headerLines, 1, kMaxInt32) &&
       r.Bool("headerOnFirstPiece", q.headerOnFirstPiece) &&
       r.Bool("insertFooter", q.insertFooter) && r.String("footer", q.footer) &&
       r.Int64("reserveFirstPiece", q.reserveFirstPiece, 0) &&
       r.Int64("reserveOtherPieces", q.reserveOtherPieces, 0) &&
       r.String("pieceSetID", q.pieceSetID) && r.String("pieceSetTitle", q.pieceSetTitle) &&
       r.String("pieceSetAuthor", q.pieceSetAuthor) &&
       r.String("pieceSetDesc", q.pieceSetDesc) &&
       r.Bool("overwritePieces", q.overwritePieces) &&
       r.String("overwritePolicy", q.overwritePolicy);
  // An explicit empty policy is a caller's mistake; absent or null means "decide from
  // overwritePieces".
  if (ok && q.overwritePolicy.empty() && !IsAbsent(FindMember(o, "overwritePolicy"))) {
    return r.Fail("overwritePolicy");
  }
  // ReadThrottle and ReadPieceSizes have number rules of their own but report through the same
  // reader, so they fit into the chain.
  ok = ok && ReadThrottle(r, q.throttleBytesPerSec) &&
       r.Int64("throttlePauseMs", q.throttlePauseMs) && ReadPieceSizes(r, q.firstPieceSizes) &&
       r.Int64("pieceCountTarget", q.pieceCountTarget, 0) &&
       r.Bool("fillFromEnd", q.fillFromEnd) && r.String("pieces", q.pieces) &&
       r.String("recordSeparatorRegex", q.recordSeparatorRegex) &&
       r.Int64("recordRegexGroup", q.recordRegexGroup, 0, kMaxInt32) &&
       r.Bool("recordRegexCutBefore", q.recordRegexCutBefore) &&
       r.Bool("verifyEachPiece", q.verifyEachPiece) && r.Bool("writeCrcFile", q.writeCrcFile) &&
       r.Bool("writeManifest", q.writeManifest) &&
       r.Bool("writeJoinScript", q.writeJoinScript) && r.Bool("createMorvel", q.createMorvel);
  if (!ok) return false;
  const TJson* sfu = FindMember(o, "sfu");
  // Absent or null leaves the companion options as the defaults put them; any other value that is
  // not an object is refused.
  if (IsAbsent(sfu)) return true;
  if (!sfu->is_object()) return r.Fail("sfu");
  return ParseCompanionOptions(*sfu, q.sfu, errorField);
}

// A non-empty JSON string under key, else errorField = key.
bool ReadRequiredString(const TJson& params, const char* key, std::string& value,
                        std::string& errorField) {
  // Stricter than GetStringParam: missing, null, empty and non-text values all fail with the same
  // key.
  const TJson* v = FindMember(params, key);
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) {
    errorField = key;
    return false;
  }
  value = v->get<std::string>();
  return true;
}

// A mask that names pieces: a number placeholder, and no character Windows refuses in names.
bool IsUsableMask(std::string_view mask) {
  if (mask.empty()) return false;
  // Without a number placeholder, all pieces would get the same name.
  if (!MaskHasNumber(mask)) return false;
  for (const char c : mask) {
    // The cast matters where char is signed: the bytes of non-ASCII UTF-8 letters would be
    // negative there and pass for control characters.
    const bool isControl = static_cast<unsigned char>(c) < 0x20;
    if (isControl || kMaskForbiddenChars.find(c) != std::string_view::npos) return false;
  }
  return true;
}

// The common part of the split start and overhead parsers. With isDestRequired false, dest may be
// absent, null or empty, but a value of another type is still refused.
bool ParseSplitWithPaths(const TJson& params, TSplitRequest& req, std::string& errorField,
                         bool isDestRequired) {
  errorField.clear();
  DefaultSplitRequest(req);
  std::string source;
  std::string dest;
  if (!ReadRequiredString(params, "source", source, errorField)) return false;
  if (isDestRequired) {
    if (!ReadRequiredString(params, "dest", dest, errorField)) return false;
  } else if (!GetStringParam(params, "dest", "", dest)) {
    errorField = "dest";
    return false;
  }
  // ParseSplitOptions resets req before it reads, so the two paths wait in locals and are stored
  // only once it has succeeded.
  if (!ParseSplitOptions(params, req, errorField)) return false;
  req.source = std::move(source);
  req.dest = std::move(dest);
  return true;
}

// Keys whose texts are paths or file names, wherever they appear in a request.
bool IsPathKey(std::string_view key) {
  // Compared exactly, at every depth the walk reaches. A new request key that carries a path must
  // be added here, or the walk will pass over its text.
  static constexpr std::string_view kPathKeys[] = {
      "source",        "dest",          "path",        "firstPiece",  "folder",
      "names",         "checksum",      "pieceNameMask", "suggestedName",
      "programName",   "customFolder",  "headerImage", "languageFile"};
  for (const std::string_view pathKey : kPathKeys) {
    if (key == pathKey) return true;
  }
  return false;
}

using TTextTest = std::function<bool(const std::string& text)>;

// Whether value is a text that passes the test; *text receives it when it does.
bool TextMatches(const TJson& value, const TTextTest& matches, std::string* text) {
  // The type is tested first because get_ref throws on a value that is not a string. A null text
  // pointer means the caller needs only the key.
  if (!value.is_string() || !matches(value.get_ref<const std::string&>())) return false;
  if (text != nullptr) *text = value.get<std::string>();
  return true;
}

// The members of object, with prefix in front of their names. "options" adds nothing to the
// names below it (the parsers name option keys plainly); any other object adds its key and a dot.
bool FindInPathMembers(const TJson& object, const std::string& prefix, const TTextTest& matches,
                       std::string& errorField, std::string* text) {
  for (const auto& [key, value] : object.items()) {
    const bool isPath = IsPathKey(key);
    if (isPath && TextMatches(value, matches, text)) {
      errorField = prefix + key;
      return true;
    }
    if (value.is_object()) {
      // A bad headerImage inside options and sfu is reported as "sfu.headerImage", the name
      // ParseCompanionOptions would give it.
      const std::string inner = key == "options" ? prefix : prefix + key + ".";
      if (FindInPathMembers(value, inner, matches, errorField, text)) return true;
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        const TJson& element = value[i];
        // A text in a list is reported under the list's key alone: a match in the third entry of
        // "names" gives "names", with no index.
        if (isPath && TextMatches(element, matches, text)) {
          errorField = prefix + key;
          return true;
        }
        // Objects in a list do get their index: a bad path in the second object of "files" is
        // reported as "files[1].path".
        if (element.is_object() &&
            FindInPathMembers(element, prefix + key + "[" + std::to_string(i) + "].", matches,
                              errorField, text)) {
          return true;
        }
      }
    }
  }
  return false;
}

}  // namespace

// Returns false, with the outputs untouched, when nothing matches or params is not an object.
bool FindPathParam(const TJson& params, const TTextTest& matches, std::string& errorField,
                   std::string* text) {
  return params.is_object() && FindInPathMembers(params, "", matches, errorField, text);
}

// JSON can carry a NUL inside a string and std::string keeps it, but a call that takes a C string
// stops there: "a.txt", NUL, ".bak" would name a.txt.
bool FindNulInPathParams(const TJson& params, std::string& errorField) {
  return FindPathParam(
      params, [](const std::string& text) { return text.find('\0') != std::string::npos; },
      errorField, nullptr);
}

// Only true and false are accepted, not 1 or "true". On a refusal value holds def, as in the other
// two getters.
bool GetBoolParam(const TJson& object, std::string_view key, bool def, bool& value) {
  value = def;
  const TJson* v = FindMember(object, key);
  if (IsAbsent(v)) return true;
  if (!v->is_boolean()) return false;
  value = v->get<bool>();
  return true;
}

bool GetStringParam(const TJson& object, std::string_view key, const std::string& def,
                    std::string& value) {
  // def and value may be the same string, which is how TKeyReader::String calls this; the copy is
  // skipped then.
  if (&value != &def) value = def;
  const TJson* v = FindMember(object, key);
  if (IsAbsent(v)) return true;
  if (!v->is_string()) return false;
  value = v->get<std::string>();
  return true;
}

bool GetInt64Param(const TJson& object, std::string_view key, int64_t def, int64_t& value) {
  value = def;
  const TJson* v = FindMember(object, key);
  if (IsAbsent(v)) return true;
  // Read into a local, so value keeps def when the number is refused.
  int64_t read = 0;
  if (!ReadInt64Value(*v, read)) return false;
  value = read;
  return true;
}

// The result is all or nothing: keys are read into a copy that replaces req only at the end, so a
// failure leaves req at its defaults.
bool ParseSplitOptions(const TJson& params, TSplitRequest& req, std::string& errorField) {
  errorField.clear();
  DefaultSplitRequest(req);
  TSplitRequest read = req;
  // The key must be present, but GetInt64Param reads a null as 0. No range is applied to the
  // number here.
  if (FindMember(params, "pieceSize") == nullptr ||
      !GetInt64Param(params, "pieceSize", 0, read.pieceSize)) {
    errorField = "pieceSize";
    return false;
  }
  const TJson* options = nullptr;
  if (!FindOptions(params, options, errorField)) return false;
  if (!ReadSplitOptions(*options, read, errorField)) return false;
  req = std::move(read);
  return true;
}

// Writes straight into opts, so after a failure the keys before the bad one keep their new values.
// ParseSplitOptions is not affected, since it discards its whole copy.
bool ParseCompanionOptions(const TJson& sfu, TMorvelCompanionOptions& opts,
                           std::string& errorField) {
  errorField.clear();
  opts = DefaultCompanionOptions();
  TKeyReader r(sfu, errorField, "sfu.");
  return r.String("programName", opts.programName) && r.Bool("ignoreSize", opts.ignoreSize) &&
         r.String("welcome", opts.welcome) && r.String("messageAtStart", opts.messageAtStart) &&
         r.String("messageAtEnd", opts.messageAtEnd) &&
         r.String("aboutMessage", opts.aboutMessage) &&
         r.Int32("destination", opts.destination, kSfuDestWindowsFolder,
                 kSfuDestCustomFolder) &&
         r.String("customFolder", opts.customFolder) &&
         r.Bool("lockDestination", opts.lockDestination) &&
         r.Bool("askOverwrite", opts.askOverwrite) && r.Bool("openAfter", opts.openAfter) &&
         r.Bool("waitForEnd", opts.waitForEnd) && r.Bool("deleteAfterRun", opts.deleteAfterRun) &&
         r.String("openParams", opts.openParams) && r.Bool("autoClose", opts.autoClose) &&
         r.Bool("autoStart", opts.autoStart) && r.Bool("silent", opts.silent) &&
         r.String("headerImage", opts.headerImage) &&
         r.String("languageFile", opts.languageFile);
}

// A start needs somewhere to write, so dest must be a non-empty string.
bool ParseSplitStartParams(const TJson& params, TSplitRequest& req, std::string& errorField) {
  return ParseSplitWithPaths(params, req, errorField, true);
}

// Takes the same parameters as a split start, but dest may be left out.
bool ParsePieceOverheadParams(const TJson& params, TSplitRequest& req, std::string& errorField) {
  return ParseSplitWithPaths(params, req, errorField, false);
}

bool ParseCheckDestParams(const TJson& params, TSplitCheckDestRequest& req,
                          std::string& errorField) {
  errorField.clear();
  req = TSplitCheckDestRequest{};
  TKeyReader r(params, errorField);
  if (!r.String("source", req.source)) return false;
  if (!ReadRequiredString(params, "dest", req.dest, errorField)) return false;
  // A missing, empty or unusable mask ends in the same error, so the page has one key to point at.
  if (!ReadRequiredString(params, "pieceNameMask", req.pieceNameMask, errorField) ||
      !IsUsableMask(req.pieceNameMask)) {
    return r.Fail("pieceNameMask");
  }
  int64_t count = 0;
  // Absent or null gives 0, which stands for no count given. An explicit 0 would read the same, so
  // the second lookup tells them apart and refuses any given count below 1.
  if (!GetInt64Param(params, "pieceCount", 0, count) ||
      (!IsAbsent(FindMember(params, "pieceCount")) && count < 1)) {
    return r.Fail("pieceCount");
  }
  req.pieceCount = count;
  std::string pieces;
  if (!r.String("pieces", pieces)) return false;
  // Also called with "" when the key is absent, so ParsePieceSelection decides what an empty
  // selection yields.
  if (!ParsePieceSelection(pieces, req.pieces)) return r.Fail("pieces");
  return true;
}

// Fills req directly, so its contents count only when the result is true. firstPiece is required;
// dest may be empty at this stage.
bool ParseUniteStartParams(const TJson& params, TUniteStartRequest& req,
                           std::string& errorField) {
  errorField.clear();
  req = TUniteStartRequest{};
  if (!ReadRequiredString(params, "firstPiece", req.firstPiece, errorField)) return false;
  TKeyReader top(params, errorField);
  if (!top.String("dest", req.dest)) return false;
  const TJson* options = nullptr;
  if (!FindOptions(params, options, errorField)) return false;
  // Given no prefix, so a bad option is named plainly, as "bufferSize" and not
  // "options.bufferSize".
  TKeyReader r(*options, errorField);
  return r.Bool("verifyOnly", req.verifyOnly) && r.Bool("overwrite", req.overwrite) &&
         r.Bool("skipBadPieces", req.skipBadPieces) &&
         r.Bool("restoreMetadata", req.restoreMetadata) &&
         r.Int64("bufferSize", req.bufferSize, kMinBufferSize, kMaxBufferSize) &&
         r.String("checksum", req.checksum);
}

}  // namespace kelvra
