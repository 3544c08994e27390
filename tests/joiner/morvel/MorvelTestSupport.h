// Stand-ins for the companion joiner's surroundings: scripted boxes and file dialogs, a notifier
// desktop that records, hand-fired timers, and sets cut by our splitter into a test folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "KelvraMorvelDialogs.h"
#include "KelvraMorvelLoop.h"
#include "KelvraNotify.h"
#include "KelvraTestSupport.h"
#include "MorvelThreadTestSupport.h"

namespace kelvra::test {

// Answers boxes from a script (button texts, matched against the offered buttons); an empty
// script answers the cancel button. Records every box's text.
class TScriptedDialogs : public TMorvelDialogs {
 public:
  int Ask(TBoxKind, const std::string&, const std::string& text,
          const std::vector<std::string>& buttons, int, int cancelButton) override {
    asked.push_back(text);
    if (beforeAnswer) beforeAnswer();
    if (answers.empty()) return cancelButton;
    const std::string answer = answers.front();
    answers.pop_front();
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] == answer) return static_cast<int>(i);
    }
    ADD_FAILURE() << "no button " << answer << " in: " << text;
    return cancelButton;
  }
  void Tell(TBoxKind, const std::string&, const std::string& text) override {
    told.push_back(text);
  }
  bool PickFile(const std::string& title, const std::string& folder, const std::string& name,
                std::string* chosen) override {
    fileDialogs.push_back(title + " | " + folder + " | " + name);
    if (files.empty()) return false;
    *chosen = files.front();
    files.pop_front();
    return !chosen->empty();  // "" stands for a cancelled dialog
  }
  bool PickFolder(const std::string&, const std::string&, std::string* chosen) override {
    if (folders.empty()) return false;
    *chosen = folders.front();
    folders.pop_front();
    return true;
  }

  std::deque<std::string> answers;
  std::deque<std::string> files;
  std::deque<std::string> folders;
  std::vector<std::string> asked;
  std::vector<std::string> told;
  std::vector<std::string> fileDialogs;
  std::function<void()> beforeAnswer;
};

class TRecordingDesktop : public TNotifierDesktop {
 public:
  bool ConnectLauncher() override { return true; }
  bool HasWindow() override { return true; }
  uint32_t RootWindowId() override { return 1; }
  uint32_t WindowId() override { return 1; }
  bool WindowIsValid() override { return true; }
  bool UpdateLauncher(TTaskbarState state, int32_t value) override {
    updates.push_back(std::string(TaskbarStateName(state)) + " " + std::to_string(value));
    return true;
  }
  bool RequestAttention() override { return true; }
  bool IsWindowActive() override { return false; }
  void PresentWindow() override {}
  bool PlaySound(bool) override { return true; }
  bool ShowBalloon(const std::string&, const std::string&, bool, bool, std::function<void()>,
                   std::function<void()>) override {
    return true;
  }
  void RemoveBalloon() override {}

  std::vector<std::string> updates;
};

class TIdleTimers : public TNotifierTimers {
 public:
  uint64_t StartTimer(int64_t, std::function<void()>) override { return ++lastId; }
  void StopTimer(uint64_t) override {}
  uint64_t lastId = 0;
};

// A folder with data.bin (size bytes) cut into V4 pieces "data.bin.001"... of pieceSize.
struct TSetFolder {
  explicit TSetFolder(std::size_t size = 100000, int64_t pieceSize = 40000) {
    WriteFile(Source(), RandomBytes(size, static_cast<uint32_t>(size)));
    pieces = SplitV4Set(Source(), SetDir(), pieceSize);
  }
  std::string Source() const { return dir / "data.bin"; }
  std::string SetDir() const { return dir / "set"; }
  std::string Rebuilt() const { return SetDir() + "/data.bin"; }
  bool SameAsSource(const std::string& path) const {
    return RunCommand("cmp -s " + ShellQuote(path) + " " + ShellQuote(Source())).exitCode == 0;
  }
  // Entries of the set folder whose name ends in ".kvpart".
  int LeftoverTemporaries() const {
    return std::stoi(RunCommand("ls -a " + ShellQuote(SetDir()) + " | grep -c 'kvpart$' || true")
                         .output);
  }

  TScopedTempDir dir;
  std::vector<std::string> pieces;
};

// Iterates the loop until done() or the bound of slices is reached (a hang fails the test).
inline void IterateUntil(TMorvelLoop& loop, const std::function<bool()>& done) {
  for (int slice = 0; !done(); ++slice) {
    ASSERT_LT(slice, 6000) << "nothing happened";
    loop.Iterate();
  }
}

}  // namespace kelvra::test
