// The preferences lock across processes.
//
// The lock is an flock() on the file "kelvra-pref.lock" beside the preferences. The file itself
// stays; only the flock matters, and the kernel drops it when its holder dies, so a crashed
// process never blocks the others. flock() locks belong to the open file description, so two
// threads of one process exclude each other as two processes do.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "KelvraPrefs.h"
#include "KelvraPrefsInternal.h"

namespace kelvra {

namespace {

constexpr int kLockAttempts = 100;
constexpr int kLockPauseMs = 20;

// Set once every attempt of one call failed; from then on each call makes a single attempt.
std::atomic<bool> gLockGivenUp{false};
std::atomic<int> gLockAttempts{kLockAttempts};
std::atomic<int> gLockPauseMs{kLockPauseMs};
std::mutex gWaitHookMutex;
std::function<void(int)> gWaitHook;

enum class TAttempt { Held, Busy, Unavailable };

TAttempt TryLockOnce(const std::string& path, int& heldFd) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  // A missing folder or a read-only medium: carry on without the lock.
  if (fd < 0) return TAttempt::Unavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return (err == EWOULDBLOCK || err == EINTR) ? TAttempt::Busy : TAttempt::Unavailable;
  }
  heldFd = fd;
  return TAttempt::Held;
}

void CallWaitHook(int attempt) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> guard(gWaitHookMutex);
    hook = gWaitHook;
  }
  if (hook) hook(attempt);
}

}  // namespace

TPrefsLock::~TPrefsLock() { ::close(fd); }

std::unique_ptr<TPrefsLock> AcquirePrefsLock() {
  const std::string path = PrefsLockPath();
  const int attempts = gLockAttempts.load();
  const int pauseMs = gLockPauseMs.load();
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    int fd = -1;
    switch (TryLockOnce(path, fd)) {
      case TAttempt::Held:
        return std::make_unique<TPrefsLock>(fd);
      case TAttempt::Unavailable:
        return nullptr;
      case TAttempt::Busy:
        break;
    }
    if (attempt == attempts || gLockGivenUp.load()) break;
    CallWaitHook(attempt);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  gLockGivenUp.store(true);
  return nullptr;
}

void SetPrefsLockTimingForTests(int attempts, int pauseMs) {
  gLockAttempts.store(attempts < 1 ? 1 : attempts);
  gLockPauseMs.store(pauseMs < 0 ? 0 : pauseMs);
}

void SetPrefsLockWaitHookForTests(std::function<void(int attempt)> hook) {
  std::lock_guard<std::mutex> guard(gWaitHookMutex);
  gWaitHook = std::move(hook);
}

namespace prefs_detail {

void ResetLockState() {
  gLockGivenUp.store(false);
  gLockAttempts.store(kLockAttempts);
  gLockPauseMs.store(kLockPauseMs);
  SetPrefsLockWaitHookForTests({});
}

}  // namespace prefs_detail

}  // namespace kelvra
