// The bridge's use of the notifier: what the user's options allow of taskbar progress, flashing,
// sound and balloon, read again for each job.
#include <algorithm>

#include "KelvraBridge.h"
#include "KelvraPrefs.h"

namespace kelvra {

void TKelvraBridge::LoadNotifyOptions() {
  if (notifyOptionsLoaded) return;
  TKelvraOptions options;
  LoadOptions(options);
  soundWhenDone = options.soundWhenDone;
  notifyWhenDone = options.notifyWhenDone;
  flashWhenDone = options.flashWhenDone;
  taskbarProgress = options.taskbarProgress;
  notifyOptionsLoaded = true;
}

void TKelvraBridge::NotifyProgress(int32_t percent) {
  LoadNotifyOptions();
  if (!taskbarProgress) return;
  const int64_t count = static_cast<int64_t>(queueItems.size());
  if (queueActive && count > 1) {
    // The whole queue is one bar.
    const int64_t position = std::clamp<int64_t>(queuePosition, 1, count);
    services.notifier.SetProgress((position - 1) * 100 + percent, count * 100);
  } else {
    services.notifier.SetProgress(percent, 100);
  }
}

void TKelvraBridge::NotifyPaused(bool paused) {
  LoadNotifyOptions();
  if (taskbarProgress) services.notifier.SetPaused(paused);
}

void TKelvraBridge::NotifyQuestion() {
  LoadNotifyOptions();
  if (taskbarProgress) services.notifier.ShowWaiting();
  if (flashWhenDone && !services.notifier.IsWindowActive()) services.notifier.Flash();
}

void TKelvraBridge::NotifyFinished(bool success, bool cleared, const std::string& title,
                                   const std::string& text) {
  LoadNotifyOptions();
  notifyOptionsLoaded = false;  // read again for the next job
  TBridgeNotifier& notifier = services.notifier;
  if (taskbarProgress) {
    notifier.Finish(success, cleared);
  } else {
    notifier.Clear();
  }
  if (cleared) return;
  if (soundWhenDone) notifier.Sound(success);
  if (notifier.IsWindowActive()) return;
  if (flashWhenDone) notifier.Flash();
  if (notifyWhenDone) notifier.ShowBalloon(title, text, !success);
}

}  // namespace kelvra
