// The debug log, switched on by creating the file by hand, and the messages shown to the user.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>

#include "KelvraLaunchList.h"
#include "KelvraShellExt.h"

namespace kelvra {

namespace {

std::string DebugLogPath() { return GetTempFolder() + std::string(kDebugLogName); }

// The log's descriptor when it exists as a regular file of this user; -1 otherwise. Opened
// without O_CREAT and without following a link, so a shared temporary folder cannot make the
// library write elsewhere, and an absent file stays absent.
int OpenDebugLog() {
  const int fd = ::open(DebugLogPath().c_str(),
                        O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct TMessageSink {
  std::mutex lock;
  std::function<void(const std::string&)> sink;  // guarded by lock
};

TMessageSink& MessageSink() {
  static TMessageSink sink;
  return sink;
}

// Whether the notification server reads markup in a body ("body-markup" among its
// capabilities); false when it cannot be asked.
bool ServerTakesBodyMarkup(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_clear_error(&error);
  if (reply == nullptr) return false;
  GVariantIter* capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  bool takesMarkup = false;
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (g_strcmp0(capability, "body-markup") == 0) takesMarkup = true;
  }
  g_variant_iter_free(capabilities);
  g_variant_unref(reply);
  return takesMarkup;
}

// A desktop notification through the session bus; skipped without one (no bus is ever started).
// The text is plain: paths with "&" or "<" are escaped for a server that reads markup in the
// body, and bytes that are not UTF-8 are replaced. The summary is never markup.
void NotifyDesktop(const std::string& text) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0') return;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return;
  }
  // A D-Bus string is UTF-8: bytes of a path that are not become U+FFFD.
  gchar* body = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  if (ServerTakesBodyMarkup(bus)) {
    gchar* escaped = g_markup_escape_text(body, -1);
    g_free(body);
    body = escaped;
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  const char* actions[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss^asa{sv}i)", "Kelvra", 0u, "dialog-error", "Kelvra", body, actions,
                    &hints, -1),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (reply != nullptr) g_variant_unref(reply);
  g_clear_error(&error);
  g_free(body);
  g_object_unref(bus);
}

}  // namespace

bool DebugLogEnabled() {
  const int fd = OpenDebugLog();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void DebugLog(const std::string& message) {
  const int fd = OpenDebugLog();
  if (fd < 0) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld pid %d tid %d ", local.tm_hour,
                local.tm_min, local.tm_sec, now.tv_nsec / 1000000L, static_cast<int>(::getpid()),
                static_cast<int>(::gettid()));
  const std::string line = stamp + message + "\r\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

void LogContext() {
  if (!DebugLogEnabled()) return;
  char* cwd = ::getcwd(nullptr, 0);
  const std::string folder = cwd != nullptr ? cwd : "";
  std::free(cwd);
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  std::string host = n < 0 ? "none (" + std::to_string(errno) + ")" : std::string(self, static_cast<std::size_t>(n));
  DebugLog("context package " + host + " | APPDATA=" + EnvironmentValue("APPDATA") +
           " | LOCALAPPDATA=" + EnvironmentValue("LOCALAPPDATA") + " | TEMP=" + GetTempFolder() +
           " | PATH length " + std::to_string(EnvironmentValue("PATH").size()) +
           " | WEBVIEW2=" + EnvironmentValue("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS") +
           " | cwd=" + folder);
}

void ShowShellMessage(const std::string& text) {
  TMessageSink& sink = MessageSink();
  {
    std::lock_guard<std::mutex> guard(sink.lock);
    if (sink.sink) {
      sink.sink(text);
      return;
    }
  }
  std::cerr << "Kelvra: " << text << std::endl;
  NotifyDesktop(text);
}

void SetShellMessageSinkForTests(std::function<void(const std::string&)> sink) {
  TMessageSink& state = MessageSink();
  std::lock_guard<std::mutex> guard(state.lock);
  state.sink = std::move(sink);
}

}  // namespace kelvra
