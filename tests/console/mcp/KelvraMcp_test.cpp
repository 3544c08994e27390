// In-process tests of the server's own state: progress throttling, log levels, the service loop
// that runs while a tool waits for its worker, and the input's line cutting. The wire behaviour
// of the real program is tested by KelvraMcpWire_test.py.
#include "KelvraMcp.h"
#include "KelvraMcpInput.h"
#include "KelvraMcpTools.h"
#include "KelvraMcpToolsRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvra {
namespace {

using TJson = nlohmann::ordered_json;

// A server whose output lands in a list of parsed messages and whose clock the test moves.
class McpServerTest : public testing::Test {
 protected:
  McpServerTest()
      : server([this](std::string_view line) {
                 EXPECT_EQ('\n', line.back());
                 lines.emplace_back(line);
                 return isWritable;
               },
               [this] { return now; }) {}

  std::vector<TJson> Sent() const {
    std::vector<TJson> out;
    for (const std::string& line : lines) out.push_back(TJson::parse(line));
    return out;
  }
  std::vector<int> ProgressValues() const {
    std::vector<int> values;
    for (const TJson& m : Sent()) {
      if (m.value("method", "") == "notifications/progress") values.push_back(m["params"]["progress"]);
    }
    return values;
  }

  int64_t now = 1000000;
  bool isWritable = true;  // false: the reader has gone, the write fails
  std::vector<std::string> lines;
  TMcpServer server;
};

TEST_F(McpServerTest, ProgressRisesAndIsThrottled) {
  server.Progress(5, true);  // no progress token: nothing
  EXPECT_TRUE(lines.empty());

  server.BeginCall(TJson(1), TJson("tok"));
  server.SetProgressMessage("disk1.kvd");
  server.Progress(10, false);   // first value: sent
  now += 100;
  server.Progress(11, false);   // 100 ms later: dropped
  now += 200;
  server.Progress(11, false);   // 300 ms after the last one sent: sent
  now += 1000;
  server.Progress(5, false);    // going back: never sent
  server.Progress(11, true);    // equal, even forced: not sent
  server.Progress(40, true);    // forced: no interval
  server.Progress(100, false);  // 100 is never held back by the interval
  server.Progress(100, true);   // already sent
  server.Progress(150, true);   // clamped to 100: already sent
  EXPECT_EQ((std::vector<int>{10, 11, 40, 100}), ProgressValues());

  const TJson first = Sent().front();
  EXPECT_EQ("2.0", first["jsonrpc"]);
  EXPECT_EQ("tok", first["params"]["progressToken"]);
  EXPECT_EQ(100, first["params"]["total"]);
  EXPECT_EQ("disk1.kvd", first["params"]["message"]);

  // A new run starts over; without a message the member is left out.
  lines.clear();
  server.ResetProgress();
  server.Progress(0, false);
  ASSERT_EQ(1u, lines.size());
  EXPECT_FALSE(Sent()[0]["params"].contains("message"));

  // Progress belongs to its call.
  server.EndCall();
  lines.clear();
  server.Progress(50, true);
  EXPECT_TRUE(lines.empty());
}

TEST_F(McpServerTest, LogNotificationsFollowTheLevel) {
  server.Log(kMcpLogError, "before any level");
  EXPECT_TRUE(lines.empty());
  server.HandleLine(R"({"jsonrpc":"2.0","id":1,"method":"logging/setLevel","params":{"level":"warning"}})");
  ASSERT_EQ(1u, lines.size());
  lines.clear();
  server.Log(kMcpLogInfo, "info line");
  server.Log(kMcpLogWarning, "warn line");
  server.Log(kMcpLogError, "error line");
  const std::vector<TJson> sent = Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ("notifications/message", sent[0]["method"]);
  EXPECT_EQ((TJson{{"level", "warning"}, {"logger", "kelvra"}, {"data", "warn line"}}),
            sent[0]["params"]);
  EXPECT_EQ("error", sent[1]["params"]["level"]);
}

TEST_F(McpServerTest, OutputReplacesInvalidUtf8) {
  server.SendResult(TJson(1), TJson{{"name", std::string("bad\xff\xfe.bin")}});
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("bad\xef\xbf\xbd"));
  EXPECT_EQ(std::string::npos, lines[0].find('\xff'));
}

TEST_F(McpServerTest, GoneOutputIsNotWrittenAgain) {
  int writes = 0;
  TMcpServer closed([&writes](std::string_view) {
    ++writes;
    return false;
  });
  closed.HandleLine(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  closed.HandleLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(1, writes);
  EXPECT_TRUE(closed.IsOutputGone());
}

TEST(McpInstructions, AreTheWholeText) {
  EXPECT_EQ(810u, kMcpInstructions.size());
  EXPECT_EQ(0u, kMcpInstructions.find("Kelvra splits a file"));
  EXPECT_TRUE(kMcpInstructions.ends_with("stops with isError true."));
}

// ---- Service loop with real input ---------------------------------------------------------------

// Input from a pipe the test writes to.
class McpServiceTest : public McpServerTest {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    readFd = ends[0];
    writeFd = ends[1];
    input = std::make_unique<TMcpInput>(readFd, [this] { server.Queue().WakePump(); });
    server.SetInput(input.get());
    input->Start();
  }
  void TearDown() override {
    server.SetInput(nullptr);
    input.reset();
    CloseWriter();
    ::close(readFd);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(writeFd, text.data(), text.size()));
  }
  void CloseWriter() {
    if (writeFd >= 0) ::close(writeFd);
    writeFd = -1;
  }
  // Services a fake job of call id until its abort is called; returns how often it was.
  int ServiceJobUntilAborted(const TJson& id) {
    int aborts = 0;
    server.BeginCall(id, TJson());
    server.SetJobAbort([&aborts] { ++aborts; });
    server.ServiceUntil([&aborts] { return aborts > 0; });
    server.EndCall();
    return aborts;
  }
  // Services a fake job of call id that runs until the input has ended and then for one whole
  // round of the loop more: every line is queued before the end is marked, so that round has
  // offered them all to the loop and looked for a reason to stop. When given, stopAfterEnd then
  // runs (the end alone must not have aborted the job before it), and the job runs on until its
  // abort is called. Returns how often it was.
  int ServiceJobPastTheEnd(const TJson& id, const std::function<void()>& stopAfterEnd = {}) {
    int aborts = 0;
    int roundsAfterEnd = 0;
    // Bounds a fault that never aborts: a failure, not a hang.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    server.BeginCall(id, TJson());
    server.SetJobAbort([&aborts] { ++aborts; });
    server.ServiceUntil([&] {
      if (input->EndOfInput() && ++roundsAfterEnd == 2 && stopAfterEnd) {
        EXPECT_EQ(0, aborts) << "the end of input alone stopped the job";
        stopAfterEnd();
      }
      if (roundsAfterEnd < 2) return false;
      if (!stopAfterEnd) return true;
      return aborts > 0 || std::chrono::steady_clock::now() > guard;
    });
    server.EndCall();
    return aborts;
  }
  std::vector<std::string> RemainingLines() {
    std::vector<std::string> rest;
    TMcpInputLine line;
    while (input->NextLine(line)) rest.push_back(line.text);
    return rest;
  }

  int readFd = -1;
  int writeFd = -1;
  std::unique_ptr<TMcpInput> input;
};

TEST_F(McpServiceTest, PingAnsweredAndCancelAbortsOnlyItsCall) {
  Send(R"({"jsonrpc":"2.0","id":7,"method":"ping"})" "\n"
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})" "\n"
       R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})" "\n"
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"5"}})" "\n"
       R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})" "\n");
  EXPECT_EQ(1, ServiceJobUntilAborted(TJson(5)));
  // The ping was answered during the job; the request waits for its turn.
  const std::vector<TJson> sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(7, sent[0]["id"]);
  EXPECT_EQ(TJson::object(), sent[0]["result"]);
  TMcpInputLine line;
  ASSERT_TRUE(input->NextLine(line));
  EXPECT_NE(std::string::npos, line.text.find("tools/list"));
}

// A script sends everything and closes its input, then reads: the call runs to its end, a ping
// during it is answered at once, a cancellation still cancels, and the rest waits in order.
struct TEndCase {
  const char* label;
  std::vector<std::string> lines;  // sent in one write; the last one without its LF
  int aborts;
  std::vector<std::string> rest;
};
const std::string kInitialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";
const std::string kList = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
const std::string kCancelCall =
    R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"call"}})";
const TEndCase kEndCases[] = {
    {"EndAlone", {kInitialize, "not json", kPing, kList}, 0, {kInitialize, "not json", kList}},
    {"CancelThenEnd", {kPing, kCancelCall, kList}, 1, {kList}},
};

void PrintTo(const TEndCase& c, std::ostream* os) { *os << c.label; }

class McpEndOfInputTest : public McpServiceTest, public testing::WithParamInterface<TEndCase> {};

TEST_P(McpEndOfInputTest, LetsTheCallFinishAndKeepsLaterLinesInOrder) {
  const TEndCase& c = GetParam();
  std::string text;
  for (const std::string& line : c.lines) text += (text.empty() ? "" : "\n") + line;
  Send(text);
  CloseWriter();
  EXPECT_EQ(c.aborts, ServiceJobPastTheEnd(TJson("call")));
  const std::vector<TJson> sent = Sent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(2, sent[0]["id"]);  // the ping, during the call
  EXPECT_EQ(c.rest, RemainingLines());
}

INSTANTIATE_TEST_SUITE_P(Cases, McpEndOfInputTest, testing::ValuesIn(kEndCases),
                         [](const testing::TestParamInfo<TEndCase>& caseInfo) {
                           return std::string(caseInfo.param.label);
                         });

// What the stop signal's handler does, after the input has ended, while a call still runs.
TEST_F(McpServiceTest, StopAfterTheEndOfInputAbortsTheCall) {
  CloseWriter();
  const int aborts = ServiceJobPastTheEnd(TJson(1), [this] {
    const char byte = 1;
    EXPECT_EQ(1, ::write(input->StopWriteFd(), &byte, 1));
  });
  EXPECT_EQ(1, aborts);
  EXPECT_TRUE(RemainingLines().empty());
}

// Nobody can read an answer any more, after the input has ended: the reader closed the output
// (true), or a write failed (false).
class McpGoneOutputTest : public McpServiceTest, public testing::WithParamInterface<bool> {};

TEST_P(McpGoneOutputTest, AbortsTheCall) {
  const bool isReaderClosed = GetParam();
  bool isReaderGone = false;
  server.SetOutputClosedCheck([&isReaderGone] { return isReaderGone; });
  CloseWriter();
  const int aborts = ServiceJobPastTheEnd(TJson(1), [&] {
    if (isReaderClosed) {
      isReaderGone = true;
    } else {
      isWritable = false;
      server.SendNotification("notifications/message", TJson::object());
    }
  });
  EXPECT_EQ(1, aborts);
  EXPECT_TRUE(server.IsOutputGone());
}

INSTANTIATE_TEST_SUITE_P(Cases, McpGoneOutputTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& caseInfo) {
                           return std::string(caseInfo.param ? "ReaderClosed" : "WriteFailed");
                         });

TEST_F(McpServiceTest, AbortRegisteredAfterAStopIsCalledAtOnce) {
  input->RequestStop();
  server.BeginCall(TJson(1), TJson());
  // A first wait (say, a preparation) sees the stop before the job has an abort to call.
  server.ServiceUntil([this] { return server.IsJobAbortRequested(); });
  int aborts = 0;
  server.SetJobAbort([&aborts] { ++aborts; });
  EXPECT_EQ(1, aborts);
  server.EndCall();
}

TEST_F(McpServiceTest, LinesAreCutAtLineFeedsWhateverTheWrites) {
  Send("{\"a\":");
  Send("1}\r");
  Send("\n\n  \r\nlast");
  CloseWriter();
  std::vector<std::string> got;
  TMcpInputLine line;
  while (input->NextLine(line)) got.push_back(line.text);
  EXPECT_EQ((std::vector<std::string>{"{\"a\":1}", "", "  ", "last"}), got);
}

// A started input on a pipe. Arrivals are counted through the input's own callback, so each step
// waits for the reader to have queued what was written.
class McpInputTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
    input = std::make_unique<TMcpInput>(ends[0], [this] {
      std::lock_guard<std::mutex> guard(lock);
      ++arrivals;
      arrived.notify_all();
    });
    input->Start();
  }
  void TearDown() override {
    input.reset();
    if (ends[1] >= 0) ::close(ends[1]);
    ::close(ends[0]);
  }
  // Writes text, then waits for the reader to have queued its lines.
  void SendAndWait(const std::string& text, int lines = 1) {
    std::unique_lock<std::mutex> guard(lock);
    const int before = arrivals;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(ends[1], text.data(), text.size()));
    arrived.wait(guard, [&] { return arrivals >= before + lines; });
  }
  // Ends the input and reads every line still queued.
  std::vector<std::string> CloseAndReadRest() {
    ::close(ends[1]);
    ends[1] = -1;
    std::vector<std::string> rest;
    TMcpInputLine line;
    while (input->NextLine(line)) rest.push_back(line.text);
    return rest;
  }

  int ends[2] = {-1, -1};
  std::mutex lock;
  std::condition_variable arrived;
  int arrivals = 0;
  std::unique_ptr<TMcpInput> input;
};

// A line that arrives while others are being offered comes whole at the next offer, whatever was
// kept before.
TEST_F(McpInputTest, ALineArrivingDuringAnOfferIsOfferedWholeNextTime) {
  const std::string late = "a line too long for a string's own small buffer";
  SendAndWait("kept\n");
  input->TakeNewLines([](const TMcpInputLine&) { return false; });
  SendAndWait("taken\n");
  std::vector<std::string> offered;
  input->TakeNewLines([&](const TMcpInputLine& line) {
    offered.push_back(line.text);
    SendAndWait(late + "\n");
    return true;
  });
  input->TakeNewLines([&](const TMcpInputLine& line) {
    offered.push_back(line.text);
    return false;
  });
  EXPECT_EQ((std::vector<std::string>{"taken", late}), offered);
  EXPECT_EQ((std::vector<std::string>{"kept", late}), CloseAndReadRest());
}

// A throw while lines are offered loses none: the line that threw and those after it come later,
// in order, after the ones kept before it.
TEST_F(McpInputTest, AThrowDuringAnOfferPutsBackTheLinesNotTaken) {
  SendAndWait("kept\ntaken\nthrows\nlast\n", 4);
  EXPECT_THROW(input->TakeNewLines([](const TMcpInputLine& line) {
    if (line.text == "throws") throw std::runtime_error("no room");
    return line.text == "taken";
  }),
               std::runtime_error);
  EXPECT_EQ((std::vector<std::string>{"kept", "throws", "last"}), CloseAndReadRest());
}

// ---- Argument checks before a tool's body -------------------------------------------------------

struct TCallCase {
  const char* label;
  const char* params;  // tools/call params
  int code;
  const char* message;
};
const TCallCase kCallCases[] = {
    {"no name", R"({"arguments":{}})", -32602, "Invalid params: name"},
    {"empty name", R"({"name":""})", -32602, "Invalid params: name"},
    {"name number", R"({"name":3})", -32602, "Invalid params: name"},
    {"arguments string", R"({"name":"inspect","arguments":"x"})", -32602,
     "Invalid params: arguments"},
    {"arguments array", R"({"name":"inspect","arguments":[]})", -32602,
     "Invalid params: arguments"},
    {"unknown tool", R"({"name":"format_disk"})", -32602, "Unknown tool: format_disk"},
    {"inspect null arguments", R"({"name":"inspect","arguments":null})", -32602,
     "Invalid params: path"},
    {"inspect empty path", R"({"name":"inspect","arguments":{"path":""}})", -32602,
     "Invalid params: path"},
    {"file_info path number", R"({"name":"file_info","arguments":{"path":1}})", -32602,
     "Invalid params: path"},
    {"checksum no path", R"({"name":"checksum","arguments":{"bufferSize":4096}})", -32602,
     "Invalid params: path"},
    {"checksum bufferSize", R"({"name":"checksum","arguments":{"path":"/f","bufferSize":1023}})",
     -32602, "Invalid params: bufferSize"},
    {"verify no firstPiece", R"({"name":"verify","arguments":{}})", -32602,
     "Invalid params: firstPiece"},
    {"verify bufferSize string",
     R"({"name":"verify","arguments":{"firstPiece":"/p","bufferSize":"65536"}})", -32602,
     "Invalid params: bufferSize"},
    {"unite options null", R"({"name":"unite","arguments":{"firstPiece":"/p","options":null}})",
     -32602, "Invalid params: options"},
    {"split sfu key",
     R"({"name":"split","arguments":{"source":"/s","dest":"/d","pieceSize":1,"options":{"sfu":{"destination":6}}}})",
     -32602, "Invalid params: sfu.destination"},
    {"check_dest mask",
     R"({"name":"check_dest","arguments":{"dest":"/d","pieceNameMask":"a.kvd"}})", -32602,
     "Invalid params: pieceNameMask"},
};

TEST_F(McpServerTest, ToolCallArgumentChecks) {
  for (const TCallCase& c : kCallCases) {
    SCOPED_TRACE(c.label);
    lines.clear();
    server.HandleLine(std::string(R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":)") +
                      c.params + "}");
    const std::vector<TJson> sent = Sent();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("c", sent[0]["id"]);
    EXPECT_EQ(c.code, sent[0]["error"]["code"]);
    EXPECT_EQ(c.message, sent[0]["error"]["message"]);
  }
}

TEST_F(McpServerTest, ArgumentsThatPassReachTheToolBody) {
  // presets with null arguments: the built-in document; inspect of a missing piece: a tool
  // result with isError, not a protocol error.
  server.HandleLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"presets","arguments":null}})");
  server.HandleLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"inspect","arguments":{"path":"/nonexistent/p.kvd"}}})");
  const std::vector<TJson> sent = Sent();
  ASSERT_EQ(2u, sent.size());
  EXPECT_FALSE(sent[0]["result"]["isError"].get<bool>());
  EXPECT_EQ("kelvra-presets",
            TJson::parse(sent[0]["result"]["content"][0]["text"].get<std::string>())["format"]);
  EXPECT_TRUE(sent[1]["result"]["isError"].get<bool>());
  EXPECT_EQ(-32010,
            TJson::parse(sent[1]["result"]["content"][0]["text"].get<std::string>())["code"]);
}

TEST(McpExitCodes, FollowTheCommandLine) {
  struct TCase {
    int32_t code;
    bool ran;
    int exitCode;
  };
  const TCase cases[] = {{0, false, 0},      {0, true, 0},       {-32001, false, 1},
                         {-32001, true, 4},  {-32002, false, 2}, {-32002, true, 2},
                         {-32602, false, 3}, {-32005, false, 3}, {-32003, false, 3},
                         {-32003, true, 4},  {-32004, true, 4},  {-32000, false, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.ran ? " ran" : " before"));
    EXPECT_EQ(c.exitCode, ExitCodeOfErrorCode(c.code, c.ran));
  }
}

// Piece 1 of a set with metadata is written last; a repeated number (a piece written again)
// goes before the earlier one, as inserting before the first element not below it would.
TEST(McpRunnerPieces, ComeOutInPieceOrder) {
  TRunner runner;
  const int64_t order[] = {2, 3, 4, 3, 1};
  for (const int64_t number : order) {
    TRunnerPiece piece;
    piece.number = number;
    piece.arrival = runner.pieces.size();
    piece.object = TJson{{"number", number}, {"arrival", piece.arrival}};
    runner.pieces.push_back(std::move(piece));
  }
  const TJson sorted = TakeRunnerPiecesInOrder(runner);
  std::vector<std::pair<int64_t, uint64_t>> got;
  for (const TJson& p : sorted) got.emplace_back(p["number"], p["arrival"]);
  EXPECT_EQ((std::vector<std::pair<int64_t, uint64_t>>{{1, 4}, {2, 0}, {3, 3}, {3, 1}, {4, 2}}),
            got);
  EXPECT_TRUE(runner.pieces.empty());
}

TEST(McpRunnerPieces, AMillionPiecesWithPieceOneLast) {
  TRunner runner;
  constexpr int64_t kCount = 1000000;
  runner.pieces.reserve(kCount);
  for (int64_t n = 2; n <= kCount + 1; ++n) {
    TRunnerPiece piece;
    piece.number = n > kCount ? 1 : n;
    piece.arrival = runner.pieces.size();
    piece.object = piece.number;
    runner.pieces.push_back(std::move(piece));
  }
  const TJson sorted = TakeRunnerPiecesInOrder(runner);
  ASSERT_EQ(static_cast<std::size_t>(kCount), sorted.size());
  for (int64_t i = 0; i < kCount; ++i) ASSERT_EQ(i + 1, sorted[static_cast<std::size_t>(i)]);
}

TEST(McpToolList, EveryToolHasItsTitleSchemaAndHints) {
  const TJson tools = McpToolList();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"split", "Split a file"},
      {"check_dest", "Check a destination folder"},
      {"inspect", "Inspect a piece set"},
      {"verify", "Verify a piece set"},
      {"unite", "Unite a piece set"},
      {"checksum", "Checksum a file"},
      {"presets", "Piece size presets"},
      {"file_info", "File information"}};
  ASSERT_EQ(expected.size(), tools.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const TJson& tool = tools[i];
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(expected[i].first, tool["name"]);
    EXPECT_EQ(expected[i].second, tool["title"]);
    EXPECT_EQ("object", tool["inputSchema"]["type"]);
    const bool isDestructive = tool["name"] == "split" || tool["name"] == "unite";
    EXPECT_EQ(isDestructive, tool["annotations"].value("destructiveHint", false));
    EXPECT_EQ(!isDestructive, tool["annotations"].value("readOnlyHint", false));
    EXPECT_FALSE(tool["annotations"]["openWorldHint"].get<bool>());
  }
}

}  // namespace
}  // namespace kelvra
