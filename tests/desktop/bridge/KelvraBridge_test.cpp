// The bridge in-process: framing and dispatch, the answers of the job methods that need no
// finished job, the split queue's checks, the notifier as the user's options drive it, the close
// protocol, names that are not UTF-8, and destruction while workers run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "KelvraBridge.h"
#include "KelvraBridgePollLoop.h"
#include "KelvraBridgeTestHost.h"
#include "KelvraPrefs.h"
#include "KelvraRun.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;
using Json = TBridgeJson;

// A page that raises on its first text, as a failing handler would.
class TThrowingOncePage : public TRecordingPage {
 public:
  // Throws before the text is recorded, so the failed text leaves no trace in the list and the
  // first entry there is whatever is posted next.
  void PostToPage(const std::string& text) override {
    if (!hasThrown) {
      hasThrown = true;
      throw std::runtime_error("page gone");
    }
    TRecordingPage::PostToPage(text);
  }
  bool hasThrown = false;
};

// Runs a bridge on a recording page, a poll loop and the test services, with its configuration in
// a temporary folder. Send() and Call() see what a message produces at once; what the workers
// report later arrives while WaitFor() turns the loop.
class BridgeTest : public testing::Test {
 protected:
  void SetUp() override {
    // The environment is set before the bridge is built, so neither the user's own configuration
    // nor a variable left by an earlier test can reach it. The language is fixed because several
    // tests compare whole English sentences.
    setenv("KELVRA_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("KELVRA_LANG", "en", 1);
    unsetenv("KELVRA_TEST_FREE_BYTES");
    unsetenv("KELVRA_TEST_REMOVABLE");
    unsetenv("KELVRA_TEST_NOTIFY");
    bridge = std::make_unique<TKelvraBridge>(page, loop, services.Services());
  }
  void TearDown() override {
    // The bridge goes first, while the page, the loop and the services are still alive and before
    // the free-space override is lifted, so a job that is still waiting does not see the space
    // change under it.
    bridge.reset();
    unsetenv("KELVRA_TEST_FREE_BYTES");
  }

  // Sends one message and returns the texts it produced at once, parsed.
  std::vector<Json> Send(const std::string& text) {
    const std::size_t before = page.texts.size();
    bridge->HandleMessage(text);
    return Since(before);
  }
  std::vector<Json> Since(std::size_t before) const {
    std::vector<Json> out;
    // Only texts from the given index on are parsed. The index stays valid because the page
    // appends and does not remove.
    for (std::size_t i = before; i < page.texts.size(); ++i) {
      out.push_back(Json::parse(page.texts[i]));
    }
    return out;
  }
  // Sends a request with id 1 and returns its answer (the only text with an id).
  Json Call(const std::string& method, const Json& params = Json::object()) {
    Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    // Notifications posted during the same call have no id and are passed over here. They stay in
    // the page's list, and WaitFor() can still find them because this method leaves its cursor
    // alone.
    for (const Json& message : Send(request.dump())) {
      if (message.contains("id")) return message;
    }
    // Records a failure without ending the test. The null value returned has no "result" or
    // "error", so a caller's own check on those fails as well.
    ADD_FAILURE() << "no answer to " << method;
    return Json();
  }
  // Runs the loop until a notification of that method arrives after the one found last time;
  // returns its params.
  Json WaitFor(const std::string& method) {
    Json found;
    loop.RunUntil([&] {
      // The cursor is shared by all calls, and texts of other methods are consumed on the way.
      // Notifications must therefore be awaited in the order they are sent: waiting for split.done
      // also skips an earlier split.askUser, which a later wait will not find.
      while (waitCursor < page.texts.size()) {
        const Json message = Json::parse(page.texts[waitCursor++]);
        if (message.value("method", "") == method) {
          found = message["params"];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::string Source(const std::string& name, std::size_t size) {
    const std::string path = dir / name;
    WriteFile(path, test::RandomBytes(size, 7));
    return path;
  }
  Json SplitParams(const std::string& source, const std::string& dest, int64_t pieceSize,
                   Json options = Json::object()) {
    return {{"source", source}, {"dest", dest}, {"pieceSize", pieceSize}, {"options", options}};
  }

  // The bridge is declared after the loop, page and services it is built on. Members are destroyed
  // in reverse order, so it would go before them even without TearDown().
  TScopedTempDir dir;
  TBridgePollLoop loop;
  TRecordingPage page;
  TTestServices services;
  std::unique_ptr<TKelvraBridge> bridge;
  std::size_t waitCursor = 0;  // texts WaitFor() has looked at
};

// ---- Framing -----------------------------------------------------------------------------

struct TFramingCase {
  const char* label;
  const char* message;
  const char* answer;  // the exact text, or "" for no answer at all
};
// Answers are compared byte for byte, so the order of keys and the lack of spaces count. A message
// with a "result" or "error" member is taken for a response and gets no answer, even when it also
// names a method. A null id is still an id and is answered, while a missing one makes a
// notification.
const TFramingCase kFramingCases[] = {
    {"not JSON", "{nope", ""},
    {"an array", R"([{"jsonrpc":"2.0","id":1,"method":"split.abort"}])", ""},
    {"no method", R"({"jsonrpc":"2.0","id":1})", ""},
    {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":5})", ""},
    {"empty method", R"({"jsonrpc":"2.0","id":1,"method":""})", ""},
    {"a response", R"({"jsonrpc":"2.0","id":1,"method":"split.abort","result":{}})", ""},
    {"an error response", R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"message":"x"}})", ""},
    {"notification", R"({"jsonrpc":"2.0","method":"split.abort"})", ""},
    {"unknown notification", R"({"jsonrpc":"2.0","method":"no.such"})", ""},
    {"string holding the object", R"("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"split.abort\"}")",
     R"({"jsonrpc":"2.0","id":3,"result":{"aborted":true}})"},
    {"string holding no JSON", R"("split.abort")", ""},
    {"id null", R"({"jsonrpc":"2.0","id":null,"method":"split.abort"})",
     R"({"jsonrpc":"2.0","id":null,"result":{"aborted":true}})"},
    {"string id", R"({"id":"a\"b","method":"split.resume"})",
     R"({"jsonrpc":"2.0","id":"a\"b","result":{"paused":false}})"},
    {"case matters", R"({"jsonrpc":"2.0","id":4,"method":"Split.start"})",
     R"({"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found: Split.start"}})"},
    {"params an array", R"({"jsonrpc":"2.0","id":5,"method":"unite.inspect","params":[1,2]})",
     R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Invalid params: firstPiece"}})"},
    {"unknown method", R"({"jsonrpc":"2.0","id":6,"method":"split.start2"})",
     R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: split.start2"}})"},
    {"page notification with an id", R"({"jsonrpc":"2.0","id":7,"method":"ui.ready"})", ""},
};

TEST_F(BridgeTest, FramingTable) {
  for (const TFramingCase& c : kFramingCases) {
    SCOPED_TRACE(c.label);
    const std::size_t before = page.texts.size();
    bridge->HandleMessage(c.message);
    // An empty expectation means silence, so only the count is compared; there is no new text to
    // look at.
    if (*c.answer == '\0') {
      EXPECT_EQ(page.texts.size(), before);
    } else {
      ASSERT_EQ(page.texts.size(), before + 1);
      EXPECT_EQ(page.texts.back(), c.answer);
    }
  }
}

TEST_F(BridgeTest, MethodTableKeepsItsOrder) {
  const auto& names = BridgeMethodNames();
  ASSERT_EQ(names.size(), 50u);
  const std::pair<std::size_t, const char*> kPlaces[] = {
      {1, "dialog.openFile"},     {3, "split.start"},      {7, "split.startQueue"},
      {11, "split.askUserReply"}, {20, "file.checksum"},   {21, "checksum.abort"},
      {22, "config.save"},        {38, "window.close"},    {40, "ui.ready"},
      {41, "window.takeLaunchRequest"}, {50, "presets.reveal"}};
  // Places count from 1 and the list from 0, hence the subtraction. Moving or inserting a method
  // shifts the ones after it and fails here.
  for (const auto& [place, name] : kPlaces) EXPECT_EQ(names[place - 1], name) << place;
}

TEST_F(BridgeTest, HandlerExceptionIsAnsweredAsInternalError) {
  TThrowingOncePage throwing;
  TKelvraBridge other(throwing, loop, services.Services());
  // The text that raises is the answer to split.abort itself. The bridge then posts an error under
  // the same id 7, and that second text is the only one recorded.
  other.HandleMessage(R"({"jsonrpc":"2.0","id":7,"method":"split.abort"})");
  ASSERT_EQ(throwing.texts.size(), 1u);
  EXPECT_EQ(throwing.texts[0],
            R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"Internal error: page gone"}})");
}

TEST_F(BridgeTest, TextsThatAreNotUtf8AreReplacedNotThrown) {
  // The byte e9 opens a three-byte sequence in UTF-8 but a space follows it, and ff is not valid
  // anywhere. Each becomes the replacement character, bytes EF BF BD, and the text around them is
  // kept.
  bridge->SendNotification("split.log", {{"level", "info"}, {"text", "caf\xe9 \xff.bin"}});
  ASSERT_EQ(page.texts.size(), 1u);
  const Json message = Json::parse(page.texts[0]);  // valid UTF-8 again
  EXPECT_EQ(message["params"]["text"], "caf\xEF\xBF\xBD \xEF\xBF\xBD.bin");
}

TEST_F(BridgeTest, SetWithNameThatIsNotUtf8StillInspectsAndJoins) {
  // A set split elsewhere from a file whose name is not UTF-8: its trailers carry that name.
  const std::string source = Source("caf\xe9.bin", 5000);
  const std::string pieces = dir / "pieces";
  mkdir(pieces.c_str(), 0700);
  // The set is made by calling the split code directly, because a request could not carry this
  // name: dumping a string that is not UTF-8 to JSON throws.
  TSplitRequest request = DefaultSplitRequest();
  request.source = source;
  request.dest = pieces;
  // 5000 bytes in pieces of 2000 make three: 2000, 2000 and 1000.
  request.pieceSize = 2000;
  std::unique_ptr<TKelvraThread> worker;
  TSplitPrepareResult prepared;
  ASSERT_TRUE(PrepareSplit(request, "", loop.SyncQueue(), &worker, &prepared))
      << prepared.message;
  worker->Start();
  // The worker was given the loop's queue, so the loop has to keep turning until it has finished.
  // Waiting for the thread without running the loop could leave both sides stuck.
  loop.RunUntil([&] { return worker->Finished(); });
  worker.reset();
  ::unlink(source.c_str());

  // The source has been deleted by now, so the name and the contents can come only from the
  // pieces.
  const Json inspect = Call("unite.inspect", {{"firstPiece", pieces + "/disk1.kvd"}});
  ASSERT_TRUE(inspect.contains("result")) << inspect.dump();
  EXPECT_EQ(inspect["result"]["originalName"], "caf\xEF\xBF\xBD.bin");
  const Json start = Call("unite.start", {{"firstPiece", pieces + "/disk1.kvd"}});
  ASSERT_TRUE(start.contains("result")) << start.dump();
  const Json done = WaitFor("unite.done");
  EXPECT_EQ(done["ok"], true) << done.dump();
  // The rebuilt file lies beside the pieces under a name of its own; whatever it is called, the
  // answer and the done notification named it in valid JSON.
  std::size_t rebuilt = 0;
  for (const auto& entry : std::filesystem::directory_iterator(pieces)) {
    // The file is recognised by its size and by not being a piece, because its exact name is left
    // open.
    if (entry.path().extension() != ".kvd" && entry.file_size() == 5000) ++rebuilt;
  }
  EXPECT_EQ(rebuilt, 1u) << done.dump();
}

// ---- Job methods without a job ------------------------------------------------------------

TEST_F(BridgeTest, ControlsWithNothingRunning) {
  // An idle control is not an error. Abort reports true even with nothing to stop, while pause and
  // resume both report the resulting state, which is not paused.
  EXPECT_EQ(Call("split.abort")["result"], Json({{"aborted", true}}));
  EXPECT_EQ(Call("split.pause")["result"], Json({{"paused", false}}));
  EXPECT_EQ(Call("split.resume")["result"], Json({{"paused", false}}));
  EXPECT_EQ(Call("unite.abort")["result"], Json({{"aborted", true}}));
  EXPECT_EQ(Call("unite.pause")["result"], Json({{"paused", false}}));
  EXPECT_EQ(Call("unite.resume")["result"], Json({{"paused", false}}));
  EXPECT_EQ(Call("checksum.abort")["result"], Json({{"aborted", true}}));
  for (const char* method : {"split.askUserReply", "unite.askUserReply"}) {
    // The ids are one that no question has, one of the wrong type, and 4294967297, which is 2^32 +
    // 1 and would pass for 1 if it were cut to 32 bits. All three count as unanswered rather than
    // as invalid parameters.
    for (const Json& params : {Json({{"askId", 1}, {"result", 1}}),
                               Json({{"askId", "3"}, {"result", 1}}),
                               Json({{"askId", 4294967297LL}, {"result", 1}})}) {
      EXPECT_EQ(Call(method, params)["result"], Json({{"answered", false}})) << method;
    }
  }
}

struct TErrorCase {
  const char* method;
  const char* params;   // %P a file that exists, %M one that does not, %D the test's folder
  int code;
  const char* message;  // same placeholders; "" checks only the code
};

TEST_F(BridgeTest, RefusedParameters) {
  const std::string present = Source("present.bin", 10);
  const auto fill = [&](std::string text) {
    const std::pair<const char*, std::string> kTokens[] = {
        {"%P", present}, {"%M", dir / "missing.bin"}, {"%D", dir.Path()}};
    for (const auto& [token, value] : kTokens) {
      // Each search starts again from the beginning and replaces the two characters of the token,
      // so repeated placeholders are all filled. The loop ends only because a path does not
      // contain its own token.
      for (std::size_t at; (at = text.find(token)) != std::string::npos;) {
        text.replace(at, 2, value);
      }
    }
    return text;
  };
  // The sizes 1023 and 67108865 lie just outside the accepted range of 1024 to 67108864.
  // Parameters of the wrong form give -32602. A missing file gives -32001 from most methods here,
  // but -32010 from unite.start.
  const TErrorCase cases[] = {
      {"file.checksum", "{}", -32602, "Invalid params: path"},
      {"file.checksum", R"({"path":"%P","bufferSize":1023})", -32602,
       "Invalid params: bufferSize"},
      {"file.checksum", R"({"path":"%P","bufferSize":67108865})", -32602,
       "Invalid params: bufferSize"},
      {"file.checksum", R"({"path":"%P","bufferSize":"4096"})", -32602,
       "Invalid params: bufferSize"},
      {"file.checksum", R"({"path":"%M"})", -32001, "The file does not exist: %M"},
      {"unite.inspect", R"({"firstPiece":""})", -32602, "Invalid params: firstPiece"},
      {"unite.inspect", R"({"firstPiece":"%P"})", -32010, ""},
      {"unite.start", R"({"firstPiece":"%M"})", -32010, ""},
      {"piece.inspect", R"({"path":5})", -32602, "Invalid params: path"},
      {"piece.inspect", R"({"path":"%M"})", -32001, ""},
      {"piece.removeTrailer", R"({"path":"%P"})", -32010, ""},
      {"piece.removeTrailer", R"({"path":"%M"})", -32001, ""},
      {"sfu.reserve", R"({"sfu":5})", -32602, "Invalid params: sfu"},
      {"split.start", R"({"source":"%P"})", -32602, ""},
      {"split.start", R"({"source":"%M","dest":"%D","pieceSize":1000})", -32001, ""},
      {"dialog.openFile", R"({"multiple":"yes"})", -32602, "Invalid params: multiple"},
      {"window.close", R"({"confirmed":1})", -32602, "Invalid params: confirmed"},
  };
  for (const TErrorCase& c : cases) {
    const std::string params = fill(c.params);
    const std::string message = fill(c.message);
    SCOPED_TRACE(std::string(c.method) + " " + params);
    // The paths are put in before the text is parsed, so the temporary folder's name must hold no
    // quote or backslash.
    const Json answer = Call(c.method, Json::parse(params));
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], c.code);
    if (!message.empty()) {
      EXPECT_EQ(answer["error"]["message"], message);
    }
  }
}

TEST_F(BridgeTest, SfuReserveWithNullUsesTheDefaults) {
  // Null counts as left out, unlike the number 5, which the table of refused parameters expects to
  // be rejected.
  const Json answer = Call("sfu.reserve", {{"sfu", nullptr}});
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_GE(answer["result"]["bytes"].get<int64_t>(), 0);
  EXPECT_TRUE(answer["result"]["program"].is_string());
}

TEST_F(BridgeTest, ChecksumBufferSizeBoundsAreAccepted) {
  const std::string path = Source("sum.bin", 3000);
  for (const int64_t size : {int64_t{1024}, int64_t{67108864}}) {
    const Json answer = Call("file.checksum", {{"path", path}, {"bufferSize", size}});
    EXPECT_EQ(answer["result"], Json({{"accepted", true}, {"size", 3000}})) << answer.dump();
    // Waiting inside the loop ends the first run before the second starts. It also moves the
    // cursor past the first notification, so the second wait cannot be met by it.
    const Json done = WaitFor("checksum.done");
    EXPECT_EQ(done["ok"], true);
  }
}

// ---- Split queue checks --------------------------------------------------------------------

TEST_F(BridgeTest, QueueChecks) {
  const std::string a = Source("a.txt", 100);
  const std::string b = Source("a.csv", 100);
  // Differs from the first source in case only, which needs a file system that tells the two names
  // apart.
  const std::string upper = Source("A.TXT", 100);
  const std::string out1 = dir / "out1";
  const std::string out2 = dir / "out2";
  mkdir(out1.c_str(), 0700);
  mkdir(out2.c_str(), 0700);
  const std::string alias = dir / "alias";  // the same folder under another name
  ASSERT_EQ(symlink(out1.c_str(), alias.c_str()), 0);
  const auto files = [](std::initializer_list<std::pair<std::string, std::string>> list) {
    Json array = Json::array();
    for (const auto& [source, dest] : list) array.push_back({{"source", source}, {"dest", dest}});
    return array;
  };
  const auto queue = [&](Json fileList, const std::string& mask, Json extra = Json::object()) {
    Json params = {{"files", std::move(fileList)}, {"pieceSize", 1000},
                   {"options", {{"pieceNameMask", mask}}}};
    // The update replaces top-level members whole. An extra "options" object therefore drops the
    // mask set above and has to repeat it, as the emptyDestFolder case does.
    params.update(extra);
    return Call("split.startQueue", params);
  };
  const std::string shareText = "Invalid params: files 1 and 2 share the folder " + out1;
  struct TQueueCase {
    const char* label;
    Json answer;
    int code;
    std::string message;
  };
  // The calls are made while this array is built, in order and before the first check. A case
  // accepted by mistake would start a queue and could change the answers after it. For a.txt and
  // a.csv, {ofw} gives "a" both times, so the names collide, while {orf} keeps the extension. A
  // trailing slash or a symbolic link still counts as the same folder.
  const TQueueCase cases[] = {
      {"no files", queue(Json::array(), "x{num}"), -32602, "Invalid params: files"},
      {"element not an object", queue(Json::array({5}), "x{num}"), -32602,
       "Invalid params: files[0]"},
      {"second without dest", queue(Json::array({{{"source", a}, {"dest", out1}}, {{"source", b}}}),
                                    "x{num}"),
       -32602, "Invalid params: files[1].dest"},
      {"flag not boolean", queue(files({{a, out1}}), "x{num}", {{"promptRemovable", "yes"}}), -32602,
       "Invalid params: promptRemovable"},
      {"source missing", queue(files({{a, out1}, {dir / "gone", out2}}), "x{num}"), -32001,
       "Source file not found: " + dir / "gone"},
      {"names without the source", queue(files({{a, out1}, {b, out1}}), "disk{num}.kvd"), -32602,
       shareText + " and the piece names do not carry the source name ({orf} or {ofw})"},
      {"same names", queue(files({{a, out1}, {b, out1 + "/"}}), "{ofw}.{num}"), -32602,
       shareText + " and would give their pieces the same names"},
      {"names differing in case only", queue(files({{a, out1}, {upper, out1}}), "{ORF}.{num}"),
       -32602, shareText + " and would give their pieces the same names"},
      {"emptied for each other",
       queue(files({{a, out1}, {b, alias}}), "{orf}.{num}",
             {{"options", {{"pieceNameMask", "{orf}.{num}"}, {"emptyDestFolder", true}}}}),
       -32602,
       shareText + ", which emptyDestFolder would empty before the second one is written"},
  };
  for (const TQueueCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(c.answer.contains("error")) << c.answer.dump();
    EXPECT_EQ(c.answer["error"]["code"], c.code);
    EXPECT_EQ(c.answer["error"]["message"], c.message);
  }
  // None of the refusals may leave a queue behind, or the accepted one below would meet it.
  EXPECT_FALSE(bridge->IsQueueActive());

  // The source's whole name keeps the two sets apart.
  const Json accepted = queue(files({{a, out1}, {b, out1}}), "{orf}.{num}");
  EXPECT_EQ(accepted["result"], Json({{"accepted", true}, {"count", 2}})) << accepted.dump();
  const Json done = WaitFor("split.queueDone");
  EXPECT_EQ(done["ok"], true) << done.dump();
  EXPECT_TRUE(test::PathExists(out1 + "/a.txt.1"));
  EXPECT_TRUE(test::PathExists(out1 + "/a.csv.1"));
  // One taskbar bar for the whole queue: each file is a hundredth of it.
  const auto& lines = services.notifier.lines;
  // Two files make a total of 200, so the end of the first reads 100 of 200 and the end of the
  // second 200 of 200.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "progress 100 200"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "progress 200 200"), lines.end());
  EXPECT_EQ(lines.back(), "finish 1 0");  // the window is active: no sound, flash or balloon
}

// ---- Notifier, close protocol, dialogs --------------------------------------------------------

TEST_F(BridgeTest, FinishedSplitDrivesTheNotifierAsTheOptionsSay) {
  // With the window in the background and no preferences saved, a finished split flashes and shows
  // a balloon but plays no sound.
  services.notifier.isWindowActive = false;
  const std::string source = Source("movie.bin", 5000);
  const Json answer = Call("split.start", SplitParams(source, dir / "out", 2000));
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  EXPECT_EQ(WaitFor("split.done")["ok"], true);
  const auto& lines = services.notifier.lines;
  // The size is asserted first because the indexes below count back from the end.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "finish 1 0");
  EXPECT_EQ(lines[lines.size() - 2], "flash");
  EXPECT_EQ(lines.back(), "balloon info Split complete | movie.bin: 3 pieces");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "progress 100 100"), lines.end());
}

TEST_F(BridgeTest, NotifierFollowsTheOptionsOfEachJob) {
  struct TCase {
    const char* options;  // the "options" preference
    bool isWindowActive;
    std::vector<std::string> lastLines;
  };
  // An option left out keeps its default: the progress bar, flash and balloon are on and the sound
  // is off. The first case shows that the sound plays even in an active window, where the flash
  // and balloon stay away. The last one flashes without naming that option.
  const TCase cases[] = {
      {R"({"taskbarProgress":false,"soundWhenDone":true})", true, {"clear", "sound ok"}},
      {R"({"notifyWhenDone":false,"flashWhenDone":false})", false, {"progress 100 100", "finish 1 0"}},
      {R"({"soundWhenDone":true,"notifyWhenDone":true})", false,
       {"finish 1 0", "sound ok", "flash", "balloon info Split complete | n.bin: 1 piece"}},
  };
  const std::string source = Source("n.bin", 1000);
  mkdir((dir / "config").c_str(), 0700);
  int run = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    // The preference is written when the bridge already exists, so the test passes only if the
    // options are read again for each job.
    ASSERT_EQ(SetPref("options", c.options), TPrefWrite::Written);
    services.notifier.isWindowActive = c.isWindowActive;
    services.notifier.lines.clear();
    // Each run gets a folder of its own, n1 to n3, so no pieces from the run before are in the
    // way. A piece size of 5000 for 1000 bytes gives the single piece named in the balloon.
    const std::string out = dir / ("n" + std::to_string(++run));
    ASSERT_TRUE(Call("split.start", SplitParams(source, out, 5000)).contains("result"));
    ASSERT_EQ(WaitFor("split.done")["ok"], true);
    const auto& lines = services.notifier.lines;
    ASSERT_GE(lines.size(), c.lastLines.size());
    // Only the tail is compared, since the number of progress lines before it is not fixed.
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.lastLines.size(), lines.end()),
              c.lastLines);
    if (c.lastLines.front() == "clear") {
      // Searching backwards from position 0 can match only at the start, so this counts the lines
      // that begin with "progress". With the taskbar option off there must be none.
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind("progress", 0) == 0; }),
                0);
    }
  }
}

TEST_F(BridgeTest, StoppedJobOnlyClearsTheTaskbar) {
  services.notifier.isWindowActive = false;
  const std::string out = dir / "out";
  mkdir(out.c_str(), 0700);
  // The folder reports 100 bytes free, less than the 2000 of the first piece, so the split stops
  // at a question and can be aborted at a known point.
  setenv("KELVRA_TEST_FREE_BYTES", (out + "=100").c_str(), 1);
  ASSERT_TRUE(Call("split.start", SplitParams(Source("q.bin", 5000), out, 2000))
                  .contains("result"));
  WaitFor("split.askUser");
  const auto& lines = services.notifier.lines;
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "waiting");
  EXPECT_EQ(lines.back(), "flash");  // the window is in the background
  EXPECT_EQ(Call("split.abort")["result"], Json({{"aborted", true}}));
  EXPECT_EQ(WaitFor("split.done")["code"], -32004);
  // The reference follows the growing list, so this is the newest line. The job failed and the bar
  // is cleared, and no flash or balloon comes after it although the window is in the background.
  EXPECT_EQ(lines.back(), "finish 0 1");
}

TEST_F(BridgeTest, ClosingWhileAJobWaitsOnAQuestion) {
  // Too little room for the first piece: the worker asks and waits, so the job stays running.
  const std::string out = dir / "out";
  mkdir(out.c_str(), 0700);
  setenv("KELVRA_TEST_FREE_BYTES", (out + "=100").c_str(), 1);
  ASSERT_TRUE(Call("split.start", SplitParams(Source("s.bin", 5000), out, 2000))
                  .contains("result"));
  const Json ask = WaitFor("split.askUser");
  EXPECT_EQ(ask["queryType"], "notEnoughSpace");
  EXPECT_FALSE(ask.contains("path"));
  EXPECT_FALSE(ask.contains("remainingBytes"));
  EXPECT_EQ(services.notifier.lines.back(), "waiting");  // the window is active: no flash
  EXPECT_EQ(bridge->RunningJobKind(), "split");

  std::size_t before = page.texts.size();
  // The first attempt is refused and asks the page. While that question is open a further attempt
  // is let through, and closeCancelled withdraws the question, so the next attempt is refused and
  // asks again.
  EXPECT_FALSE(bridge->CanCloseWindow());
  ASSERT_EQ(Since(before).size(), 1u);
  EXPECT_EQ(Since(before)[0], Json::parse(R"({"jsonrpc":"2.0","method":"window.closeRequested",
                                              "params":{"job":"split"}})"));
  EXPECT_TRUE(bridge->CanCloseWindow());  // a second attempt while the question stands
  Send(R"({"jsonrpc":"2.0","method":"window.closeCancelled"})");
  EXPECT_FALSE(bridge->CanCloseWindow());  // asked again

  int closeCalls = 0;
  bridge->OnCloseWindow = [&] { ++closeCalls; };
  // Withdraws the question that the line above has just raised. Otherwise the last check could
  // succeed as a second attempt and would not show that the confirmed close is what allows it.
  Send(R"({"jsonrpc":"2.0","method":"window.closeCancelled"})");
  EXPECT_EQ(Call("window.close", {{"confirmed", true}})["result"], Json({{"closing", true}}));
  EXPECT_EQ(closeCalls, 0);  // deferred
  // The answer has reached the page before the callback runs. One turn of the loop without waiting
  // is enough to deliver the close.
  loop.Iterate(0);
  EXPECT_EQ(closeCalls, 1);
  // The job still waits on its question here, so it is the confirmation that lets the window
  // close.
  EXPECT_TRUE(bridge->CanCloseWindow());
}

TEST_F(BridgeTest, OpenDialogFilterAndAnswers) {
  const std::string one = Source("one.kvd", 12);
  const std::string two = Source("two.kvd", 34);
  // Assigning replaces the script, the list of shown requests and the position in the very object
  // the bridge uses. The three answers are then taken in the order of the calls below: two files,
  // a cancel and a folder.
  services.dialogs = TScriptedDialogs({std::vector<std::string>{one, two}, std::nullopt,
                                       std::vector<std::string>{dir.Path()}});
  const Json filtered = Call(
      "dialog.openFile",
      {{"multiple", true},
       {"filters", {{{"name", "A|B"}, {"extensions", {".kvd", "", "x;y", "txt"}}}}}});
  // The bar in the name becomes a space because bars separate the fields of this string. The empty
  // extension and "x;y" are dropped, ".kvd" and "txt" both end up with one dot, and an entry for
  // all files is added.
  EXPECT_EQ(services.dialogs.shown.back().filter,
            "A B (*.kvd;*.txt)|*.kvd;*.txt|All files (*.*)|*.*");
  EXPECT_EQ(services.dialogs.shown.back().title, "Select file");
  // The top-level path and size repeat the first of the chosen files.
  EXPECT_EQ(filtered["result"],
            Json::parse(R"({"path":")" + one + R"(","size":12,"files":[{"path":")" + one +
                        R"(","size":12},{"path":")" + two + R"(","size":34}]})"));
  EXPECT_EQ(Call("dialog.openFile")["result"], nullptr);  // cancelled
  // Without filters the string stays empty; the entry for all files is not added on its own.
  EXPECT_EQ(services.dialogs.shown.back().filter, "");
  EXPECT_EQ(Call("dialog.pickFolder", {{"title", "T"}})["result"], Json({{"path", dir.Path()}}));
  EXPECT_EQ(services.dialogs.shown.back().title, "T");
}

// ---- Destruction -----------------------------------------------------------------------------

TEST_F(BridgeTest, DestroyedWhileSplitJoinAndChecksumRun) {
  const std::string setDir = dir / "set";
  ASSERT_TRUE(Call("split.start", SplitParams(Source("set.bin", 300000), setDir, 100000))
                  .contains("result"));
  // The set must be complete before the join below can read it: 300000 bytes in three pieces of
  // 100000.
  ASSERT_EQ(WaitFor("split.done")["ok"], true);

  const std::string big = Source("big.bin", 4 << 20);
  // 4194304 bytes at 65536 per second take about 64 seconds, so the split is still at work when
  // the bridge is destroyed.
  ASSERT_TRUE(Call("split.start", SplitParams(big, dir / "slow", 1 << 20,
                                              {{"throttleBytesPerSec", 65536}}))
                  .contains("result"));
  ASSERT_TRUE(Call("unite.start", {{"firstPiece", setDir + "/disk1.kvd"},
                                   {"dest", dir / "joined.bin"}})
                  .contains("result"));
  // The smallest accepted buffer means 4096 reads for this file, which makes it likelier that the
  // checksum is still running too.
  ASSERT_TRUE(Call("file.checksum", {{"path", big}, {"bufferSize", 1024}}).contains("result"));
  // The split is the kind reported although a join and a checksum were started after it.
  EXPECT_EQ(bridge->RunningJobKind(), "split");
  bridge.reset();  // aborts and joins all three while their calls are serviced
  // The split writes into "slow", and "." is the test folder itself, where the joined file was
  // being built. Neither may keep a .kvpart file after the jobs are cut off.
  for (const char* name : {"slow", "."}) {
    for (const auto& entry : std::filesystem::directory_iterator(dir / name)) {
      EXPECT_NE(entry.path().extension(), ".kvpart") << entry.path();
    }
  }
}

}  // namespace
}  // namespace kelvra
