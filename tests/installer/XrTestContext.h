// A context of the installer runtime for tests: its registry in a temporary folder, a user
// interface that records messages, an elevator that records requests, chosen parameters, and
// UTF-16 helpers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KelvraTestSupport.h"
#include "XrContext.h"

namespace kelvra::xr::test {

struct TShownMessage {
  std::string caption;
  std::string text;
  bool isError = false;
};

// Writes into lists and counters that belong to the test, so they must live as long as the
// interface is used.
class TRecordingUi final : public TXrUserInterface {
 public:
  explicit TRecordingUi(std::vector<TShownMessage>* sink) : messages(sink) {}
  void ShowMessage(const std::u16string& caption, const std::u16string& text, bool isError) override {
    messages->push_back({ToUtf8(caption), ToUtf8(text), isError});
  }
  void PumpEvents() override { ++*pumps; }
  std::vector<TShownMessage>* messages;
  // Has to point at a counter before PumpEvents is called, as that dereferences it.
  int* pumps = nullptr;
};

struct TElevationRequest {
  std::string program;
  std::vector<std::string> args;
};

// Records each request; starts the program unelevated when startsProgram, else refuses.
class TRecordingElevator final : public TXrElevator {
 public:
  TRecordingElevator(std::vector<TElevationRequest>* sink, bool startsProgram)
      : requests(sink), isStarting(startsProgram) {}
  bool StartElevated(const std::string& program, const std::vector<std::string>& args, pid_t* pid,
                     std::string* err) override {
    // Noted before the decision, so a test sees the refused requests too.
    requests->push_back({program, args});
    if (!isStarting) {
      *err = "refused";
      return false;
    }
    // The program is also the first entry of argv, as a started program expects, and the arguments
    // go after it.
    TXrSpawnRequest request{program, {program}, ""};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    int error = 0;
    return SpawnProgram(request, pid, &error);
  }
  std::vector<TElevationRequest>* requests;
  bool isStarting;
};

// A context whose registry lies in dir + "/registry".
class TTestContext {
 public:
  explicit TTestContext(const std::string& dir, bool elevatorStartsPrograms = true) {
    context.registry = TRegistryFiles(dir + "/registry");
    // The counter is set while the concrete type is still at hand; context.ui is held as the
    // general interface, which has no pumps.
    auto ui = std::make_unique<TRecordingUi>(&messages);
    ui->pumps = &pumps;
    context.ui = std::move(ui);
    context.elevator = std::make_unique<TRecordingElevator>(&elevations, elevatorStartsPrograms);
    // Asks the member at each call, so a test can switch isElevated after construction. It
    // captures this, and the interface and elevator point into the object as well, so a
    // TTestContext must not be copied or moved.
    context.isElevated = [this] { return isElevated; };
    context.parameters.clear();
    context.parentWaitMs = 0;
    // Temporary files of the code under test go into the test's own folder, which is removed with
    // it.
    context.variables.Set(u"TMP", ToUtf16(dir));
  }
  void Set(const std::string& name, const std::string& value) {
    context.variables.Set(ToUtf16(name), ToUtf16(value));
  }
  std::string Value(const std::string& name) const { return ToUtf8(context.variables.ValueOf(ToUtf16(name))); }
  std::string Expand(const std::string& text) const { return context.ExpandUtf8(ToUtf16(text)); }

  TXrContext context;
  std::vector<TShownMessage> messages;
  std::vector<TElevationRequest> elevations;
  bool isElevated = false;
  int pumps = 0;
};

inline std::u16string U(const std::string& utf8) { return ToUtf16(utf8); }

}  // namespace kelvra::xr::test
