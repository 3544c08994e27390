// The result builders' exact shapes, and the join preparation's refusals on real raw sets.
#include "KelvraBridgeParams.h"
#include "KelvraBridgeParamsResults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "KelvraLegacyLayout.h"
#include "KelvraTestSupport.h"
#include "MorvelCore.h"

namespace kelvra {
namespace {

using TJson = nlohmann::ordered_json;
using test::TScopedTempDir;
using test::WriteFile;

// ordered_json keeps members in insertion order, so the result is the order in which the keys are
// written out. Comparing two of these vectors checks the set of keys and their order at once.
std::vector<std::string> Keys(const TJson& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(SetInfoToJson, UnknownSizeCountAndPieceHashesOnlyWithAManifest) {
  TUniteSetInfo info;
  info.format = kSetFormatRaw;
  AddPieceInfo(info.pieces, 1, "/nonexistent/a.001");
  TJson json = SetInfoToJson(info);
  // The key list is checked first because json is not const: operator[] adds a missing key as
  // null, so the is_null checks below would also pass for a key that the builder left out.
  EXPECT_EQ((std::vector<std::string>{"format", "firstPiece", "folder", "originalName",
                                      "fileSize", "pieceCount", "pieces", "warnings", "set",
                                      "checksum", "canVerifyOnly"}),
            Keys(json));
  EXPECT_TRUE(json["fileSize"].is_null());
  EXPECT_TRUE(json["pieceCount"].is_null());
  EXPECT_EQ("raw", json["format"]);
  EXPECT_TRUE(json["set"].is_null());
  // Without hasPieceSha256 a piece entry has no sha256 key at all. The path does not exist, so its
  // size comes as null rather than as 0.
  EXPECT_EQ((std::vector<std::string>{"number", "name", "path", "exists", "size"}),
            Keys(json["pieces"][0]));
  EXPECT_TRUE(json["pieces"][0]["size"].is_null());
  // Equality on ordered_json objects compares the members in sequence, so this literal fixes the
  // order of the keys as well as their values.
  EXPECT_EQ((TJson{{"kind", "none"}, {"crc32", nullptr}, {"sha256", nullptr},
                   {"manifest", nullptr}, {"fileSha256", nullptr}}),
            json["checksum"]);
  EXPECT_FALSE(json["canVerifyOnly"].get<bool>());

  // With hasPieceSha256 and a manifest path the set can be verified without being joined. Piece 1
  // keeps no hash while piece 2 gets one, so a set may be covered in part.
  info.hasPieceSha256 = true;
  info.manifest = "/nonexistent/a.sha256";
  AddPieceInfo(info.pieces, 2, "/nonexistent/a.002");
  info.pieces[1].sha256 = std::string(64, 'a');
  json = SetInfoToJson(info);
  EXPECT_TRUE(json["pieces"][0]["sha256"].is_null());
  EXPECT_EQ(std::string(64, 'a'), json["pieces"][1]["sha256"]);
  EXPECT_EQ("/nonexistent/a.sha256", json["checksum"]["manifest"]);
  EXPECT_TRUE(json["canVerifyOnly"].get<bool>());
}

// A forged count of pieces must not make an answer of a million entries: past ten thousand
// missing pieces, only the existing ones are listed and the missing ones come as ranges.
TEST(SetInfoToJson, MissingPiecesPastTheLimitComeAsRanges) {
  struct TCase {
    const char* what;
    uint32_t count;
    // Piece numbers in ascending order, because they are matched one by one with the entries of
    // the pieces array.
    std::vector<uint32_t> present;
    bool ranges;
    TJson missingRanges;
  };
  // The limit counts missing pieces, not all pieces: 10001 - 1 present = 10000 is still listed,
  // 10002 - 1 = 10001 is not. In the third case 10005 - 3 = 10002 are missing, which is 1 in [2,
  // 2] plus 10001 in [4, 10004]. Both ends of a range are included, and a single piece is still
  // written as a pair.
  const TCase cases[] = {
      {"ten thousand missing: listed one by one", 10001, {1}, false, nullptr},
      {"one more: ranges", 10002, {1}, true, TJson::parse("[[2, 10002]]")},
      {"gaps between present pieces", 10005, {1, 3, 10005}, true,
       TJson::parse("[[2, 2], [4, 10004]]")},
      {"none present", 10001, {}, true, TJson::parse("[[1, 10001]]")},
  };
  TScopedTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TUniteSetInfo info;
    info.format = kSetFormatKelvra;
    info.pieceCount = c.count;
    for (uint32_t n = 1; n <= c.count; ++n) {
      const std::string path = dir / ("p." + std::to_string(n));
      const bool present = std::find(c.present.begin(), c.present.end(), n) != c.present.end();
      // The file has to be there while AddPieceInfo looks at it and is removed straight after. The
      // later check that exists is true therefore also shows that SetInfoToJson reports what was
      // recorded and does not look at the disk again.
      if (present) WriteFile(path, "x");
      AddPieceInfo(info.pieces, n, path);
      if (present) std::filesystem::remove(path);
    }
    const TJson json = SetInfoToJson(info);
    EXPECT_EQ(c.count, json["pieceCount"]);
    // When the full list is given, the two extra keys are left out instead of being null, so the
    // missingRanges of such a case is not compared.
    if (!c.ranges) {
      EXPECT_EQ(c.count, json["pieces"].size());
      EXPECT_FALSE(json.contains("missingRanges"));
      EXPECT_FALSE(json.contains("missingCount"));
      continue;
    }
    // A wrong length has to end the test here: the loop below indexes a const array, where
    // operator[] past the end is undefined.
    ASSERT_EQ(c.present.size(), json["pieces"].size());
    for (std::size_t i = 0; i < c.present.size(); ++i) {
      EXPECT_EQ(c.present[i], json["pieces"][i]["number"]);
      EXPECT_TRUE(json["pieces"][i]["exists"].get<bool>());
    }
    EXPECT_EQ(c.count - c.present.size(), json["missingCount"]);
    EXPECT_EQ(c.missingRanges, json["missingRanges"]);
    const std::vector<std::string> keys = Keys(json);
    EXPECT_EQ("missingCount", keys[7]);  // right after the pieces
    EXPECT_EQ("missingRanges", keys[8]);
  }
}

TEST(V4BodyToJson, AttributesDatesAndTextInfo) {
  TV4Body body;
  body.pieceIndex = 2;
  body.pieceCount = 3;
  body.pieceCrc32 = 0xAB;
  // 1700000000 is 2023-11-14 22:13:20 UTC. The offset of 60 minutes moves the printed clock to
  // 23:13:20 and gives the +01:00 suffix, and the 5 ns become nine padded digits.
  body.mtime = 1700000000;
  body.mtimeNs = 5;
  body.utcOffsetMinutes = 60;
  AddExtension(body, kV4ExtTextInfo, EncodeTextInfo("utf-8", kV4EolCrLf));
  TJson json = V4BodyToJson(body);
  // Without its flag the attribute value counts as not recorded: winAttributes is null, while
  // fileAttributes stays a number and falls back to 0.
  EXPECT_EQ(0, json["fileAttributes"]);
  EXPECT_TRUE(json["winAttributes"].is_null());
  EXPECT_TRUE(json["unixMode"].is_null());
  EXPECT_EQ("000000AB", json["pieceCrc32"]);
  EXPECT_TRUE(json["fileSha256"].is_null());
  EXPECT_EQ("2023-11-14T23:13:20.000000005+01:00", json["mtime"]);
  EXPECT_TRUE(json["splitTime"].is_null());
  EXPECT_TRUE(json["birthTime"].is_null());
  EXPECT_EQ((TJson{{"encoding", "utf-8"}, {"eol", "crlf"}}), json["textInfo"]);
  EXPECT_EQ(2, json["pieceNumber"]);
  EXPECT_EQ(Keys(json).front(), "version");
  EXPECT_EQ(Keys(json).back(), "textInfo");

  // The flag decides whether the value is shown, so it must be set together with winAttributes.
  // Both keys then carry the same number.
  SetV4Flag(body, kV4FlagHasWinAttributes, true);
  body.winAttributes = 0x21;
  json = V4BodyToJson(body);
  EXPECT_EQ(0x21, json["fileAttributes"]);
  EXPECT_EQ(0x21, json["winAttributes"]);
}

// A 2.x/3.x piece-1 tag of a version above 20000 with a creation date in its last four bytes.
TPieceTrailerInfo LegacyFirstPiece(int32_t tagSize) {
  TPieceTrailerInfo info;
  info.kind = kTrailerKindFirst;
  info.size = 5000;
  info.trailerSize = tagSize;
  std::memcpy(info.firstTag.data(), kLegacyTagSignature, sizeof kLegacyTagSignature);
  // The two bytes are stored low byte first: 0x4E22 = 78 * 256 + 34 = 20002.
  info.firstTag[kFtVersion] = 0x22;  // 20002, little-endian
  info.firstTag[kFtVersion + 1] = 0x4E;
  // A DOS date-time packs years since 1980 from bit 25, so 44 means 2024, then month, day and
  // hour. Minutes and seconds are left at zero.
  const uint32_t dos = (44u << 25) | (3u << 21) | (15u << 16) | (12u << 11);  // 2024-03-15 12:00
  // The long form is 4 bytes longer than the 1255-byte one, exactly the room this date takes. In
  // the short form the bytes stay as they were, and the builder must not read them as a date.
  if (tagSize == 1259) std::memcpy(info.firstTag.data() + kFtCreationDosTime, &dos, 4);
  std::memcpy(info.firstTag.data() + kFtFileDosTime, &dos, 4);
  return info;
}

TEST(PieceTrailerToJson, OlderTagCreationDateOnlyInTheLongForm) {
  const TJson longForm = PieceTrailerToJson(LegacyFirstPiece(1259));
  ASSERT_TRUE(longForm["fields"].is_object()) << longForm.dump();
  EXPECT_EQ(20002, longForm["fields"]["version"]);
  EXPECT_EQ("2024-03-15T12:00:00", longForm["fields"]["fileCreationDate"]);
  // The data is what remains in front of the trailer: 5000 - 1259 = 3741.
  EXPECT_EQ(3741, longForm["dataSize"]);
  const TJson shortForm = PieceTrailerToJson(LegacyFirstPiece(1255));
  ASSERT_TRUE(shortForm["fields"].is_object());
  EXPECT_EQ("2024-03-15T12:00:00", shortForm["fields"]["fileDate"]);
  EXPECT_TRUE(shortForm["fields"]["fileCreationDate"].is_null());
  // The damaged key is absent for a sound trailer instead of being false.
  EXPECT_FALSE(shortForm.contains("damaged"));

  // With no trailer the whole piece is data, so dataSize equals size. The damage adds the damaged
  // and error keys before fields, which is null.
  TPieceTrailerInfo none;
  none.size = 10;
  none.damaged = true;
  none.error = "bad body";
  EXPECT_EQ((TJson{{"kind", "none"}, {"size", 10}, {"trailerSize", 0}, {"dataSize", 10},
                   {"damaged", true}, {"error", "bad body"}, {"fields", nullptr}}),
            PieceTrailerToJson(none));
}

TEST(SmallBuilders, ExactKeysAndNulls) {
  // A failed checksum still reports the size and the time spent, but its three digests are null,
  // not empty strings.
  TChecksumResult failed;
  failed.code = -32001;
  failed.message = "cannot read";
  failed.size = 42;
  failed.elapsedMs = 7;
  EXPECT_EQ((TJson{{"ok", false}, {"code", -32001}, {"message", "cannot read"}, {"path", "/f"},
                   {"size", 42}, {"elapsedMs", 7}, {"crc32", nullptr}, {"md5", nullptr},
                   {"sha256", nullptr}}),
            ChecksumDoneToJson(failed, "/f"));
  // The last argument has three states: 1 is verified, 2 is a mismatch and 0 is no verification,
  // which must come as null so that it cannot be taken for a failure.
  for (const auto& [state, expected] :
       std::vector<std::pair<int32_t, TJson>>{{1, true}, {2, false}, {0, nullptr}}) {
    const TJson done = UniteDoneToJson(true, 0, "", "/o", 3, 99, state);
    EXPECT_EQ(expected, done["verified"]);
    EXPECT_EQ((std::vector<std::string>{"ok", "code", "message", "dest", "totalPieces",
                                        "totalBytes", "verified"}),
              Keys(done));
  }
  // otherExample is left empty and comes as null, while its count otherPieces is still written as
  // 0.
  TDestCheck check;
  check.existing = {"disk1.kvd"};
  check.existingCount = 1;
  check.leftovers = 2;
  check.leftoverExample = "disk2.kvd.kvpart";
  EXPECT_EQ((TJson{{"existing", {"disk1.kvd"}}, {"existingCount", 1}, {"otherPieces", 0},
                   {"otherExample", nullptr}, {"leftovers", 2},
                   {"leftoverExample", "disk2.kvd.kvpart"}}),
            DestCheckToJson(check));
  // The text is padded to eight digits and uses capitals.
  EXPECT_EQ("0000ABCD", Crc32Text(0xABCD));
}

// ---- PrepareUnite on a raw numbered set --------------------------------------------------------

class PrepareUniteTest : public testing::Test {
 protected:
  void SetUp() override {
    // The two pieces join to 1000 + 500 = 1500 bytes, the size on which the free space figures
    // further down rest.
    WriteFile(dir / "data.001", std::string(1000, 'a'));
    WriteFile(dir / "data.002", std::string(500, 'b'));
  }
  // Each call gets a new engine, but the four outputs are fixture members. A test that calls this
  // more than once therefore also shows whether PrepareUnite resets what the previous call left in
  // them.
  bool Prepare(const TUniteStartRequest& req, const TFreeSpaceFn& freeSpace = {}) {
    TMoteurMorvel engine;
    return PrepareUnite(req, engine, freeSpace, &code, &message, &existing, &dest);
  }
  TUniteStartRequest Request() const {
    TUniteStartRequest req;
    req.firstPiece = dir / "data.001";
    return req;
  }
  TScopedTempDir dir;
  int32_t code = 0;
  std::string message;
  std::string existing;
  std::string dest;
};

TEST_F(PrepareUniteTest, AcceptsAWritableOutputAndLeavesNoTestFile) {
  TUniteStartRequest req = Request();
  req.dest = dir / "out.bin";
  // 1 << 40 bytes is far more than the set needs, so space cannot be the reason for a refusal. The
  // shift starts from an int64_t because it would overflow an int.
  ASSERT_TRUE(Prepare(req, [](const std::string&) { return int64_t{1} << 40; })) << message;
  EXPECT_EQ(0, code);
  EXPECT_EQ(dir / "out.bin", dest);
  // The folder must hold just the two pieces again: the preparation leaves neither a probe file
  // nor an empty out.bin behind.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"data.001", "data.002"}), names);
}

TEST_F(PrepareUniteTest, RefusalsWithTheirCodes) {
  struct TCase {
    const char* label;
    std::function<void(TUniteStartRequest&)> edit;
    int64_t freeBytes;
    int32_t code;
    // When empty, only the code is checked, as for the missing set.
    std::string message;
  };
  // This file stands for a user's own data at the output path; its content is compared again after
  // all the refusals.
  WriteFile(dir / "taken.bin", "mine");
  const std::vector<TCase> cases = {
      {"missing set", [&](TUniteStartRequest& r) { r.firstPiece = dir / "none.001"; }, -1,
       -32010, ""},
      {"verify without checksum", [](TUniteStartRequest& r) { r.verifyOnly = true; }, -1, -32602,
       "Invalid params: verifyOnly: this set has no checksum to verify against"},
      {"dest is a piece", [&](TUniteStartRequest& r) { r.dest = dir / "data.002"; }, -1, -32602,
       "Invalid params: dest is one of the pieces"},
      {"dest is a piece by another spelling",
       [&](TUniteStartRequest& r) { r.dest = dir.Path() + "/./data.001"; }, -1, -32602,
       "Invalid params: dest is one of the pieces"},
      {"output exists", [&](TUniteStartRequest& r) { r.dest = dir / "taken.bin"; }, -1, -32005,
       "The output file already exists: taken.bin"},
      {"folder missing", [&](TUniteStartRequest& r) { r.dest = dir / "no/out.bin"; }, -1,
       -32002, "Destination not writable: " + (dir / "no")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TUniteStartRequest req = Request();
    c.edit(req);
    const int64_t freeBytes = c.freeBytes;
    EXPECT_FALSE(Prepare(req, [freeBytes](const std::string&) { return freeBytes; }));
    EXPECT_EQ(c.code, code);
    if (!c.message.empty()) {
      EXPECT_EQ(c.message, message);
    }
    // Only the existing-output refusal fills this path. The case after it expects an empty string,
    // so the value from the call before must have been cleared.
    EXPECT_EQ(c.code == -32005 ? dir / "taken.bin" : std::string(), existing);
  }
  EXPECT_EQ("mine", test::ReadFile(dir / "taken.bin"));
}

TEST_F(PrepareUniteTest, VerifyOnlyWithACrcFile) {
  // python3's zlib gives the CRC the companion file states.
  const test::TCommandResult crc = test::RunCommand(
      "python3 -c 'import zlib; print(\"%08X\" % zlib.crc32(b\"a\"*1000 + b\"b\"*500))'");
  ASSERT_EQ(0, crc.exitCode);
  // The command prints eight digits and a newline; substr keeps the digits alone, so that the line
  // break comes from this text. The size is the sum of both pieces.
  WriteFile(dir / "data.crc",
            "filename=data\nsize=1500\ncrc32=" + crc.output.substr(0, 8) + "\n");
  TUniteStartRequest req = Request();
  req.verifyOnly = true;
  // No checksum path is given in the request, so the file is found beside the pieces. Verifying
  // writes nothing, hence the empty dest below.
  EXPECT_TRUE(Prepare(req)) << message;
  EXPECT_EQ("", dest);
  // The CRC file tells the size, so the free space can be weighed against it.
  req.verifyOnly = false;
  req.dest = dir / "out.bin";
  // 1500 bytes are needed and 100 are free, which gives the 1400 in the message.
  EXPECT_FALSE(Prepare(req, [](const std::string&) { return int64_t{100}; }));
  EXPECT_EQ(-32003, code);
  EXPECT_EQ("Not enough space on the destination: 1400 bytes missing", message);
  // Exactly as much space as the output needs is enough; no margin is asked for.
  EXPECT_TRUE(Prepare(req, [](const std::string&) { return int64_t{1500}; })) << message;
}

}  // namespace
}  // namespace kelvra
