// The bridge's system methods in-process, against fakes of the desktop's services: capabilities,
// theme, launch request, preferences with compare-and-set, languages, presets, project and text
// files, file and disk information, the shell's methods and the window's notifications.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "KelvraBridge.h"
#include "KelvraBridgeInternal.h"
#include "KelvraBridgePollLoop.h"
#include "KelvraBridgeTestHost.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraPresets.h"
#include "KelvraProgramFolder.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::ReadFile;
using test::TScopedTempDir;
using test::WriteFile;
using Json = TBridgeJson;

// Records what the bridge asks of the desktop; file information is a fixed record.
class TRecordingShell : public TBridgeShell {
 public:
  // Logs the call and reports success, so an "opened": false in an answer comes from the bridge
  // itself, and the absence of a line in calls shows that the shell was not reached.
  bool OpenDocument(const std::string& path) override {
    calls.push_back("open " + path);
    return true;
  }
  bool OpenUrl(const std::string& url) override {
    calls.push_back("url " + url);
    return true;
  }
  // Logs only how many names came, not the names, and reports every one as selected: 100000 names
  // give "selected" 100000.
  bool RevealFiles(const std::string& folder, const std::vector<std::string>& names,
                   int64_t* selected) override {
    calls.push_back("reveal " + folder + " " + std::to_string(names.size()));
    *selected = static_cast<int64_t>(names.size());
    return true;
  }
  // Fills out for any path but returns true for infoPath alone. A bridge that ignored the return
  // value would show the fixed record for other files too, which the file.getInfo test would
  // catch.
  bool GetFileInfo(const std::string& path, TFileShellInfo& out) override {
    out = info;
    return path == infoPath;
  }
  // The bridge's two properties methods both end here; allowFolder picks the word logged, so a
  // test can tell which of them made the call.
  bool ShowProperties(const std::string& path, bool allowFolder) override {
    calls.push_back(std::string(allowFolder ? "path-properties " : "properties ") + path);
    return true;
  }
  // Read from the field at each call, so a test can switch it between two requests to the same
  // bridge.
  bool SupportsShellProperties() override { return hasProperties; }
  bool SupportsNativeFileIcons() override { return true; }

  std::vector<std::string> calls;
  bool hasProperties = true;
  std::string infoPath;
  TFileShellInfo info;
};

// The desktop's colour preference as a plain field, set by a test before it asks for the
// capabilities.
class TSettableTheme : public TBridgeTheme {
 public:
  bool SystemPrefersDark() override { return dark; }
  bool dark = false;
};

// Each test runs a real bridge against the fakes below, with a configuration and a program folder
// of its own inside a temporary directory. Requests go in as JSON text through Send, and
// everything the bridge posts gathers in page.texts. Call pairs a request with its answer; Result
// and ExpectError add the check for success or failure.
class BridgeSystemTest : public testing::Test {
 protected:
  // The environment and both folders must be in place before Restart builds the bridge.
  // KELVRA_TEST_FS is cleared so that a value inherited from the caller's environment cannot
  // change what the disk methods answer.
  void SetUp() override {
    setenv("KELVRA_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("KELVRA_LANG", "en", 1);
    unsetenv("KELVRA_TEST_FS");
    mkdir((dir / "config").c_str(), 0700);
    mkdir((dir / "program").c_str(), 0700);
    SetProgramFolderForTests(dir / "program/");
    Restart();
  }
  // The bridge goes first, while its folders and environment still stand, because freeing it waits
  // for reads in progress. The rest undoes process-wide settings, and it runs even when a fatal
  // assertion has ended the test body early.
  void TearDown() override {
    bridge.reset();
    SetProgramFolderForTests("");
    unsetenv("KELVRA_TEST_FS");
    unsetenv("KELVRA_LOCALE_DIR");
    setenv("KELVRA_LANG", "en", 1);
  }
  // The explicit reset matters: assigning the new bridge directly would build it while the old one
  // still lived on the same page and loop. Texts already recorded on the page stay.
  void Restart() {
    bridge.reset();
    // The bridge has to work on these very members, since tests change the fakes and read their
    // records after it is built.
    bridge = std::make_unique<TKelvraBridge>(
        page, loop, TBridgeServices{dialogs, shell, disks, notifier, theme});
  }
  // Only hands the request over and does not turn the loop, so a test can look at the state before
  // an answer that is worked out elsewhere arrives.
  void Send(const Json& id, const std::string& method, const Json& params = Json::object()) {
    bridge->HandleMessage(
        Json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}).dump());
  }
  // The first answer posted from index `from` on, or null when none is there yet.
  Json AnswerFrom(std::size_t from) const {
    // Notifications such as split.log carry no id and are passed over. Call always sends id 1, so
    // it is the starting index, not the id, that keeps an earlier answer from being taken for this
    // one.
    for (std::size_t i = from; i < page.texts.size(); ++i) {
      const Json message = Json::parse(page.texts[i]);
      if (message.contains("id")) return message;
    }
    return Json();
  }
  // Sends a request with id 1 and returns its answer, turning the loop while it is read or
  // worked out elsewhere.
  Json Call(const std::string& method, const Json& params = Json::object()) {
    // Counted before sending, so an answer posted while HandleMessage is still running is found as
    // well.
    const std::size_t before = page.texts.size();
    Send(1, method, params);
    TurnUntil([&] { return !AnswerFrom(before).is_null(); });
    const Json answer = AnswerFrom(before);
    // A null here means the minute ran out. The failure is not fatal, as gtest's ASSERT macros
    // cannot be used in a function that returns a value; the caller gets null and its own checks
    // fail too.
    if (answer.is_null()) ADD_FAILURE() << "no answer to " << method;
    return answer;
  }
  // Turns the loop until done() or for at most a minute.
  void TurnUntil(const std::function<bool()>& done) {
    // Running past the deadline ends the wait without reporting anything, so callers must check
    // the outcome themselves, as Call does with its null answer.
    const int64_t deadline = TWorkerThread::TickMs() + 60000;
    loop.RunUntil([&] { return done() || TWorkerThread::TickMs() > deadline; }, 5);
  }
  // Checks that the "result" member is present before returning it. That tells a cancelled dialog,
  // whose result is null, from an error answer, which would also come back as null here.
  Json Result(const std::string& method, const Json& params = Json::object()) {
    const Json answer = Call(method, params);
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    return answer.value("result", Json());
  }
  // Compares the whole message, so it suits fixed texts; tests whose message ends in a parser's or
  // the system's words use Call and compare the beginning. A failed ASSERT leaves only this
  // helper, and the test goes on.
  void ExpectError(const std::string& method, const Json& params, int code,
                   const std::string& message) {
    const Json answer = Call(method, params);
    SCOPED_TRACE(method + " " + params.dump());
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], code);
    EXPECT_EQ(answer["error"]["message"], message);
  }
  // The next dialogs' answers: one path each, or none for a cancelled dialog.
  void Script(std::initializer_list<std::optional<std::string>> paths) {
    // Each path becomes a list of one, the form a dialog's answer has; nullopt stays nullopt and
    // stands for cancel. Assigning a whole new object drops answers left over from an earlier
    // script.
    std::vector<TDialogAnswer> answers;
    for (const auto& path : paths) {
      answers.push_back(path ? TDialogAnswer(std::vector<std::string>{*path}) : std::nullopt);
    }
    dialogs = TScriptedDialogs(std::move(answers));
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives everything
  // that may still use files in it.
  TScopedTempDir dir;
  TBridgePollLoop loop;
  TRecordingPage page;
  TScriptedDialogs dialogs;
  TRecordingShell shell;
  TFileSystemDisks disks;
  TRecordingNotifier notifier;
  TSettableTheme theme;
  // Declared last so that it is destroyed before the page, loop and services it was built on; keep
  // it below them when adding members.
  std::unique_ptr<TKelvraBridge> bridge;
};

// ---- Capabilities, theme, launch, drops ------------------------------------------------------

TEST_F(BridgeSystemTest, CapabilitiesInTheirOrder) {
  theme.dark = true;
  // An empty backdrop is answered as "none", not as an empty string.
  bridge->backdrop = "";
  bridge->supportsFileDrop = true;
  const Json caps = Result("system.getCapabilities");
  std::vector<std::string> keys;
  // The keys are collected in the order the answer lists them, so a member added, dropped or moved
  // fails the comparison.
  for (const auto& item : caps.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "platform", "version", "copyrightYears", "supportsShellProperties",
                      "supportsNativeFileIcons", "supportsFormatDialog", "supportsFileDrop",
                      "backdrop", "prefersDark", "portable", "configDir", "cacheDir"}));
  EXPECT_EQ(caps["platform"], "linux");
  EXPECT_EQ(caps["version"], "4.0");
  EXPECT_EQ(caps["supportsFormatDialog"], false);
  EXPECT_EQ(caps["supportsFileDrop"], true);
  EXPECT_EQ(caps["backdrop"], "none");
  EXPECT_EQ(caps["prefersDark"], true);
  EXPECT_EQ(caps["portable"], false);
  // The folder comes from KELVRA_CONFIG_DIR, which SetUp points into the temporary directory.
  EXPECT_EQ(caps["configDir"], dir / "config");
  // The same bridge is asked again: the shell's support must be looked up for each request, not
  // remembered from the first.
  shell.hasProperties = false;
  EXPECT_EQ(Result("system.getCapabilities")["supportsShellProperties"], false);
}

TEST_F(BridgeSystemTest, SetThemeAppliesOnlyLightAndDarkThroughTheWindow) {
  // No OnThemeChanged handler is set yet, so even a valid theme is answered as not applied.
  EXPECT_EQ(Result("window.setTheme", {{"theme", "dark"}}), Json({{"applied", false}}));
  std::vector<std::string> seen;
  bridge->OnThemeChanged = [&seen](const std::string& chosen) {
    seen.push_back(chosen);
    return true;
  };
  // Names are matched exactly: "Dark" with a capital, "system" and the empty string are refused.
  // The handler accepts whatever it is given, so "applied" false for them is the bridge's
  // decision.
  for (const std::string name : {"dark", "light", "Dark", "system", ""}) {
    const bool valid = name == "dark" || name == "light";
    EXPECT_EQ(Result("window.setTheme", {{"theme", name}})["applied"], valid) << name;
  }
  // Two entries for five requests: the refused names never reached the handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"dark", "light"}));
}

TEST_F(BridgeSystemTest, LaunchRequestIsAnsweredOnce) {
  const std::string a = dir / "a.txt";
  WriteFile(a, "a");
  // Of the three arguments only the existing file survives. The missing path and "-x" are left out
  // without an error, and the one remaining path is enough for the action "split".
  bridge->launchArguments = {a, dir / "missing.bin", "-x"};
  EXPECT_EQ(Result("window.takeLaunchRequest"),
            Json({{"action", "split"}, {"paths", Json::array({a})}}));
  // The first answer used the request up; asking again gives "none" and no paths, so a page that
  // asks twice does not start the same work twice.
  EXPECT_EQ(Result("window.takeLaunchRequest"),
            Json({{"action", "none"}, {"paths", Json::array()}}));
}

// A name that is not UTF-8 reaches the page with U+FFFD in it and then names no file: every point
// that offers a path to the page refuses it at once, naming it, and writes nothing.
TEST_F(BridgeSystemTest, NamesThatAreNotUtf8AreRefusedWhereTheyAreOffered) {
  const std::string bad = dir / "caf\xE9.bin";  // Latin-1 bytes, as an old archive leaves them
  WriteFile(bad, "x");
  // The single byte E9 is not valid UTF-8 on its own and is replaced by EF BF BD, the UTF-8 form
  // of U+FFFD.
  const std::string shown = dir / "caf\xEF\xBF\xBD.bin";
  const std::string message = "The name of " + shown +
                              " is not valid UTF-8, so it cannot be used here: rename it and "
                              "choose it again";
  // The methods that take a path from a dialog: opening one or several files, picking a folder,
  // loading a project, and the two that save.
  const struct {
    const char* method;
    Json params;
  } dialogCases[] = {
      {"dialog.openFile", Json::object()},
      {"dialog.openFile", {{"multiple", true}}},
      {"dialog.pickFolder", Json::object()},
      {"config.load", Json::object()},
      {"config.save", {{"content", "{}"}}},
      {"file.saveText", {{"content", "log"}}},
  };
  for (const auto& c : dialogCases) {
    SCOPED_TRACE(c.method + std::string(" ") + c.params.dump());
    Script({bad});
    const Json answer = Call(c.method, c.params);
    // Tested by hand instead of with ASSERT so that one wrong method does not keep the remaining
    // ones from being tried.
    if (!answer.contains("error")) {
      ADD_FAILURE() << "answered without an error: " << answer.dump();
      continue;
    }
    // The whole error object is compared, so an extra member, such as the "data" that a missing
    // file brings, would fail here.
    EXPECT_EQ(answer.at("error"), Json({{"code", -32000}, {"message", message}})) << answer.dump();
  }
  EXPECT_EQ(ReadFile(bad), "x");  // the save dialogs wrote nothing over it

  // Dropped and launched: the usable ones go on, the other is said in the log.
  const std::string good = dir / "good.bin";
  WriteFile(good, "y");
  const Json refusal = {{"jsonrpc", "2.0"},
                        {"method", "split.log"},
                        {"params", {{"level", "error"}, {"text", message}}}};
  // Emptied so that the indexes below count only what the drop posts.
  page.texts.clear();
  // The refusal is posted first, then one window.filesDropped that holds the good file alone.
  bridge->FilesDropped({bad, good});
  ASSERT_EQ(page.texts.size(), 2u);
  EXPECT_EQ(Json::parse(page.texts[0]), refusal);
  EXPECT_EQ(Json::parse(page.texts[1])["params"],
            Json({{"paths", {good}}, {"folders", Json::array()}}));
  page.texts.clear();
  // With nothing usable left, only the refusal is posted; no window.filesDropped with empty lists
  // follows it.
  bridge->FilesDropped({bad});
  ASSERT_EQ(page.texts.size(), 1u);
  EXPECT_EQ(Json::parse(page.texts[0]), refusal);

  bridge->launchArguments = {bad, good};
  page.texts.clear();
  EXPECT_EQ(Result("window.takeLaunchRequest"),
            Json({{"action", "split"}, {"paths", Json::array({good})}}));
  // The refusal comes before the answer on the page. It has no id, so Result skipped it and still
  // found the answer behind it.
  EXPECT_EQ(Json::parse(page.texts[0]), refusal);
  // The old bridge has already given its launch request; a new one starts with the request
  // unanswered.
  Restart();
  bridge->launchArguments = {bad};
  EXPECT_EQ(Result("window.takeLaunchRequest"),
            Json({{"action", "none"}, {"paths", Json::array()}}));
}

TEST_F(BridgeSystemTest, DroppedPathsSortedIntoFilesAndFolders) {
  const std::string file = dir / "f.bin";
  WriteFile(file, "x");
  // One missing path, one file and one folder: the missing one is left out without a message, the
  // other two go to "paths" and "folders".
  bridge->FilesDropped({dir / "missing", file, dir.Path()});
  ASSERT_EQ(page.texts.size(), 1u);
  EXPECT_EQ(Json::parse(page.texts[0]),
            Json({{"jsonrpc", "2.0"}, {"method", "window.filesDropped"},
                  {"params", {{"paths", {file}}, {"folders", {dir.Path()}}}}}));
  bridge->FilesDropped({dir / "missing"});
  EXPECT_EQ(page.texts.size(), 1u);  // nothing that exists: nothing sent
  bridge->SendThemeChanged(true);
  EXPECT_EQ(Json::parse(page.texts.back())["params"], Json({{"prefersDark", true}}));
}

// ---- Preferences -----------------------------------------------------------------------------

TEST_F(BridgeSystemTest, PrefsCompareAndSet) {
  // A key that was never stored is answered with null, not with an error.
  EXPECT_EQ(Result("prefs.get", {{"key", "history"}}), Json({{"value", nullptr}}));
  // ifValue null: written only while nothing is stored.
  EXPECT_EQ(Result("prefs.set", {{"key", "history"}, {"value", "[1]"}, {"ifValue", nullptr}}),
            Json({{"ok", true}}));
  // The condition no longer holds, since "[1]" is stored. The answer carries that value, which the
  // next request passes as ifValue to succeed.
  EXPECT_EQ(Result("prefs.set", {{"key", "history"}, {"value", "[2]"}, {"ifValue", nullptr}}),
            Json({{"ok", false}, {"value", "[1]"}}));
  EXPECT_EQ(Result("prefs.set", {{"key", "history"}, {"value", "[2]"}, {"ifValue", "[1]"}}),
            Json({{"ok", true}}));
  EXPECT_EQ(Result("prefs.get", {{"key", "history"}}), Json({{"value", "[2]"}}));
  // Without ifValue the value is simply written; null clears it.
  EXPECT_EQ(Result("prefs.set", {{"key", "history"}, {"value", nullptr}}), Json({{"ok", true}}));
  EXPECT_EQ(Result("prefs.get", {{"key", "history"}}), Json({{"value", nullptr}}));
  // Reading with an empty key simply finds nothing, while writing without a key, just below, is an
  // error in the parameters.
  EXPECT_EQ(Result("prefs.get", {{"key", ""}}), Json({{"value", nullptr}}));
  ExpectError("prefs.set", {{"value", "x"}}, -32602, "prefs.set requires a non-empty key");
}

TEST_F(BridgeSystemTest, PrefsSetOnADamagedFileFailsAndKeepsIt) {
  // Setting one key means rewriting the file, which would lose whatever the damaged text still
  // holds; so the call must fail and leave the bytes alone.
  WriteFile(dir / "config/kelvra-pref.json", "{damaged");
  const Json answer = Call("prefs.set", {{"key", "shell"}, {"value", "x"}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  // -32000 marks an operation that failed, while -32602 in these tests marks parameters that were
  // wrong.
  EXPECT_EQ(answer["error"]["code"], -32000);
  EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
  EXPECT_EQ(ReadFile(dir / "config/kelvra-pref.json"), "{damaged");
}

// ---- Languages -------------------------------------------------------------------------------

TEST_F(BridgeSystemTest, EnvironmentLanguageWinsOverThePagesChoice) {
  // The test runner has to set KELVRA_FIXTURES. The assertion stops the test before a null pointer
  // is made into a std::string.
  const char* fixtures = getenv("KELVRA_FIXTURES");
  ASSERT_NE(fixtures, nullptr);
  setenv("KELVRA_LOCALE_DIR", (std::string(fixtures) + "/bridge/locale").c_str(), 1);
  setenv("KELVRA_LANG", "fr", 1);
  // The answer names the language in force, not the one asked for: "de" is requested and "fr"
  // comes back.
  EXPECT_EQ(Result("i18n.setLanguage", {{"language", "de"}}), Json({{"language", "fr"}}));
  EXPECT_EQ(Result("i18n.catalog")["language"], "fr");
  const Json languages = Result("i18n.languages");
  EXPECT_EQ(languages["current"], "fr");
  EXPECT_EQ(languages["languages"][0]["code"], "en");
  EXPECT_TRUE(languages["system"].is_string());
  // The loaded language belongs to the process, not to this bridge, so English is put back for
  // later tests that compare message texts.
  setenv("KELVRA_LANG", "en", 1);
  LoadLanguage("en");
}

// ---- Presets ---------------------------------------------------------------------------------

TEST_F(BridgeSystemTest, PresetsListWritesTheBuiltInOnesThenKeepsADamagedFile) {
  const std::string path = dir / "program/presets.json";
  // No presets file exists yet, so this first listing creates it; the checks below find the same
  // text in the answer and on disk.
  Json listed = Result("presets.list");
  EXPECT_EQ(listed["path"], path);
  EXPECT_EQ(listed["content"], std::string(kDefaultPresetsText));
  EXPECT_EQ(ReadFile(path), std::string(kDefaultPresetsText));
  WriteFile(path, "{not json");
  // The built-in list, in place of the file, which is still named: it is there to be mended.
  EXPECT_EQ(Result("presets.list"),
            Json({{"path", path}, {"content", std::string(kDefaultPresetsText)}, {"builtIn", true}}));
  EXPECT_EQ(ReadFile(path), "{not json");
}

// The usual case on Linux: the program's folder cannot be written. The answers say that the list
// is the built-in one and name no file, since there is none to show.
TEST_F(BridgeSystemTest, PresetsListOnAReadOnlyProgramFolderAnswersTheBuiltInOnes) {
  // The hook returns an errno value to make a file operation fail, or 0 to let it through. Here
  // every open under the program folder fails as on a read-only file system.
  SetFileFaultHookForTests([](TFileOp op, const std::string& path) {
    return op == TFileOp::Open && path.find("/program/") != std::string::npos ? EROFS : 0;
  });
  const Json listed = Result("presets.list");
  const Json revealed = Result("presets.reveal");
  // Both answers are collected while the hook is active, and it is removed before the checks, so
  // the last one looks at the real folder.
  SetFileFaultHookForTests(nullptr);
  EXPECT_EQ(listed, Json({{"path", ""}, {"content", std::string(kDefaultPresetsText)}, {"builtIn", true}}));
  EXPECT_EQ(revealed, Json({{"opened", false}, {"path", ""}}));
  // With no file to show, presets.reveal must not call the shell at all.
  EXPECT_EQ(shell.calls, std::vector<std::string>{});
  EXPECT_FALSE(LongFileExists(dir / "program/presets.json"));
}

TEST_F(BridgeSystemTest, PresetsSaveResetAndReveal) {
  ExpectError("presets.save", {{"content", ""}}, -32602, "presets.save requires non-empty content");
  const Json bad = Call("presets.save", {{"content", "{x"}});
  EXPECT_EQ(bad["error"]["code"], -32602);
  // rfind with position 0 tests for a prefix; after it comes the parser's own description, which
  // is not fixed here.
  EXPECT_EQ(bad["error"]["message"].get<std::string>().rfind("presets.save content is not valid JSON: ", 0), 0u);
  const std::string path = dir / "program/presets.json";
  EXPECT_EQ(Result("presets.save", {{"content", "{\"presets\":[]}"}}),
            Json({{"ok", true}, {"path", path}}));
  EXPECT_EQ(ReadFile(path), "{\"presets\":[]}");
  EXPECT_EQ(Result("presets.reset")["content"], std::string(kDefaultPresetsText));
  EXPECT_EQ(ReadFile(path), std::string(kDefaultPresetsText));
  // With the file gone, reveal must still answer with its path and pass it to the shell; it does
  // not depend on an earlier listing.
  unlink(path.c_str());
  EXPECT_EQ(Result("presets.reveal"), Json({{"opened", true}, {"path", path}}));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"open " + path}));
}

// A program folder that takes no new file (a package's, for an ordinary user): the user's own
// presets file in the configuration folder takes the save, lists first, and goes with a reset.
TEST_F(BridgeSystemTest, PresetsOfAUserWhoseProgramFolderRefusesFiles) {
  const std::string shared = dir / "program/presets.json";
  const std::string user = dir / "config/presets.json";
  // The shared file exists and stays readable; only new files beside it are refused.
  WriteFile(shared, std::string(kDefaultPresetsText));
  // Makes opens under the folder fail with EACCES, except for the shared file itself:
  // "program/presets.json.tmp" is refused while "program/presets.json" opens. The inner lambda
  // copies folder and shared, because the hook is still called after refuseUnder has returned.
  const auto refuseUnder = [&](const std::string& folder) {
    SetFileFaultHookForTests([=](TFileOp op, const std::string& path) {
      return op == TFileOp::Open && path.rfind(folder, 0) == 0 && path != shared ? EACCES : 0;
    });
  };
  refuseUnder(dir / "program/");
  const std::string mine = "{\"format\":\"kelvra-presets\",\"version\":1,\"presets\":[]}";
  EXPECT_EQ(Result("presets.save", {{"content", mine}}), Json({{"ok", true}, {"path", user}}));
  EXPECT_EQ(ReadFile(user), mine);
  // The answer has no "builtIn" member, since the content comes from a real file.
  EXPECT_EQ(Result("presets.list"), Json({{"path", user}, {"content", mine}}));
  EXPECT_EQ(Result("presets.reveal"), Json({{"opened", true}, {"path", user}}));
  // Reset removes the user's file, and the shared one, which already holds the built-in text,
  // becomes the current list again.
  EXPECT_EQ(Result("presets.reset"),
            Json({{"path", shared}, {"content", std::string(kDefaultPresetsText)}}));
  EXPECT_FALSE(LongFileExists(user));
  EXPECT_EQ(Result("presets.list")["path"], shared);

  // Where the configuration folder refuses too, the save fails as an operation, naming the file.
  refuseUnder(dir.Path() + "/");
  // The save ends at the user's file, and its message names the ".tmp" file beside it: new text is
  // written there first, so that is the file that cannot be created.
  ExpectError("presets.save", {{"content", mine}}, -32000,
              "Failed to write presets: Unable to create file \"" + user + ".tmp\": " +
                  std::generic_category().message(EACCES));
  SetFileFaultHookForTests(nullptr);
  EXPECT_FALSE(LongFileExists(user));
  EXPECT_EQ(ReadFile(shared), std::string(kDefaultPresetsText));
}

// ---- Project and text files ------------------------------------------------------------------

TEST_F(BridgeSystemTest, ConfigSaveWritesTheChosenFileAndCancelGivesNull) {
  const std::string target = dir / "p.kvc";
  WriteFile(target, "old");
  Script({target, std::nullopt});
  // The accented letter and the CR LF must reach the file byte for byte, without conversion of
  // encoding or line ends.
  EXPECT_EQ(Result("config.save", {{"content", "caf\xC3\xA9\r\n"}}), Json({{"path", target}}));
  EXPECT_EQ(ReadFile(target), "caf\xC3\xA9\r\n");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].fileName, "kelvra-project.kvc");
  EXPECT_EQ(dialogs.shown[0].defaultExtension, "kvc");
  EXPECT_EQ(dialogs.shown[0].filter, "Kelvra Configuration (*.kvc)|*.kvc|All files (*.*)|*.*");
  // Takes the script's second answer, a cancelled dialog: the request succeeds with a null result
  // and is not an error.
  EXPECT_EQ(Result("config.save", {{"content", "x"}}), Json());
}

TEST_F(BridgeSystemTest, ConfigSaveIntoAMissingFolderFails) {
  // The folder in the chosen path does not exist and is not created; the save fails instead.
  Script({dir / "none/p.kvc"});
  const Json answer = Call("config.save", {{"content", "x"}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"]["code"], -32000);
  EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("Failed to save configuration: ", 0), 0u);
}

// A full disk while the new text is written: the answer says so and the old file is whole.
TEST_F(BridgeSystemTest, FullDiskKeepsTheOldFile) {
  const std::string target = dir / "keep.txt";
  WriteFile(target, "old text");
  // Fails only writes to names that end in ".tmp", where the new text goes before it takes the
  // target's place. The size test comes first because size() - 4 would wrap around for a shorter
  // path.
  SetFileFaultHookForTests([](TFileOp op, const std::string& path) {
    return op == TFileOp::Write && path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0
               ? ENOSPC
               : 0;
  });
  struct TCase {
    const char* method;
    Json params;
    std::string message;
  };
  // Only the start of each message is compared: for config.save the system's reason may follow,
  // while the text for file.saveText is given in full.
  const TCase cases[] = {
      {"config.save", {{"content", "new"}}, "Failed to save configuration: "},
      {"file.saveText", {{"content", "new"}},
       "The log could not be written to " + target + ": No space left on device"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method);
    Script({target});
    const Json answer = Call(c.method, c.params);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], -32000);
    EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind(c.message, 0), 0u)
        << answer.dump();
    EXPECT_EQ(ReadFile(target), "old text");
  }
  SetFileFaultHookForTests(nullptr);
  std::vector<std::string> left;
  // The failed saves must also clear up after themselves: a ".tmp" file left behind would appear
  // as a fourth name.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    left.push_back(entry.path().filename());
  }
  // A directory iterator gives entries in no particular order, so they are sorted before the
  // comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"config", "keep.txt", "program"}));
}

TEST_F(BridgeSystemTest, SaveTextParamsAndPathsFromTheDialogOnly) {
  struct TCase {
    const char* label;
    Json params;
    const char* message;
  };
  // The last case is the rule that matters most: the page may name a path only after a save dialog
  // has returned it, so a well-formed path of its own making is refused.
  const TCase cases[] = {
      {"no content", {{"path", dir / "x.txt"}}, "content (string) is required"},
      {"content not a string", {{"content", 5}}, "content (string) is required"},
      {"blank path", {{"content", "x"}, {"path", "  "}}, "path must be a non-empty string"},
      {"path not a string", {{"content", "x"}, {"path", 3}}, "path must be a non-empty string"},
      {"path never chosen", {{"content", "x"}, {"path", dir / "x.txt"}},
       "path was not chosen in a save dialog"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    ExpectError("file.saveText", c.params, -32602, c.message);
  }
  EXPECT_FALSE(LongFileExists(dir / "x.txt"));
  const std::string log = dir / "log.txt";
  // Choosing the log's path in this dialog is what permits the second save below to name it
  // directly.
  Script({log});
  EXPECT_EQ(Result("file.saveText", {{"content", "a\nb\r\n"}}), Json({{"path", log}}));
  EXPECT_EQ(ReadFile(log), "a\nb\r\n");  // no byte order mark, line ends as given
  EXPECT_EQ(dialogs.shown.back().fileName, "kelvra-log.txt");
  // The same path may now be written again without a dialog.
  EXPECT_EQ(Result("file.saveText", {{"content", "c"}, {"path", log}}), Json({{"path", log}}));
  EXPECT_EQ(ReadFile(log), "c");
}

TEST_F(BridgeSystemTest, ConfigLoadReadsWindows1252AndReportsAMissingFile) {
  const std::string ansi = dir / "ansi.kvc";
  // The length 6 counts c, a, f, E9, a space and 80. The bytes are not valid UTF-8, so they are
  // read as Windows-1252: E9 becomes C3 A9 and 80 becomes the euro sign, E2 82 AC.
  WriteFile(ansi, std::string("caf\xE9 \x80", 6));
  EXPECT_EQ(Result("config.load", {{"path", ansi}}),
            Json({{"path", ansi}, {"content", "caf\xC3\xA9 \xE2\x82\xAC"}}));
  // The "data" member with notFound lets the page tell a missing file from other failures that
  // share the code -32000.
  const Json missing = Call("config.load", {{"path", dir / "none.kvc"}});
  EXPECT_EQ(missing["error"],
            Json({{"code", -32000}, {"message", "File not found: " + dir / "none.kvc"},
                  {"data", {{"notFound", true}}}}));
  Script({std::nullopt});
  EXPECT_EQ(Result("config.load"), Json());
  EXPECT_EQ(dialogs.shown.back().title, "Load project configuration");
}

TEST_F(BridgeSystemTest, ConfigLoadRefusesFilesLargerThanAProjectBeforeReadingThem) {
  constexpr int64_t kMiB = 1048576;
  const struct {
    const char* label;
    int64_t size;
    bool accepted;
  } cases[] = {
      {"at the limit", kMiB, true},
      {"one byte past it", kMiB + 1, false},
      {"a large file (sparse: never read)", 50 * kMiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir / "big.kvc";
    // Files up to 2 MiB are written in full. The 50 MiB one starts as a single byte and truncate
    // extends it, so the test writes almost nothing to disk.
    WriteFile(path, std::string(c.size <= 2 * kMiB ? static_cast<std::size_t>(c.size) : 1, 'a'));
    ASSERT_EQ(0, ::truncate(path.c_str(), c.size));
    const Json answer = Call("config.load", {{"path", path}});
    if (c.accepted) {
      // The answer can hold a mebibyte of text, so only its first 200 characters are printed on
      // failure.
      ASSERT_TRUE(answer.contains("result")) << answer.dump().substr(0, 200);
      EXPECT_EQ(answer["result"]["content"].get<std::string>().size(),
                static_cast<std::size_t>(c.size));
    } else {
      // The limit is inclusive: 1048576 bytes load, 1048577 are refused.
      EXPECT_EQ(answer["error"],
                Json({{"code", -32000},
                      {"message", "Failed to read configuration: " + path +
                                      " is larger than 1 MiB: it is not a Kelvra project file"}}));
    }
  }
}

TEST_F(BridgeSystemTest, ConfigLoadReadsOffTheLoopThreadAndAnswersThroughTheLoop) {
  const std::string project = dir / "p.kvc";
  WriteFile(project, "{\"split\":{}}");
  const std::size_t before = page.texts.size();
  Send(7, "config.load", {{"path", project}});
  // The window's thread is free at once: nothing is answered before the loop turns, and a
  // request sent meanwhile is answered first.
  EXPECT_EQ(page.texts.size(), before);
  // Sent second but answered first, because it does not wait for the read that request 7 started.
  Send(8, "fs.statFile", {{"path", project}});
  // Waits for a count of two instead of using Call, which would stop at the first answer,
  // whichever request it belongs to.
  TurnUntil([&] { return page.texts.size() == before + 2; });
  ASSERT_EQ(page.texts.size(), before + 2);
  EXPECT_EQ(Json::parse(page.texts[before])["id"], 8);
  EXPECT_EQ(Json::parse(page.texts[before + 1]),
            Json({{"jsonrpc", "2.0"},
                  {"id", 7},
                  {"result", {{"path", project}, {"content", "{\"split\":{}}"}}}}));

  // A bridge freed while a read runs waits for it and answers nothing.
  Send(9, "config.load", {{"path", project}});
  Send(10, "config.load", {{"path", project}});
  // Counted with both reads requested and the loop not turned since; freeing the bridge must not
  // add to it.
  const std::size_t sent = page.texts.size();
  bridge.reset();
  EXPECT_EQ(page.texts.size(), sent);
}

// ---- File information ------------------------------------------------------------------------

TEST_F(BridgeSystemTest, StatFile) {
  const std::string file = dir / "s.bin";
  WriteFile(file, "12345");
  EXPECT_EQ(Result("fs.statFile", {{"path", file}}), Json({{"exists", true}, {"size", 5}}));
  // An empty path, a folder and a missing file all give the same plain answer; none of them is an
  // error, and a folder does not count as a file.
  for (const std::string& path : {std::string(), dir.Path(), dir / "none"}) {
    EXPECT_EQ(Result("fs.statFile", {{"path", path}}), Json({{"exists", false}, {"size", 0}}))
        << path;
  }
}

TEST_F(BridgeSystemTest, FileInfoFromTheShellWithLocalTimes) {
  // tzset makes the C library take up the new TZ value; the zone is fixed because the expected
  // text below contains a local time.
  setenv("TZ", "UTC", 1);
  tzset();
  shell.infoPath = dir / "i.txt";
  shell.info.exists = true;
  shell.info.size = 3;
  shell.info.name = "i.txt";
  shell.info.extension = ".txt";
  shell.info.typeLabel = "Plain text document";
  shell.info.mtimeSec = 1741064767;
  shell.info.mtimeNsec = 89000000;
  shell.info.hidden = true;
  const Json info = Result("file.getInfo", {{"path", shell.infoPath}});
  // Compared as text, so the order of the members counts too. 89000000 ns appear as .089, and
  // "ctime" is empty because the record's change time was left unset.
  EXPECT_EQ(info.dump(),
            R"({"exists":true,"size":3,"name":"i.txt","extension":".txt",)"
            R"("typeLabel":"Plain text document","iconPng":"","mtime":"2025-03-04T05:06:07.089Z",)"
            R"("ctime":"","attributes":{"readOnly":false,"hidden":true,"system":false,)"
            R"("directory":false}})");
  // The fake has filled in its record for this path as well, but returned false, so none of it may
  // show.
  EXPECT_EQ(Result("file.getInfo", {{"path", dir / "other"}}), Json({{"exists", false}, {"size", 0}}));
  unsetenv("TZ");
  tzset();
}

// Local times against python's datetime in zones with whole, half and three-quarter hour
// offsets, with daylight saving on and off.
TEST(LocalIsoTime, AgreesWithPythonDatetime) {
  // Summer and winter instants, so that St. John's is seen at both of its offsets. 946684799 is
  // the last second of 1999 in UTC and already 05:44:59 on 1 January 2000 in Kathmandu.
  const int64_t instants[] = {1741064767, 1751328000, 946684799, 1700000000};
  for (const char* zone : {"UTC", "Asia/Kathmandu", "America/St_Johns"}) {
    setenv("TZ", zone, 1);
    tzset();
    for (const int64_t seconds : instants) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(seconds));
      // Python writes UTC as "+00:00"; the script cuts those six characters and puts "Z" there,
      // the form LocalIsoTime uses. The fractions .123456 here and 123456789 ns below both come
      // out as .123.
      const std::string command =
          std::string("TZ=") + zone +
          " /usr/bin/python3 -c 'import datetime,sys; t=datetime.datetime.fromtimestamp(" +
          std::to_string(seconds) +
          ".123456).astimezone(); s=t.isoformat(timespec=\"milliseconds\"); "
          "sys.stdout.write(s[:-6]+\"Z\" if s.endswith(\"+00:00\") else s)'";
      FILE* pipe = popen(command.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      char buffer[128] = {};
      const std::size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
      // A non-zero status, for instance when python3 is not installed, stops the test here instead
      // of comparing against empty output.
      ASSERT_EQ(pclose(pipe), 0);
      EXPECT_EQ(LocalIsoTime(seconds, 123456789), std::string(buffer, n));
    }
  }
  // A time of zero counts as unknown and gives an empty string, not a date in 1970.
  EXPECT_EQ(LocalIsoTime(0, 0), "");
  unsetenv("TZ");
  tzset();
}

TEST_F(BridgeSystemTest, DetectTextSampleSizeOutOfRangeFallsBackToTheDefault) {
  const std::string text = dir / "t.txt";
  // 70000 letters and a line feed make 70001 bytes, more than the default sample of 65536, so a
  // sample cut short can be told from a whole file.
  WriteFile(text, std::string(70000, 'a') + "\n");
  struct TCase {
    Json sampleSize;
    int64_t sampleBytes;
  };
  // Valid sizes run from 1 to 67108864, which is 64 MiB. One more, zero, a negative number or a
  // string gives 65536, while the largest valid size reads the whole file, 70001 bytes.
  const TCase cases[] = {{Json(), 65536},        {Json(10), 10},        {Json(0), 65536},
                         {Json(-5), 65536},      {Json(67108865), 65536}, {Json("100"), 65536},
                         {Json(67108864), 70001}};
  for (const TCase& c : cases) {
    Json params = {{"path", text}};
    // A null in the table means that the parameter is left out altogether, not sent as null.
    if (!c.sampleSize.is_null()) params["sampleSize"] = c.sampleSize;
    EXPECT_EQ(Result("file.detectText", params)["sampleBytes"], c.sampleBytes) << params.dump();
  }
  // A missing file is not an error here; it is described as binary with a sample of zero bytes.
  const Json none = Result("file.detectText", {{"path", dir / "none"}});
  EXPECT_EQ(none, Json({{"isText", false}, {"encoding", "binary"}, {"bomBytes", 0},
                        {"sampleBytes", 0}, {"lineEnding", "none"}, {"sampleLines", 0}}));
  const Json found = Result("file.detectText", {{"path", text}, {"sampleSize", 100}});
  EXPECT_EQ(found["encoding"], "ascii");
}

// ---- Shell -----------------------------------------------------------------------------------

TEST_F(BridgeSystemTest, OpenUrlOnlyForWebAndMailAddresses) {
  struct TCase {
    const char* url;
    bool opened;
  };
  // Surrounding blanks are removed and the scheme is compared without regard to case, but the
  // address goes on as written: "HTTPS" keeps its capitals in the shell's record.
  const TCase cases[] = {{"  HTTPS://example.org/a ", true}, {"http://x", true},
                         {"mailto:a@b.c", true},             {"file:///etc/passwd", false},
                         {"javascript:alert(1)", false},      {"", false},
                         {"/usr/bin/xterm", false}};
  for (const TCase& c : cases) {
    EXPECT_EQ(Result("shell.openUrl", {{"url", c.url}}), Json({{"opened", c.opened}})) << c.url;
  }
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"url HTTPS://example.org/a", "url http://x",
                                                   "url mailto:a@b.c"}));
}

TEST_F(BridgeSystemTest, OpenPathAndOpenFile) {
  const std::string file = dir / "o.txt";
  WriteFile(file, "o");
  // shell.openPath accepts a folder, while shell.openFile refuses the same one because it takes
  // files only.
  EXPECT_EQ(Result("shell.openPath", {{"path", dir.Path()}}), Json({{"opened", true}}));
  EXPECT_EQ(Result("shell.openFile", {{"path", dir.Path()}}), Json({{"opened", false}}));
  EXPECT_EQ(Result("shell.openFile", {{"path", file}}), Json({{"opened", true}}));
  EXPECT_EQ(Result("shell.openPath", {{"path", dir / "none"}}), Json({{"opened", false}}));
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"open " + dir.Path(), "open " + file}));
}

TEST_F(BridgeSystemTest, RevealFilesParams) {
  Json many = Json::array();
  // 100001 names, one more than the method accepts; dropping one further down gives the largest
  // list that passes.
  for (int i = 0; i < 100001; ++i) many.push_back("n");
  ExpectError("shell.revealFiles", {{"folder", dir / "none"}, {"names", Json::array()}}, -32602,
              "Invalid params: folder");
  ExpectError("shell.revealFiles", {{"names", Json::array()}}, -32602, "Invalid params: folder");
  ExpectError("shell.revealFiles", {{"folder", dir.Path()}}, -32602, "Invalid params: names");
  // A single entry that is not a string makes the whole list invalid; it is not skipped.
  ExpectError("shell.revealFiles", {{"folder", dir.Path()}, {"names", {"a", 1}}}, -32602,
              "Invalid params: names");
  ExpectError("shell.revealFiles", {{"folder", dir.Path()}, {"names", many}}, -32602,
              "Invalid params: names");
  many.erase(many.begin());
  EXPECT_EQ(Result("shell.revealFiles", {{"folder", dir.Path()}, {"names", many}}),
            Json({{"opened", true}, {"selected", 100000}}));
}

TEST_F(BridgeSystemTest, PropertiesAndFormatDialog) {
  const std::string file = dir / "p.bin";
  WriteFile(file, "p");
  EXPECT_EQ(Result("shell.showProperties", {{"path", file}}),
            Json({{"supported", true}, {"shown", true}}));
  // A folder is "supported" but not "shown": this method is for files, and
  // shell.showPathProperties below takes the folder.
  EXPECT_EQ(Result("shell.showProperties", {{"path", dir.Path()}}),
            Json({{"supported", true}, {"shown", false}}));
  EXPECT_EQ(Result("shell.showPathProperties", {{"path", dir.Path()}}),
            Json({{"supported", true}, {"shown", true}}));
  EXPECT_EQ(Result("shell.showFormatDialog", {{"path", dir.Path()}}),
            Json({{"supported", false}, {"shown", false}}));
  shell.hasProperties = false;
  EXPECT_EQ(Result("shell.showProperties", {{"path", file}}),
            Json({{"supported", false}, {"shown", false}}));
  // Four of the six... requests left no trace here: the refused ones were settled before the shell
  // was asked.
  EXPECT_EQ(shell.calls,
            (std::vector<std::string>{"properties " + file, "path-properties " + dir.Path()}));
}

// ---- Disks -----------------------------------------------------------------------------------

TEST_F(BridgeSystemTest, DiskInfoWithTheFileSystemHookWrittenInCapitals) {
  mkdir((dir / "stick").c_str(), 0700);
  std::string upper = dir / "stick";
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  std::string lower = dir / "stick/sub/file.bin";
  // The entry for the stick differs from the real path in case and has blanks around its parts,
  // yet it must match a file two levels below the folder it names.
  setenv("KELVRA_TEST_FS", ("/=ext4; " + upper + " = FAT32 ").c_str(), 1);
  Json info = Result("disk.getInfo", {{"path", lower}});
  EXPECT_EQ(info["filesystem"], "FAT32");
  // 4294967295 is 2^32 - 1, the largest file size FAT32 can record.
  EXPECT_EQ(info["maxFileBytes"], 4294967295LL);
  EXPECT_EQ(info["testHook"], true);
  EXPECT_EQ(info["exists"], false);  // the file layer cannot read a missing folder's space
  // KELVRA_TEST_FS is still set, but its entry for "/" is not expected to cover this folder:
  // "testHook" is missing and the space is read from the real disk.
  info = Result("disk.getInfo", {{"path", dir.Path()}});
  EXPECT_FALSE(info.contains("testHook"));
  EXPECT_EQ(info["exists"], true);
  std::vector<std::string> keys;
  for (const auto& item : info.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"exists", "root", "volumeLabel", "filesystem",
                                            "isRemovable", "totalBytes", "freeBytes",
                                            "maxFileBytes"}));
}

}  // namespace
}  // namespace kelvra
