/*
 * Shows native GTK file dialogs without blocking and draws themed icons as PNG text. The three
 * dialog methods all go through Run, which sets up the chooser, shows it and returns at once; the
 * answer arrives later in DialogResponse, which calls the caller's callback. A small heap record
 * carries the dialog and the callback from one to the other. Icon drawing is separate and finishes
 * within its call.
 */
#include "KelvraDesktopGtk.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace kelvra {

namespace {

// Keeps empty parts, so the result has one part more than there are separators: "a||b" gives "a",
// "" and "b", and an empty text gives one empty part. ParseDialogFilter needs this to keep names
// and patterns in step.
std::vector<std::string> SplitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Created in Run and freed in DialogResponse; it holds the only reference to the dialog that Run
// created.
struct TPendingDialog {
  GtkFileChooserNative* native;
  TDialogDone done;
};

// Taking the record into a unique_ptr frees it on return, so this handler must run only once per
// dialog.
void DialogResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<TPendingDialog> pending(static_cast<TPendingDialog*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    // The list and each name in it belong to the caller, so each name is copied and freed before
    // the list itself goes.
    for (GSList* it = files; it != nullptr; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  // The dialog is released before the callback runs, so the callback may start another dialog.
  // Cancelling, or accepting with no local path, reports false and an empty list.
  g_object_unref(pending->native);
  pending->done(!paths.empty(), paths);
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::string>>> ParseDialogFilter(
    const std::string& filter) {
  std::vector<std::pair<std::string, std::vector<std::string>>> pairs;
  if (filter.empty()) return pairs;
  const std::vector<std::string> parts = SplitAt(filter, '|');
  // Steps over name and pattern pairs; a last name without patterns is dropped.
  // "Text|*.txt;*.log|All" gives only Text with two patterns, since at i = 2 the test 3 < 3 fails.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    for (const std::string& pattern : SplitAt(parts[i + 1], ';')) {
      if (!pattern.empty()) patterns.push_back(pattern);
    }
    pairs.emplace_back(parts[i], std::move(patterns));
  }
  return pairs;
}

// The request is needed only during this call, because GTK copies the strings it is given.
void TGtkDialogs::Run(GtkFileChooserAction action, const TFileDialogRequest& request,
                      TDialogDone done) {
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, request.allowMultiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  if (!request.initialFolder.empty()) {
    gtk_file_chooser_set_current_folder(chooser, request.initialFolder.c_str());
  }
  // GTK accepts a suggested name only for choosers that save or create, hence the check of the
  // action.
  if (!request.fileName.empty() && action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_current_name(chooser, request.fileName.c_str());
  }
  for (const auto& [name, patterns] : ParseDialogFilter(request.filter)) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& pattern : patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // Ownership passes to the signal handler here, so nothing may return between this line and
  // showing the dialog, or the record would leak.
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

void TGtkDialogs::PickFolder(const std::string& title, const std::string& initialFolder,
                             TDialogDone done) {
  TFileDialogRequest request;
  request.title = title;
  request.initialFolder = initialFolder;
  Run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, request, std::move(done));
}

std::string RenderThemedIconPng(const std::vector<std::string>& iconNames) {
  constexpr int kIconPixels = 32;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (theme == nullptr || iconNames.empty()) return {};
  std::vector<const char*> names;
  for (const std::string& name : iconNames) names.push_back(name.c_str());
  // The array ends in null, which stops the fallback loop below. Its pointers borrow from
  // iconNames.
  names.push_back(nullptr);
  GdkPixbuf* icon = gtk_icon_theme_load_icon_for_scale(theme, names[0], kIconPixels, 1,
                                                       GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
  for (std::size_t i = 1; icon == nullptr && names[i] != nullptr; ++i) {
    icon = gtk_icon_theme_load_icon_for_scale(theme, names[i], kIconPixels, 1,
                                              GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
  }
  if (icon == nullptr) return {};
  // A new pixbuf has undefined contents, so it is filled with transparent black before the icon is
  // laid on it.
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, kIconPixels, kIconPixels);
  gdk_pixbuf_fill(square, 0);
  // Centres an icon that is not square: one of 24 x 32 gets a left offset of (32 - 24) / 2 = 4 and
  // a top offset of 0.
  const int width = std::min(gdk_pixbuf_get_width(icon), kIconPixels);
  const int height = std::min(gdk_pixbuf_get_height(icon), kIconPixels);
  gdk_pixbuf_composite(icon, square, (kIconPixels - width) / 2, (kIconPixels - height) / 2, width,
                       height, (kIconPixels - width) / 2.0, (kIconPixels - height) / 2.0, 1.0, 1.0,
                       GDK_INTERP_BILINEAR, 255);
  g_object_unref(icon);
  gchar* png = nullptr;
  gsize pngBytes = 0;
  std::string encoded;
  if (gdk_pixbuf_save_to_buffer(square, &png, &pngBytes, "png", nullptr, nullptr)) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(png), pngBytes);
    encoded = text;
    g_free(text);
    g_free(png);
  }
  g_object_unref(square);
  return encoded;
}

}  // namespace kelvra
