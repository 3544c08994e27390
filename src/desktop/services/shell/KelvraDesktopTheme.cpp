#include "KelvraDesktopTheme.h"

#include <string_view>

namespace kelvra {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kGnomeInterface = "org.gnome.desktop.interface";
constexpr int kBusTimeoutMs = 2000;

// The portal's color-scheme, or -1 without a portal that knows it.
int PortalColorScheme(GDBusConnection* bus) {
  if (bus == nullptr) return -1;
  for (const char* method : {"ReadOne", "Read"}) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kSettingsInterface, method,
        g_variant_new("(ss)", kAppearance, kColorScheme), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) continue;
    GVariant* value = g_variant_get_child_value(reply, 0);
    const bool dark = PortalValuePrefersDark(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return dark ? 1 : 0;
  }
  return -1;
}

// The GSettings key, or null when the schema or the key is not installed.
GSettings* GnomeInterfaceSettings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kGnomeInterface, TRUE);
  if (schema == nullptr) return nullptr;
  const bool known = g_settings_schema_has_key(schema, kColorScheme);
  g_settings_schema_unref(schema);
  return known ? g_settings_new(kGnomeInterface) : nullptr;
}

bool SettingsPreferDark(GSettings* settings) {
  gchar* scheme = g_settings_get_string(settings, kColorScheme);
  const bool dark = scheme != nullptr && std::string_view(scheme) == "prefer-dark";
  g_free(scheme);
  return dark;
}

}  // namespace

bool PortalValuePrefersDark(GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  const bool dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) &&
                    g_variant_get_uint32(inner) == 1;
  g_variant_unref(inner);
  return dark;
}

TLinuxTheme::~TLinuxTheme() {
  if (bus != nullptr) {
    if (portalSubscription != 0) g_dbus_connection_signal_unsubscribe(bus, portalSubscription);
    g_object_unref(bus);
  }
  if (settings != nullptr) {
    g_signal_handlers_disconnect_by_data(settings, this);
    g_object_unref(settings);
  }
}

bool TLinuxTheme::SystemPrefersDark() {
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const int portal = PortalColorScheme(session);
  if (session != nullptr) g_object_unref(session);
  if (portal >= 0) return portal == 1;
  GSettings* gnome = GnomeInterfaceSettings();
  if (gnome == nullptr) return false;
  const bool dark = SettingsPreferDark(gnome);
  g_object_unref(gnome);
  return dark;
}

void TLinuxTheme::Watch(std::function<void(bool)> changed) {
  onChanged = std::move(changed);
  if (bus == nullptr) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // The portal is followed whether or not it answered just now: it may start after the program
  // or be slow to start on demand, and its signal reaches us once it runs.
  if (bus != nullptr && portalSubscription == 0) {
    portalSubscription = g_dbus_connection_signal_subscribe(
        bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearance,
        G_DBUS_SIGNAL_FLAGS_NONE, PortalSignal, this, nullptr);
  }
  // GSettings too, where the key is installed: a desktop without a portal changes it there.
  if (settings == nullptr) {
    settings = GnomeInterfaceSettings();
    if (settings != nullptr) {
      g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(SettingsChanged), this);
      // GSettings only reports changes of a key read through this object after the handler was
      // connected (the dconf backend watches nothing before): read it once here.
      g_free(g_settings_get_string(settings, kColorScheme));
    }
  }
  // The setting is read once both are followed: the portal's answer comes over the same
  // connection after the bus took the match rule, so no change made from now on is missed.
  lastDark = SystemPrefersDark();
}

void TLinuxTheme::PortalSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer self) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
    static_cast<TLinuxTheme*>(self)->Notify(PortalValuePrefersDark(value));
  }
  g_variant_unref(value);
}

void TLinuxTheme::SettingsChanged(GSettings*, const gchar*, gpointer self) {
  // A running portal stays the one that decides, as at start.
  auto* me = static_cast<TLinuxTheme*>(self);
  me->Notify(me->SystemPrefersDark());
}

void TLinuxTheme::Notify(bool prefersDark) {
  // Other settings of the same namespace arrive too; only a real change is passed on.
  if (prefersDark == lastDark) return;
  lastDark = prefersDark;
  if (onChanged) onChanged(prefersDark);
}

}  // namespace kelvra
