#include "KelvraDesktopServices.h"

#include <gio/gio.h>
#include <sys/statvfs.h>

#include <memory>
#include <string_view>

namespace kelvra {
namespace {

// "name|patterns|name|patterns", patterns separated by ";".
void AddFilters(GtkFileChooser* chooser, const std::string& filter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= filter.size() && !filter.empty()) {
    const std::size_t bar = filter.find('|', start);
    parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, parts[i].c_str());
    std::size_t p = 0;
    const std::string& patterns = parts[i + 1];
    while (p <= patterns.size()) {
      const std::size_t semi = patterns.find(';', p);
      const std::string pattern = patterns.substr(p, semi == std::string::npos ? std::string::npos : semi - p);
      if (!pattern.empty()) gtk_file_filter_add_pattern(f, pattern.c_str());
      if (semi == std::string::npos) break;
      p = semi + 1;
    }
    gtk_file_chooser_add_filter(chooser, f);
  }
}

struct TPendingDialog {
  GtkFileChooserNative* native;
  TDialogDone done;
};

void DialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<TPendingDialog> pending(static_cast<TPendingDialog*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  g_object_unref(pending->native);
  pending->done(!paths.empty(), paths);
}

}  // namespace

void TGtkDialogs::Run(GtkFileChooserAction action, const TFileDialogRequest& request, TDialogDone done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, request.allowMultiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!request.initialFolder.empty()) gtk_file_chooser_set_current_folder(chooser, request.initialFolder.c_str());
  if (!request.fileName.empty() && action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
  }
  AddFilters(chooser, request.filter);
  auto* pending = new TPendingDialog{native, std::move(done)};
  g_signal_connect(native, "response", G_CALLBACK(DialogResponse), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void TGtkDialogs::ShowOpenDialog(const TFileDialogRequest& request, TDialogDone done) {
  Run(GTK_FILE_CHOOSER_ACTION_OPEN, request, std::move(done));
}

void TGtkDialogs::ShowSaveDialog(const TFileDialogRequest& request, TDialogDone done) {
  Run(GTK_FILE_CHOOSER_ACTION_SAVE, request, std::move(done));
}

void TGtkDialogs::PickFolder(const std::string& title, const std::string& initialFolder, TDialogDone done) {
  TFileDialogRequest request;
  request.title = title;
  request.initialFolder = initialFolder;
  Run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request, std::move(done));
}

bool TGioShell::OpenDocument(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  g_object_unref(file);
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  g_free(uri);
  return ok;
}

bool TGioShell::OpenUrl(const std::string& url) {
  const std::string_view u(url);
  if (u.rfind("https://", 0) != 0 && u.rfind("http://", 0) != 0 && u.rfind("mailto:", 0) != 0) return false;
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
}

bool TGioShell::RevealFiles(const std::string& folder, const std::vector<std::string>& names, int64_t* selected) {
  *selected = 0;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return OpenDocument(folder);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& name : names) {
    GFile* file = g_file_new_for_path((folder + "/" + name).c_str());
    gchar* uri = g_file_get_uri(file);
    g_variant_builder_add(&uris, "s", uri);
    g_free(uri);
    g_object_unref(file);
  }
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return OpenDocument(folder);
  g_variant_unref(reply);
  *selected = static_cast<int64_t>(names.size());
  return true;
}

bool TStatvfsDisks::GetDiskInfo(const std::string& path, TDiskInfo& info) {
  struct statvfs st {};
  info = TDiskInfo{};
  if (::statvfs(path.c_str(), &st) != 0) return false;
  info.spaceKnown = true;
  info.totalBytes = static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
  info.freeBytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  return true;
}

bool TWindowNotifier::Flash() {
  if (target == nullptr || gtk_window_is_active(target)) return false;
  gtk_window_set_urgency_hint(target, TRUE);
  return true;
}

bool TWindowNotifier::IsWindowActive() { return target != nullptr && gtk_window_is_active(target); }

void TWindowNotifier::WindowActivated() {
  if (target != nullptr) gtk_window_set_urgency_hint(target, FALSE);
}

bool TGSettingsTheme::SystemPrefersDark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (schema == nullptr) return false;
  const bool known = g_settings_schema_has_key(schema, "color-scheme");
  g_settings_schema_unref(schema);
  if (!known) return false;
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  gchar* scheme = g_settings_get_string(settings, "color-scheme");
  const bool dark = scheme != nullptr && std::string_view(scheme) == "prefer-dark";
  g_free(scheme);
  g_object_unref(settings);
  return dark;
}

}  // namespace kelvra
