// The desktop's light or dark setting on Linux: the XDG settings portal's
// "org.freedesktop.appearance" "color-scheme" (1 prefers dark), followed live through its
// SettingChanged signal, also from a portal that starts after the program; without a portal,
// the GSettings key "color-scheme" of "org.gnome.desktop.interface" ("prefer-dark"), followed
// through its change signal.
//
// Changes arrive on the GLib main loop of the thread that created the object. Main thread only.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "KelvraBridgeHost.h"

namespace kelvra {

class TLinuxTheme : public TBridgeTheme {
 public:
  TLinuxTheme() = default;
  ~TLinuxTheme() override;
  TLinuxTheme(const TLinuxTheme&) = delete;
  TLinuxTheme& operator=(const TLinuxTheme&) = delete;

  bool SystemPrefersDark() override;
  // Calls changed with the new setting each time it changes; replaces an earlier watch.
  void Watch(std::function<void(bool prefersDark)> changed);

 private:
  static void PortalSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar*, GVariant* parameters, gpointer self);
  static void SettingsChanged(GSettings*, const gchar*, gpointer self);
  void Notify(bool prefersDark);

  std::function<void(bool)> onChanged;
  GDBusConnection* bus = nullptr;
  guint portalSubscription = 0;
  GSettings* settings = nullptr;
  bool lastDark = false;
};

// The portal's answer: true for the value 1 ("prefer dark"), in the plain form or wrapped in
// variants as older portals send it.
bool PortalValuePrefersDark(GVariant* value);

}  // namespace kelvra
