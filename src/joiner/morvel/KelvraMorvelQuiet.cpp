// RunQuiet: the join without a window, on the main thread, stopped by SIGINT and SIGTERM.

#include <signal.h>

#include <atomic>
#include <exception>

#include "KelvraCompanionRun.h"
#include "KelvraI18n.h"
#include "KelvraMorvelRunner.h"
#include "MorvelCore.h"

namespace kelvra {

namespace {

// The engine a stop signal aborts, and how many handlers are using it right now.
std::atomic<TMoteurMorvel*> stopTarget{nullptr};
std::atomic<int> handlersInside{0};
std::atomic<bool> stopRequested{false};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<TMoteurMorvel*>::is_always_lock_free,
              "the stop handler needs lock-free atomics");

void StopHandler(int) {
  handlersInside.fetch_add(1);
  stopRequested.store(true);
  TMoteurMorvel* engine = stopTarget.load();
  if (engine != nullptr) engine->Abort();  // an atomic store
  handlersInside.fetch_sub(1);
}

// While it lives, SIGINT and SIGTERM abort engine; the previous handlers come back afterwards.
class TQuietStop {
 public:
  explicit TQuietStop(TMoteurMorvel& engine) {
    struct sigaction action {};
    action.sa_handler = StopHandler;
    sigemptyset(&action.sa_mask);
    stopTarget.store(&engine);
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
    if (stopRequested.load()) engine.Abort();
  }
  ~TQuietStop() {
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    stopTarget.store(nullptr);
    while (handlersInside.load() != 0) {
    }
  }
  TQuietStop(const TQuietStop&) = delete;
  TQuietStop& operator=(const TQuietStop&) = delete;

 private:
  struct sigaction previousInt {};
  struct sigaction previousTerm {};
};

}  // namespace

int32_t RunQuiet(const std::string& piece, const std::string& output, bool overwrite,
                 std::string* error) {
  try {
    TMoteurMorvel engine;
    engine.firstPiece = piece;
    engine.dest = output;
    engine.overwrite = overwrite;
    engine.bufferSize = 65536;
    const TQuietStop stop(engine);  // after the engine: lets go of it first
    if (!engine.LoadSet()) {
      if (error != nullptr) *error = engine.resultMessage;
      return kMorvelExitSetUnreadable;
    }
    if (engine.Unite()) return kMorvelExitOk;
    if (error != nullptr) *error = engine.resultMessage;
    return JoinerExitCode(engine.resultKind);
  } catch (const std::exception& e) {
    if (error != nullptr) *error = FormatText(Translate("Error: %s"), {e.what()});
    return kMorvelExitOther;
  }
}

}  // namespace kelvra
