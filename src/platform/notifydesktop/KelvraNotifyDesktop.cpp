/*
 * Turns the notifier's calls into a launcher signal on the session bus, a libnotify notification
 * and a libcanberra sound. The connection, the sound context and the current notification live in
 * one TSystem, which releases them when it is destroyed. UpdateLauncher() sends nothing until
 * ConnectLauncher() has succeeded, while PlaySound() and ShowBalloon() set themselves up on first
 * use and remember a failure. Closes and clicks come back through the GLib main loop and run the
 * callbacks stored in TSystem.
 */
#include "KelvraNotifyDesktop.h"

#include <canberra.h>
#include <gio/gio.h>
#include <libnotify/notify.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

namespace kelvra {

namespace {

constexpr const char* kLauncherInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kLauncherPathPrefix = "/com/canonical/unity/launcherentry/";

// Only a bus that is already there: with neither an address nor the user's bus socket, GLib
// would try to start one (autolaunch), which a notifier must never do.
bool SessionBusAvailable() {
  // A set address is taken as it is, so connecting can still fail later. Without one, "bus" in the
  // runtime directory must exist and be a socket.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat info {};
  const std::string socketPath = std::string(runtime) + "/bus";
  return ::stat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The notification's body as the server will show it: a server that takes markup in the body
// would read "&" and "<" in a file name as markup, so the text is escaped for it.
std::string NotificationBody(const std::string& text) {
  bool takesMarkup = false;
  // The list and its strings belong to the caller, hence the full free below. An empty list leaves
  // the text unescaped; with body-markup, "a&b" goes out as "a&amp;b".
  GList* capabilities = notify_get_server_caps();
  for (GList* item = capabilities; item != nullptr; item = item->next) {
    if (g_strcmp0(static_cast<const char*>(item->data), "body-markup") == 0) takesMarkup = true;
  }
  g_list_free_full(capabilities, g_free);
  if (!takesMarkup) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string body = escaped;
  g_free(escaped);
  return body;
}

}  // namespace

TLauncherUpdate MakeLauncherUpdate(const std::string& desktopFileId, TTaskbarState state,
                                   int32_t valuePerMille) {
  TLauncherUpdate update;
  update.appUri = "application://" + desktopFileId;
  // The hash depends on the uri alone, so updates for one desktop file id share one object path.
  update.objectPath = kLauncherPathPrefix + std::to_string(g_str_hash(update.appUri.c_str()));
  update.progressVisible = state != TTaskbarState::kClear;
  // kNormal at 250 gives a visible bar at 0.25; kPaused at -1 gives a visible bar and no value;
  // kClear at 250 gives neither. Nothing is clamped here: callers keep the value at 1000 or less.
  update.hasProgress = update.progressVisible && valuePerMille >= 0;
  if (update.hasProgress) update.progress = static_cast<double>(valuePerMille) / 1000.0;
  return update;
}

struct TLinuxNotifierDesktop::TSystem {
  GDBusConnection* bus = nullptr;
  ca_context* sound = nullptr;
  bool soundTried = false;
  bool notifyTried = false;
  bool notifyReady = false;
  NotifyNotification* balloon = nullptr;
  gulong closedHandler = 0;
  std::function<void()> onClosed;
  std::function<void()> onClicked;

  void DropBalloon() {
    if (balloon == nullptr) return;
    // Disconnected before the close, so taking a notification down from here does not run
    // onClosed.
    g_signal_handler_disconnect(balloon, closedHandler);
    notify_notification_clear_actions(balloon);
    notify_notification_close(balloon, nullptr);
    g_object_unref(balloon);
    balloon = nullptr;
    onClosed = nullptr;
    onClicked = nullptr;
  }

  ~TSystem() {
    DropBalloon();
    if (sound != nullptr) ca_context_destroy(sound);
    if (bus != nullptr) g_object_unref(bus);
  }
};

TLinuxNotifierDesktop::TLinuxNotifierDesktop(std::string desktopFileId, std::string appName,
                                             TNotifierWindow* ownerWindow)
    : desktopId(std::move(desktopFileId)),
      applicationName(std::move(appName)),
      window(ownerWindow),
      system(std::make_unique<TSystem>()) {}

TLinuxNotifierDesktop::~TLinuxNotifierDesktop() = default;

bool TLinuxNotifierDesktop::ConnectLauncher() {
  // A failed attempt leaves bus null, so another call tries again.
  if (system->bus != nullptr) return true;
  if (!SessionBusAvailable()) return false;
  GError* error = nullptr;
  system->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return system->bus != nullptr;
}

bool TLinuxNotifierDesktop::UpdateLauncher(TTaskbarState state, int32_t valuePerMille) {
  if (system->bus == nullptr) return false;
  const TLauncherUpdate update = MakeLauncherUpdate(desktopId, state, valuePerMille);
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "progress-visible",
                        g_variant_new_boolean(update.progressVisible));
  if (update.hasProgress) {
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(update.progress));
  }
  GError* error = nullptr;
  // g_variant_new() consumes the builder and the emit call takes over the floating result, so
  // neither is freed here.
  const gboolean sent = g_dbus_connection_emit_signal(
      system->bus, nullptr, update.objectPath.c_str(), kLauncherInterface, "Update",
      g_variant_new("(sa{sv})", update.appUri.c_str(), &properties), &error);
  if (error != nullptr) g_error_free(error);
  // Emitting only queues the signal; this starts writing it out without blocking the main thread.
  if (sent) g_dbus_connection_flush(system->bus, nullptr, nullptr, nullptr);
  return sent != FALSE;
}

bool TLinuxNotifierDesktop::PlaySound(bool success) {
  if (!system->soundTried) {
    // Set before the attempt, so a failed context is not tried again at the end of each job.
    system->soundTried = true;
    if (ca_context_create(&system->sound) != CA_SUCCESS) system->sound = nullptr;
  }
  if (system->sound == nullptr) return false;
  const char* eventId = success ? "complete" : "dialog-error";
  // Success means the sound was accepted for playing, not that it has finished. The null ends the
  // property list.
  return ca_context_play(system->sound, 0, CA_PROP_EVENT_ID, eventId,
                         CA_PROP_APPLICATION_NAME, applicationName.c_str(), nullptr) ==
         CA_SUCCESS;
}

bool TLinuxNotifierDesktop::ShowBalloon(const std::string& title, const std::string& text,
                                        bool isError, bool replace, std::function<void()> onClosed,
                                        std::function<void()> onClicked) {
  // Tried once: if the bus is missing at the first call, later calls answer false too. A libnotify
  // already initialised elsewhere in the process is used as it is.
  if (!system->notifyTried) {
    system->notifyTried = true;
    system->notifyReady = SessionBusAvailable() &&
                          (notify_is_initted() || notify_init(applicationName.c_str()));
  }
  if (!system->notifyReady) return false;
  if (!replace) system->DropBalloon();
  const char* icon = isError ? "dialog-error" : "dialog-information";
  const std::string body = NotificationBody(text);
  if (system->balloon == nullptr) {
    system->balloon = notify_notification_new(title.c_str(), body.c_str(), icon);
    system->closedHandler = g_signal_connect(
        system->balloon, "closed", G_CALLBACK(+[](NotifyNotification*, gpointer data) {
          auto* sys = static_cast<TSystem*>(data);
          // Copied because the callback may lead to DropBalloon(), which empties onClosed while it
          // would still be running.
          const std::function<void()> closed = sys->onClosed;
          if (closed) closed();
        }),
        system.get());
  } else {
    notify_notification_update(system->balloon, title.c_str(), body.c_str(), icon);
    // The "default" action is added again below for each show, so the old one goes first.
    notify_notification_clear_actions(system->balloon);
  }
  // The notification makes no sound of its own: the job's end sound is Sound()'s.
  notify_notification_set_hint(system->balloon, "suppress-sound", g_variant_new_boolean(TRUE));
  notify_notification_set_urgency(system->balloon,
                                  isError ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
  notify_notification_add_action(
      system->balloon, "default", "Open",
      +[](NotifyNotification*, char*, gpointer data) {
        auto* sys = static_cast<TSystem*>(data);
        const std::function<void()> clicked = sys->onClicked;
        if (clicked) clicked();
      },
      system.get(), nullptr);
  system->onClosed = std::move(onClosed);
  system->onClicked = std::move(onClicked);
  GError* error = nullptr;
  const gboolean shown = notify_notification_show(system->balloon, &error);
  if (error != nullptr) g_error_free(error);
  // After a failed show nothing is kept: neither callback can run, and the next call builds a new
  // notification even with replace set.
  if (!shown) system->DropBalloon();
  return shown != FALSE;
}

void TLinuxNotifierDesktop::RemoveBalloon() { system->DropBalloon(); }

}  // namespace kelvra
