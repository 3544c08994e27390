/*
 * Checks how the JSON params of a call become the request records for splitting, piece overhead,
 * destination checks and joining. The tables share one pattern: JSON text goes through J, a parser
 * fills a fresh record and an error field, and the row states which member must be blamed, with an
 * empty name for success. Further tests look at the stored values: defaults for absent members,
 * split options landing in their own fields, and a reset record after a failure. The order in
 * which members are read matters, because the first bad one is reported.
 */
#include "KelvraBridgeParams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra {
namespace {

using TJson = nlohmann::ordered_json;

// Text that is not valid JSON makes parse throw, so a mistyped row fails its test with an
// exception instead of passing as a refusal.
TJson J(const std::string& text) { return TJson::parse(text); }

// Split params with the given options object text.
TJson SplitParams(const std::string& optionsText) {
  // The text is spliced in as it is, so it must be a complete JSON value. The other three members
  // are valid, which leaves the options as the sole possible cause of a refusal.
  return J(R"({"source":"/s/a.bin","dest":"/d","pieceSize":1000,"options":)" + optionsText +
           "}");
}

// ---- Value readers ---------------------------------------------------------------------------

struct TIntCase {
  // Shown through SCOPED_TRACE when a check fails, since all the rows run inside one test.
  const char* label;
  // The pointer nullptr and the text "null" are different cases: the first leaves the member out,
  // the second sends a JSON null. Both must give the default.
  const char* value;  // JSON text of the member "v"; nullptr: no member
  bool ok;
  int64_t expected;   // when ok (the default is 7)
};
// A number is judged by its value, not by its spelling: 1e3 and 65536.0 are whole and pass,
// 65536.5 does not. Written as an integer it may go up to 9223372036854775807, and one more is
// refused. Written with a fraction or an exponent it must stay below 9e18, so 8.99e18 passes and
// 9e18 does not. Strings and booleans are not converted.
const TIntCase kIntCases[] = {
    {"absent", nullptr, true, 7},
    {"null", "null", true, 7},
    {"integer", "42", true, 42},
    {"negative", "-5", true, -5},
    {"int64 max", "9223372036854775807", true, 9223372036854775807LL},
    {"above int64 max (would wrap)", "9223372036854775808", false, 0},
    {"uint64 max", "18446744073709551615", false, 0},
    {"integral fraction", "65536.0", true, 65536},
    {"exponent", "1e3", true, 1000},
    {"negative exponent", "-2.5e1", true, -25},
    {"small exponent fraction", "2.5e-1", false, 0},
    {"negative integral", "-25.0", true, -25},
    {"fraction", "65536.5", false, 0},
    {"below 9e18", "8.99e18", true, 8990000000000000000LL},
    {"at 9e18", "9e18", false, 0},
    {"huge", "1e300", false, 0},
    {"string", "\"12\"", false, 0},
    {"bool", "true", false, 0},
    {"array", "[1]", false, 0},
    {"object", "{}", false, 0},
};

TEST(BridgeParamsReaders, Int64Table) {
  for (const TIntCase& c : kIntCases) {
    SCOPED_TRACE(c.label);
    // For the row "integer" this builds {"v":42}; a row without a value gives an empty object.
    const TJson obj = c.value ? J(std::string(R"({"v":)") + c.value + "}") : J("{}");
    // The start value -1 differs from the default 7, so the absent and null rows pass only if the
    // reader really stores the default.
    int64_t value = -1;
    EXPECT_EQ(c.ok, GetInt64Param(obj, "v", 7, value));
    // After a refusal the content of value is left open: the expected 0 in those rows is a filler
    // and is not compared.
    if (c.ok) {
      EXPECT_EQ(c.expected, value);
    }
  }
}

TEST(BridgeParamsReaders, BoolAndStringTypes) {
  const TJson obj = J(R"({"b":false,"s":"","n":null,"i":1,"t":"true"})");
  // The variable starts as the opposite of the value in the object, so a reader that stores
  // nothing would be noticed. The next call works the same way: b is false by then, and the null
  // must turn it back to true through the default.
  bool b = true;
  EXPECT_TRUE(GetBoolParam(obj, "b", true, b));
  EXPECT_FALSE(b);
  EXPECT_TRUE(GetBoolParam(obj, "n", true, b));
  EXPECT_TRUE(b);
  // There is no conversion from 1 or from the text "true": a value of another type is an error,
  // not a reason to use the default.
  EXPECT_FALSE(GetBoolParam(obj, "i", false, b));
  EXPECT_FALSE(GetBoolParam(obj, "t", false, b));
  std::string s = "old";
  EXPECT_TRUE(GetStringParam(obj, "s", "def", s));
  EXPECT_EQ("", s);  // an empty string is a value
  // The variable holds "" from the call before, so getting "def" shows that the default is written
  // and not merely left in place.
  EXPECT_TRUE(GetStringParam(obj, "missing", "def", s));
  EXPECT_EQ("def", s);
  EXPECT_FALSE(GetStringParam(obj, "i", "def", s));
  EXPECT_FALSE(GetStringParam(obj, "b", "def", s));
  // A params value that is not an object has no members.
  EXPECT_TRUE(GetStringParam(J("[1,2]"), "s", "def", s));
  EXPECT_EQ("def", s);
}

// ---- ParseSplitStartParams ---------------------------------------------------------------------

struct TSplitCase {
  const char* label;
  // In the table of split options this holds just the options object, and SplitParams puts the
  // rest around it.
  const char* params;  // whole params object
  // The parser must leave exactly this text in its error field, so for a passing row the field has
  // to end up empty.
  const char* errorField;  // "" = passes
};
// Null is not treated alike for all members. pieceSize must be present but may be null; dest as
// null is refused just like an empty one; options may be absent, but null is an error. The last
// row sends an array, which reads as an object without members, so the first required member,
// source, is named.
const TSplitCase kSplitTopCases[] = {
    {"no source", R"({"dest":"/d","pieceSize":1})", "source"},
    {"empty source", R"({"source":"","dest":"/d","pieceSize":1})", "source"},
    {"source number", R"({"source":5,"dest":"/d","pieceSize":1})", "source"},
    {"no dest", R"({"source":"/s","pieceSize":1})", "dest"},
    {"empty dest", R"({"source":"/s","dest":"","pieceSize":1})", "dest"},
    {"dest null", R"({"source":"/s","dest":null,"pieceSize":1})", "dest"},
    {"no pieceSize", R"({"source":"/s","dest":"/d"})", "pieceSize"},
    {"pieceSize string", R"({"source":"/s","dest":"/d","pieceSize":"12"})", "pieceSize"},
    {"pieceSize fraction", R"({"source":"/s","dest":"/d","pieceSize":1.5})", "pieceSize"},
    {"pieceSize null", R"({"source":"/s","dest":"/d","pieceSize":null})", ""},
    {"options null", R"({"source":"/s","dest":"/d","pieceSize":1,"options":null})", "options"},
    {"options array", R"({"source":"/s","dest":"/d","pieceSize":1,"options":[]})", "options"},
    {"options absent", R"({"source":"/s","dest":"/d","pieceSize":1})", ""},
    {"params not an object", R"([1])", "source"},
};

TEST(BridgeParamsSplit, TopLevelTable) {
  for (const TSplitCase& c : kSplitTopCases) {
    SCOPED_TRACE(c.label);
    TSplitRequest req;
    // The old text shows that the parser clears the field on success; starting from an empty
    // string would hide a parser that never touches it.
    std::string field = "stale";
    // One table entry gives both expectations: an empty errorField means that the parser must
    // return true, any other text that it must return false.
    EXPECT_EQ(std::string(c.errorField).empty(), ParseSplitStartParams(J(c.params), req, field));
    EXPECT_EQ(c.errorField, field);
  }
}

// One row per option key and per bad value: the options object holds only that member.
const TSplitCase kSplitOptionCases[] = {
    {"bufferSize 1023", R"({"bufferSize":1023})", "bufferSize"},
    {"bufferSize 1024", R"({"bufferSize":1024})", ""},
    {"bufferSize 67108864", R"({"bufferSize":67108864})", ""},
    {"bufferSize 67108865", R"({"bufferSize":67108865})", "bufferSize"},
    {"bufferSize 65536.0", R"({"bufferSize":65536.0})", ""},
    {"bufferSize 65536.5", R"({"bufferSize":65536.5})", "bufferSize"},
    {"bufferSize string", R"({"bufferSize":"65536"})", "bufferSize"},
    {"emptyDestFolder", R"({"emptyDestFolder":1})", "emptyDestFolder"},
    {"moveToRecycleBin", R"({"moveToRecycleBin":"yes"})", "moveToRecycleBin"},
    {"pieceNameMask", R"({"pieceNameMask":1})", "pieceNameMask"},
    {"noPieceHeaders", R"({"noPieceHeaders":0})", "noPieceHeaders"},
    {"useOccurrence", R"({"useOccurrence":"x"})", "useOccurrence"},
    {"spanned", R"({"spanned":[]})", "spanned"},
    {"spanned with useOccurrence", R"({"spanned":true,"useOccurrence":true})",
     "spanned with useOccurrence"},
    {"spanned alone", R"({"spanned":true})", ""},
    {"occurrencePattern", R"({"occurrencePattern":{}})", "occurrencePattern"},
    {"occurrenceNumber", R"({"occurrenceNumber":"2"})", "occurrenceNumber"},
    {"occurrenceSplitBefore", R"({"occurrenceSplitBefore":1})", "occurrenceSplitBefore"},
    {"recordMode Lines", R"({"recordMode":"Lines"})", "recordMode"},
    {"recordMode empty", R"({"recordMode":""})", "recordMode"},
    {"recordMode number", R"({"recordMode":1})", "recordMode"},
    {"recordMode csv", R"({"recordMode":"csv"})", ""},
    {"recordsPerPiece -1", R"({"recordsPerPiece":-1})", "recordsPerPiece"},
    {"recordPieceCount -1", R"({"recordPieceCount":-1})", "recordPieceCount"},
    {"recordMaxBytes -1", R"({"recordMaxBytes":-1})", "recordMaxBytes"},
    {"insertBOM", R"({"insertBOM":"true"})", "insertBOM"},
    {"insertCustomHeader", R"({"insertCustomHeader":1})", "insertCustomHeader"},
    {"customHeader", R"({"customHeader":true})", "customHeader"},
    {"headerLines 0", R"({"headerLines":0})", "headerLines"},
    {"headerLines 2147483647", R"({"headerLines":2147483647})", ""},
    {"headerLines 2147483648", R"({"headerLines":2147483648})", "headerLines"},
    {"headerOnFirstPiece", R"({"headerOnFirstPiece":1})", "headerOnFirstPiece"},
    {"insertFooter", R"({"insertFooter":1})", "insertFooter"},
    {"footer", R"({"footer":5})", "footer"},
    {"reserveFirstPiece -1", R"({"reserveFirstPiece":-1})", "reserveFirstPiece"},
    {"reserveOtherPieces -1", R"({"reserveOtherPieces":-1})", "reserveOtherPieces"},
    {"pieceSetID", R"({"pieceSetID":1})", "pieceSetID"},
    {"pieceSetTitle", R"({"pieceSetTitle":1})", "pieceSetTitle"},
    {"pieceSetAuthor", R"({"pieceSetAuthor":1})", "pieceSetAuthor"},
    {"pieceSetDesc", R"({"pieceSetDesc":1})", "pieceSetDesc"},
    {"overwritePieces", R"({"overwritePieces":"no"})", "overwritePieces"},
    {"overwritePolicy empty", R"({"overwritePolicy":""})", "overwritePolicy"},
    {"overwritePolicy null", R"({"overwritePolicy":null})", ""},
    {"overwritePolicy number", R"({"overwritePolicy":1})", "overwritePolicy"},
    {"throttleBytesPerSec -1", R"({"throttleBytesPerSec":-1})", "throttleBytesPerSec"},
    {"throttleBytesPerSec -0.5", R"({"throttleBytesPerSec":-0.5})", "throttleBytesPerSec"},
    {"throttleBytesPerSec string", R"({"throttleBytesPerSec":"1"})", "throttleBytesPerSec"},
    {"throttleBytesPerSec bool", R"({"throttleBytesPerSec":true})", "throttleBytesPerSec"},
    {"throttleBytesPerSec 9.1e18", R"({"throttleBytesPerSec":9.1e18})", "throttleBytesPerSec"},
    {"throttleBytesPerSec null", R"({"throttleBytesPerSec":null})", ""},
    {"throttlePauseMs", R"({"throttlePauseMs":"5"})", "throttlePauseMs"},
    {"firstPieceSizes string element", R"({"firstPieceSizes":[1000,"2000"]})",
     "firstPieceSizes"},
    {"firstPieceSizes null element", R"({"firstPieceSizes":[1000,null]})", "firstPieceSizes"},
    {"firstPieceSizes fraction element", R"({"firstPieceSizes":[1.5]})", "firstPieceSizes"},
    {"firstPieceSizes not array", R"({"firstPieceSizes":"1000"})", "firstPieceSizes"},
    {"firstPieceSizes empty", R"({"firstPieceSizes":[]})", ""},
    {"firstPieceSizes null", R"({"firstPieceSizes":null})", ""},
    {"pieceCountTarget -1", R"({"pieceCountTarget":-1})", "pieceCountTarget"},
    {"fillFromEnd", R"({"fillFromEnd":1})", "fillFromEnd"},
    {"pieces", R"({"pieces":1})", "pieces"},
    {"recordSeparatorRegex", R"({"recordSeparatorRegex":1})", "recordSeparatorRegex"},
    {"recordRegexGroup -1", R"({"recordRegexGroup":-1})", "recordRegexGroup"},
    {"recordRegexGroup 2147483648", R"({"recordRegexGroup":2147483648})", "recordRegexGroup"},
    {"recordRegexCutBefore", R"({"recordRegexCutBefore":1})", "recordRegexCutBefore"},
    {"verifyEachPiece", R"({"verifyEachPiece":1})", "verifyEachPiece"},
    {"writeCrcFile", R"({"writeCrcFile":1})", "writeCrcFile"},
    {"writeManifest", R"({"writeManifest":1})", "writeManifest"},
    {"writeJoinScript", R"({"writeJoinScript":1})", "writeJoinScript"},
    {"createMorvel", R"({"createMorvel":1})", "createMorvel"},
    {"sfu not object", R"({"sfu":"x"})", "sfu"},
    {"sfu array", R"({"sfu":[]})", "sfu"},
    {"sfu null", R"({"sfu":null})", ""},
    {"sfu.programName", R"({"sfu":{"programName":1}})", "sfu.programName"},
    {"sfu.ignoreSize", R"({"sfu":{"ignoreSize":1}})", "sfu.ignoreSize"},
    {"sfu.welcome", R"({"sfu":{"welcome":1}})", "sfu.welcome"},
    {"sfu.messageAtStart", R"({"sfu":{"messageAtStart":1}})", "sfu.messageAtStart"},
    {"sfu.messageAtEnd", R"({"sfu":{"messageAtEnd":1}})", "sfu.messageAtEnd"},
    {"sfu.aboutMessage", R"({"sfu":{"aboutMessage":1}})", "sfu.aboutMessage"},
    {"sfu.destination 6", R"({"sfu":{"destination":6}})", "sfu.destination"},
    {"sfu.destination -1", R"({"sfu":{"destination":-1}})", "sfu.destination"},
    {"sfu.destination string", R"({"sfu":{"destination":"3"}})", "sfu.destination"},
    {"sfu.destination 5", R"({"sfu":{"destination":5}})", ""},
    {"sfu.customFolder", R"({"sfu":{"customFolder":1}})", "sfu.customFolder"},
    {"sfu.lockDestination", R"({"sfu":{"lockDestination":1}})", "sfu.lockDestination"},
    {"sfu.askOverwrite", R"({"sfu":{"askOverwrite":1}})", "sfu.askOverwrite"},
    {"sfu.openAfter", R"({"sfu":{"openAfter":1}})", "sfu.openAfter"},
    {"sfu.waitForEnd", R"({"sfu":{"waitForEnd":1}})", "sfu.waitForEnd"},
    {"sfu.deleteAfterRun", R"({"sfu":{"deleteAfterRun":1}})", "sfu.deleteAfterRun"},
    {"sfu.openParams", R"({"sfu":{"openParams":1}})", "sfu.openParams"},
    {"sfu.autoClose", R"({"sfu":{"autoClose":1}})", "sfu.autoClose"},
    {"sfu.autoStart", R"({"sfu":{"autoStart":1}})", "sfu.autoStart"},
    {"sfu.silent", R"({"sfu":{"silent":1}})", "sfu.silent"},
    {"sfu.headerImage", R"({"sfu":{"headerImage":1}})", "sfu.headerImage"},
    {"sfu.languageFile", R"({"sfu":{"languageFile":1}})", "sfu.languageFile"},
};

// The rows in pairs mark where the limits lie: bufferSize runs from 1024 to 67108864 with both
// ends allowed, headerLines starts at 1 and stops at 2147483647, and sfu.destination still takes 5
// but not 6. The text in recordMode must match in case, so "Lines" is refused.
TEST(BridgeParamsSplit, OptionTable) {
  for (const TSplitCase& c : kSplitOptionCases) {
    SCOPED_TRACE(c.label);
    TSplitRequest req;
    std::string field = "stale";
    // The reported name is not always a plain key. Members of the sfu object are named with a
    // dotted path, such as sfu.destination, and a pair of options that exclude each other gives
    // the phrase "spanned with useOccurrence", although each of the two has a valid type.
    EXPECT_EQ(std::string(c.errorField).empty(),
              ParseSplitStartParams(SplitParams(c.params), req, field));
    EXPECT_EQ(c.errorField, field);
  }
}

// The option keys in the order they are read, each with a value of the wrong type.
const char* const kOptionKeysInOrder[] = {
    "bufferSize", "emptyDestFolder", "moveToRecycleBin", "pieceNameMask", "noPieceHeaders",
    "useOccurrence", "spanned", "occurrencePattern", "occurrenceNumber",
    "occurrenceSplitBefore", "recordMode", "recordsPerPiece", "recordPieceCount",
    "recordMaxBytes", "insertBOM", "insertCustomHeader", "customHeader", "headerLines",
    "headerOnFirstPiece", "insertFooter", "footer", "reserveFirstPiece", "reserveOtherPieces",
    "pieceSetID", "pieceSetTitle", "pieceSetAuthor", "pieceSetDesc", "overwritePieces",
    "overwritePolicy", "throttleBytesPerSec", "throttlePauseMs", "firstPieceSizes",
    "pieceCountTarget", "fillFromEnd", "pieces", "recordSeparatorRegex", "recordRegexGroup",
    "recordRegexCutBefore", "verifyEachPiece", "writeCrcFile", "writeManifest",
    "writeJoinScript", "createMorvel", "sfu"};

// With every key from the i-th on wrong at once, the i-th is named: the keys are read in the
// table's order and the first bad one stops the parse.
TEST(BridgeParamsSplit, FirstBadKeyInTableOrderIsNamed) {
  // A new option has to be added to the list at the position where the parser reads it. If it is
  // put elsewhere, the rounds that start between the two positions name another key than expected.
  const std::size_t n = std::size(kOptionKeysInOrder);
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kOptionKeysInOrder[i]);
    // The value [null] is wrong for all the keys, firstPieceSizes included: that one wants an
    // array, and an empty array would pass, but a null element does not. In the loop below k-- > i
    // compares before it decrements, so the body runs from n - 1 down to i and stops correctly
    // even for i = 0, although k is unsigned.
    TJson options = TJson::object();
    // Insert in reverse so that member order in the object cannot be what decides.
    for (std::size_t k = n; k-- > i;) options[kOptionKeysInOrder[k]] = TJson::array({TJson()});
    // The empty options object is only a placeholder that keeps the other members valid; the next
    // line replaces it. In the last round it holds sfu alone, in the first one all the keys.
    TJson params = SplitParams("{}");
    params["options"] = options;
    TSplitRequest req;
    std::string field;
    EXPECT_FALSE(ParseSplitStartParams(params, req, field));
    EXPECT_EQ(kOptionKeysInOrder[i], field);
  }
}

TEST(BridgeParamsSplit, AbsentOptionsGiveDefaults) {
  TSplitRequest req;
  std::string field;
  // There is no options member at all here, so every option must come from the defaults.
  ASSERT_TRUE(ParseSplitStartParams(J(R"({"source":"/s/a","dest":"/d","pieceSize":null})"), req,
                                    field));
  // The expected values come from DefaultSplitRequest, so a change of a default there needs no
  // change here, apart from moveToRecycleBin, which is tested as a plain true.
  TSplitRequest expected = DefaultSplitRequest();
  expected.source = "/s/a";
  expected.dest = "/d";
  // A pieceSize of null is accepted and stored as 0.
  expected.pieceSize = 0;
  EXPECT_EQ(expected.bufferSize, req.bufferSize);
  EXPECT_EQ(expected.pieceNameMask, req.pieceNameMask);
  EXPECT_EQ(expected.pieceSetID, req.pieceSetID);
  EXPECT_EQ(expected.headerLines, req.headerLines);
  EXPECT_EQ(expected.occurrenceNumber, req.occurrenceNumber);
  EXPECT_TRUE(req.moveToRecycleBin);
  // The companion options are compared as a whole with their own defaults, so the parser may not
  // leave the sfu part blank when the object is missing.
  EXPECT_EQ(DefaultCompanionOptions(), req.sfu);
  EXPECT_EQ("/s/a", req.source);
  EXPECT_EQ("/d", req.dest);
  EXPECT_EQ(0, req.pieceSize);
}

// Every key set to a value other than its default lands in its own field.
TEST(BridgeParamsSplit, EveryKeyStoresItsField) {
  // The whole numbers differ from each other, so two fields filled from each other's key would
  // show up. spanned has to be false here: useOccurrence is true, and the two together are
  // refused. Two values also test a conversion on the way, 1.5 for the throttle and 12.0 among the
  // piece sizes.
  const TJson params = J(R"({"source":"/src/f","dest":"/dst","pieceSize":123456,"options":{
    "bufferSize":2048,"emptyDestFolder":true,"moveToRecycleBin":false,"pieceNameMask":"p{num}",
    "noPieceHeaders":true,"useOccurrence":true,"spanned":false,"occurrencePattern":"0x0A",
    "occurrenceNumber":3,"occurrenceSplitBefore":true,"recordMode":"lines","recordsPerPiece":4,
    "recordPieceCount":5,"recordMaxBytes":6,"insertBOM":true,"insertCustomHeader":true,
    "customHeader":"H","headerLines":7,"headerOnFirstPiece":true,"insertFooter":true,
    "footer":"F","reserveFirstPiece":8,"reserveOtherPieces":9,"pieceSetID":"lbl",
    "pieceSetTitle":"T","pieceSetAuthor":"A","pieceSetDesc":"D","overwritePieces":true,
    "overwritePolicy":"skip","throttleBytesPerSec":1.5,"throttlePauseMs":10,
    "firstPieceSizes":[11,12.0],"pieceCountTarget":13,"fillFromEnd":true,"pieces":"1-2",
    "recordSeparatorRegex":"^x","recordRegexGroup":2,"recordRegexCutBefore":true,
    "verifyEachPiece":true,"writeCrcFile":true,"writeManifest":true,"writeJoinScript":true,
    "createMorvel":true,"sfu":{"programName":"P","ignoreSize":false,"welcome":"W",
    "messageAtStart":"MS","messageAtEnd":"ME","aboutMessage":"AM","destination":5,
    "customFolder":"/cf","lockDestination":true,"askOverwrite":false,"openAfter":true,
    "waitForEnd":true,"deleteAfterRun":true,"openParams":"OP","autoClose":true,
    "autoStart":true,"silent":true,"headerImage":"/hi.png","languageFile":"/l.po"}}})");
  TSplitRequest q;
  std::string field;
  // A failure prints the name of the refused key. The parse is asserted because the checks below
  // mean nothing after a refusal.
  ASSERT_TRUE(ParseSplitStartParams(params, q, field)) << field;
  EXPECT_EQ("/src/f", q.source);
  EXPECT_EQ("/dst", q.dest);
  EXPECT_EQ(123456, q.pieceSize);
  EXPECT_EQ(2048, q.bufferSize);
  EXPECT_TRUE(q.emptyDestFolder);
  EXPECT_FALSE(q.moveToRecycleBin);
  EXPECT_EQ("p{num}", q.pieceNameMask);
  EXPECT_TRUE(q.noPieceHeaders);
  EXPECT_TRUE(q.useOccurrence);
  EXPECT_FALSE(q.spanned);
  // The pattern is kept as the text that was sent; the parser does not turn it into a byte.
  EXPECT_EQ("0x0A", q.occurrencePattern);
  EXPECT_EQ(3, q.occurrenceNumber);
  EXPECT_TRUE(q.occurrenceSplitBefore);
  // The mode arrives as a word and is stored as one of the record mode constants.
  EXPECT_EQ(kRecordModeLines, q.recordMode);
  EXPECT_EQ(4, q.recordsPerPiece);
  EXPECT_EQ(5, q.recordPieceCount);
  EXPECT_EQ(6, q.recordMaxBytes);
  EXPECT_TRUE(q.insertBOM);
  EXPECT_TRUE(q.insertCustomHeader);
  EXPECT_EQ("H", q.customHeader);
  EXPECT_EQ(7, q.headerLines);
  EXPECT_TRUE(q.headerOnFirstPiece);
  EXPECT_TRUE(q.insertFooter);
  EXPECT_EQ("F", q.footer);
  EXPECT_EQ(8, q.reserveFirstPiece);
  EXPECT_EQ(9, q.reserveOtherPieces);
  EXPECT_EQ("lbl", q.pieceSetID);
  EXPECT_EQ("T", q.pieceSetTitle);
  EXPECT_EQ("A", q.pieceSetAuthor);
  EXPECT_EQ("D", q.pieceSetDesc);
  EXPECT_TRUE(q.overwritePieces);
  EXPECT_EQ("skip", q.overwritePolicy);
  EXPECT_EQ(2, q.throttleBytesPerSec);  // 1.5 rounded half up
  EXPECT_EQ(10, q.throttlePauseMs);
  // 12.0 is a whole number in another spelling and is taken as 12, as in the integer reader,
  // whereas an element of 1.5 is refused.
  EXPECT_EQ((TPieceSizeArray{11, 12}), q.firstPieceSizes);
  EXPECT_EQ(13, q.pieceCountTarget);
  EXPECT_TRUE(q.fillFromEnd);
  // The selection stays plain text in this request, while the destination check turns the same
  // syntax into ranges.
  EXPECT_EQ("1-2", q.pieces);
  EXPECT_EQ("^x", q.recordSeparatorRegex);
  EXPECT_EQ(2, q.recordRegexGroup);
  EXPECT_TRUE(q.recordRegexCutBefore);
  EXPECT_TRUE(q.verifyEachPiece);
  EXPECT_TRUE(q.writeCrcFile);
  EXPECT_TRUE(q.writeManifest);
  EXPECT_TRUE(q.writeJoinScript);
  EXPECT_TRUE(q.createMorvel);
  // The sfu members are stored in a record of their own inside the request.
  const TMorvelCompanionOptions& s = q.sfu;
  EXPECT_EQ("P", s.programName);
  // ignoreSize and askOverwrite are sent as false, unlike the other switches of this object, so
  // that they too differ from their defaults.
  EXPECT_FALSE(s.ignoreSize);
  EXPECT_EQ("W", s.welcome);
  EXPECT_EQ("MS", s.messageAtStart);
  EXPECT_EQ("ME", s.messageAtEnd);
  EXPECT_EQ("AM", s.aboutMessage);
  // 5 is the highest destination that the option table accepts.
  EXPECT_EQ(5, s.destination);
  EXPECT_EQ("/cf", s.customFolder);
  EXPECT_TRUE(s.lockDestination);
  EXPECT_FALSE(s.askOverwrite);
  EXPECT_TRUE(s.openAfter);
  EXPECT_TRUE(s.waitForEnd);
  EXPECT_TRUE(s.deleteAfterRun);
  EXPECT_EQ("OP", s.openParams);
  EXPECT_TRUE(s.autoClose);
  EXPECT_TRUE(s.autoStart);
  EXPECT_TRUE(s.silent);
  EXPECT_EQ("/hi.png", s.headerImage);
  EXPECT_EQ("/l.po", s.languageFile);
}

TEST(BridgeParamsSplit, ThrottleRounding) {
  // The throttle has its own rule and does not go through the whole-number check: a fraction is
  // rounded, with halves going up. So 1.49 gives 1, 1.5 gives 2 and 0.5 gives 1, not 0. Negative
  // zero passes as 0, while -0.5 is refused in the option table. The upper limit of 9e18 is itself
  // allowed here, unlike in the integer reader, and 9.1e18 is not.
  const struct {
    const char* value;
    int64_t expected;
  } cases[] = {{"1.5", 2}, {"1.49", 1}, {"0.5", 1}, {"0", 0}, {"-0.0", 0}, {"1000", 1000},
               {"9e18", 9000000000000000000LL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TSplitRequest req;
    std::string field;
    ASSERT_TRUE(ParseSplitStartParams(
        SplitParams(std::string(R"({"throttleBytesPerSec":)") + c.value + "}"), req, field));
    EXPECT_EQ(c.expected, req.throttleBytesPerSec);
  }
}

// A failed parse leaves the caller's request reset, not half filled with the request's values.
TEST(BridgeParamsSplit, FailureStoresNoOptionValues) {
  TSplitRequest req;
  // A third value, neither the default nor the one in the params, makes it possible to tell a
  // reset request from one that was left alone or half filled.
  req.bufferSize = 4096;
  std::string field;
  // footer is read after bufferSize and pieceNameMask, so both of those were already accepted when
  // the parse fails. Their values must not reach the caller all the same.
  EXPECT_FALSE(ParseSplitStartParams(
      SplitParams(R"({"bufferSize":2048,"pieceNameMask":"x{num}","footer":1})"), req, field));
  EXPECT_EQ("footer", field);
  // Not 4096, which the caller had set, and not 2048, which was sent: the request is back at its
  // defaults.
  EXPECT_EQ(kDefaultBufferSize, req.bufferSize);
  EXPECT_EQ("disk{num}.kvd", req.pieceNameMask);
}

TEST(BridgeParamsSplit, PieceOverheadAllowsEmptyDest) {
  // Working out the overhead needs no destination, so dest may be absent, empty or null. Its type
  // is still checked, and source and pieceSize stay required as for a split.
  const TSplitCase cases[] = {
      {"no dest", R"({"source":"/s","pieceSize":1})", ""},
      {"empty dest", R"({"source":"/s","dest":"","pieceSize":1})", ""},
      {"null dest", R"({"source":"/s","dest":null,"pieceSize":1})", ""},
      {"dest number", R"({"source":"/s","dest":1,"pieceSize":1})", "dest"},
      {"no source", R"({"dest":"/d","pieceSize":1})", "source"},
      {"no pieceSize", R"({"source":"/s"})", "pieceSize"},
  };
  for (const TSplitCase& c : cases) {
    SCOPED_TRACE(c.label);
    TSplitRequest req;
    std::string field;
    EXPECT_EQ(std::string(c.errorField).empty(), ParsePieceOverheadParams(J(c.params), req, field));
    EXPECT_EQ(c.errorField, field);
  }
}

// ---- ParseCheckDestParams ----------------------------------------------------------------------

const TSplitCase kCheckDestCases[] = {
    {"minimal", R"({"dest":"/d","pieceNameMask":"disk{num}.kvd"})", ""},
    {"source number", R"({"source":1,"dest":"/d","pieceNameMask":"a{num}"})", "source"},
    {"source empty", R"({"source":"","dest":"/d","pieceNameMask":"a{num}"})", ""},
    {"no dest", R"({"pieceNameMask":"a{num}"})", "dest"},
    {"empty dest", R"({"dest":"","pieceNameMask":"a{num}"})", "dest"},
    {"no mask", R"({"dest":"/d"})", "pieceNameMask"},
    {"empty mask", R"({"dest":"/d","pieceNameMask":""})", "pieceNameMask"},
    {"mask without placeholder", R"({"dest":"/d","pieceNameMask":"disk.kvd"})",
     "pieceNameMask"},
    {"mask {NUM} capitals", R"({"dest":"/d","pieceNameMask":"disk{NUM}.kvd"})", ""},
    {"mask {Oru}", R"({"dest":"/d","pieceNameMask":"{Oru}.part"})", ""},
    {"mask with /", R"({"dest":"/d","pieceNameMask":"sub/{num}"})", "pieceNameMask"},
    {"mask with \\", R"({"dest":"/d","pieceNameMask":"sub\\{num}"})", "pieceNameMask"},
    {"mask with :", R"({"dest":"/d","pieceNameMask":"a:{num}"})", "pieceNameMask"},
    {"mask with *", R"({"dest":"/d","pieceNameMask":"a*{num}"})", "pieceNameMask"},
    {"mask with ?", R"({"dest":"/d","pieceNameMask":"a?{num}"})", "pieceNameMask"},
    {"mask with quote", R"({"dest":"/d","pieceNameMask":"a\"{num}"})", "pieceNameMask"},
    {"mask with <", R"({"dest":"/d","pieceNameMask":"a<{num}"})", "pieceNameMask"},
    {"mask with >", R"({"dest":"/d","pieceNameMask":"a>{num}"})", "pieceNameMask"},
    {"mask with |", R"({"dest":"/d","pieceNameMask":"a|{num}"})", "pieceNameMask"},
    {"mask with tab", R"({"dest":"/d","pieceNameMask":"a\t{num}"})", "pieceNameMask"},
    {"mask with LF", R"({"dest":"/d","pieceNameMask":"a\n{num}"})", "pieceNameMask"},
    {"mask number", R"({"dest":"/d","pieceNameMask":5})", "pieceNameMask"},
    {"pieceCount 0", R"({"dest":"/d","pieceNameMask":"a{num}","pieceCount":0})", "pieceCount"},
    {"pieceCount -1", R"({"dest":"/d","pieceNameMask":"a{num}","pieceCount":-1})", "pieceCount"},
    {"pieceCount null", R"({"dest":"/d","pieceNameMask":"a{num}","pieceCount":null})", ""},
    {"pieceCount string", R"({"dest":"/d","pieceNameMask":"a{num}","pieceCount":"3"})",
     "pieceCount"},
    {"pieces bad", R"({"dest":"/d","pieceNameMask":"a{num}","pieces":"5-3"})", "pieces"},
    {"pieces number", R"({"dest":"/d","pieceNameMask":"a{num}","pieces":5})", "pieces"},
    {"pieces blank", R"({"dest":"/d","pieceNameMask":"a{num}","pieces":" "})", ""},
};

// The mask needs a number placeholder, in capitals or not, and may not contain a path separator,
// one of the characters : * ? " < > | or a control character. The \t and \n in the raw strings are
// JSON escapes, so the parser sees a real tab and a real line feed. A pieceCount of 0 is refused
// although null is fine, and a backward range such as 5-3 is an error, whereas a blank selection
// is not.
TEST(BridgeParamsCheckDest, Table) {
  for (const TSplitCase& c : kCheckDestCases) {
    SCOPED_TRACE(c.label);
    // A new record for each row keeps the values of one row from helping the next one to pass.
    TSplitCheckDestRequest req;
    std::string field = "stale";
    EXPECT_EQ(std::string(c.errorField).empty(), ParseCheckDestParams(J(c.params), req, field));
    EXPECT_EQ(c.errorField, field);
  }
}

TEST(BridgeParamsCheckDest, FillsRecord) {
  TSplitCheckDestRequest req;
  std::string field;
  // The line break inside the raw string falls between two members, where JSON allows white space.
  ASSERT_TRUE(ParseCheckDestParams(
      J(R"({"source":"/s/f.bin","dest":"/d","pieceNameMask":"{orf}.{NUM}","pieceCount":7,
           "pieces":"1, 3-5, 37-"})"),
      req, field));
  EXPECT_EQ("/s/f.bin", req.source);
  EXPECT_EQ("/d", req.dest);
  EXPECT_EQ("{orf}.{NUM}", req.pieceNameMask);
  EXPECT_EQ(7, req.pieceCount);
  // "1, 3-5, 37-" gives three ranges with both ends included: a single number becomes a range from
  // itself to itself, and a missing end becomes kPieceRangeOpenEnd. The third one starts beyond
  // the pieceCount of 7 and is still accepted, so the parser does not check the selection against
  // the count.
  EXPECT_EQ((TPieceSelection{{1, 1}, {3, 5}, {37, kPieceRangeOpenEnd}}), req.pieces);
  // The record is used again on purpose here: source, pieceCount and pieces are absent this time
  // and must be emptied, not kept from the first parse.
  ASSERT_TRUE(ParseCheckDestParams(J(R"({"dest":"/d","pieceNameMask":"a{num}"})"), req, field));
  EXPECT_EQ("", req.source);
  // 0 stands for a count that was not given. It cannot be mixed up with a sent value, because a
  // sent 0 is refused.
  EXPECT_EQ(0, req.pieceCount);
  EXPECT_TRUE(req.pieces.empty());
}

// ---- ParseUniteStartParams ---------------------------------------------------------------------

const TSplitCase kUniteCases[] = {
    {"minimal", R"({"firstPiece":"/p/disk1.kvd"})", ""},
    {"no firstPiece", R"({})", "firstPiece"},
    {"empty firstPiece", R"({"firstPiece":""})", "firstPiece"},
    {"firstPiece number", R"({"firstPiece":1})", "firstPiece"},
    {"dest number", R"({"firstPiece":"/p","dest":1})", "dest"},
    {"dest null", R"({"firstPiece":"/p","dest":null})", ""},
    {"options null", R"({"firstPiece":"/p","options":null})", "options"},
    {"options string", R"({"firstPiece":"/p","options":"x"})", "options"},
    {"verifyOnly", R"({"firstPiece":"/p","options":{"verifyOnly":1}})", "verifyOnly"},
    {"overwrite", R"({"firstPiece":"/p","options":{"overwrite":"true"}})", "overwrite"},
    {"skipBadPieces", R"({"firstPiece":"/p","options":{"skipBadPieces":1}})", "skipBadPieces"},
    {"restoreMetadata", R"({"firstPiece":"/p","options":{"restoreMetadata":0}})",
     "restoreMetadata"},
    {"bufferSize 1023", R"({"firstPiece":"/p","options":{"bufferSize":1023}})", "bufferSize"},
    {"bufferSize 67108865", R"({"firstPiece":"/p","options":{"bufferSize":67108865}})",
     "bufferSize"},
    {"bufferSize string", R"({"firstPiece":"/p","options":{"bufferSize":"4096"}})",
     "bufferSize"},
    {"checksum", R"({"firstPiece":"/p","options":{"checksum":1}})", "checksum"},
    {"order: verifyOnly before checksum",
     R"({"firstPiece":"/p","options":{"checksum":1,"verifyOnly":1}})", "verifyOnly"},
    {"order: bufferSize before checksum",
     R"({"firstPiece":"/p","options":{"checksum":1,"bufferSize":1}})", "bufferSize"},
    {"top-level keys are not options", R"({"firstPiece":"/p","overwrite":"x"})", ""},
};

// Here dest may be left out or null, unlike in a split, but options as null is an error in both.
// Two rows have two bad members each and fix the reading order: verifyOnly and bufferSize come
// before checksum, whatever the order in the text. The last row shows that an option name outside
// the options object is ignored, even with a wrong type.
TEST(BridgeParamsUnite, Table) {
  for (const TSplitCase& c : kUniteCases) {
    SCOPED_TRACE(c.label);
    TUniteStartRequest req;
    std::string field = "stale";
    EXPECT_EQ(std::string(c.errorField).empty(), ParseUniteStartParams(J(c.params), req, field));
    EXPECT_EQ(c.errorField, field);
  }
}

TEST(BridgeParamsUnite, DefaultsAndValues) {
  TUniteStartRequest req;
  std::string field;
  ASSERT_TRUE(ParseUniteStartParams(J(R"({"firstPiece":"/p/d1"})"), req, field));
  EXPECT_EQ("/p/d1", req.firstPiece);
  // An empty dest is not an error at this stage; the parser passes it on as it is.
  EXPECT_EQ("", req.dest);
  EXPECT_EQ("", req.checksum);
  EXPECT_FALSE(req.verifyOnly);
  EXPECT_FALSE(req.overwrite);
  EXPECT_FALSE(req.skipBadPieces);
  // The one switch that is on by default, so leaving it out and sending false do not mean the
  // same.
  EXPECT_TRUE(req.restoreMetadata);
  EXPECT_EQ(65536, req.bufferSize);
  // The same record is parsed into again, and each option now gets a value other than its default.
  // An option that was read but not stored would still show the value from the first parse.
  ASSERT_TRUE(ParseUniteStartParams(
      J(R"({"firstPiece":"/p/d1","dest":"/o/f","options":{"verifyOnly":true,"overwrite":true,
           "skipBadPieces":true,"restoreMetadata":false,"bufferSize":1024,
           "checksum":"/p/f.crc"}})"),
      req, field));
  EXPECT_EQ("/o/f", req.dest);
  EXPECT_EQ("/p/f.crc", req.checksum);
  EXPECT_TRUE(req.verifyOnly);
  EXPECT_TRUE(req.overwrite);
  EXPECT_TRUE(req.skipBadPieces);
  EXPECT_FALSE(req.restoreMetadata);
  // 1024 is the smallest buffer that is accepted; the table above refuses 1023.
  EXPECT_EQ(1024, req.bufferSize);
}

}  // namespace
}  // namespace kelvra
