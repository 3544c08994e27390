// TGLibMorvelLoop and TGtkMorvelDialogs.

#include <glib-unix.h>
#include <signal.h>

#include "KelvraI18n.h"
#include "KelvraMorvelGtk.h"

namespace kelvra {

TGLibMorvelLoop::TGLibMorvelLoop() {
  // GLib calls this from the main loop and not inside the signal handler itself, so Terminate may
  // do ordinary work. G_SOURCE_CONTINUE keeps the watch, so later signals are caught too and the
  // destructor still finds a valid source to remove.
  const auto onSignal = [](gpointer data) -> gboolean {
    static_cast<TGLibMorvelLoop*>(data)->Terminate();
    return G_SOURCE_CONTINUE;
  };
  signalWatches[0] = g_unix_signal_add(SIGINT, onSignal, this);
  signalWatches[1] = g_unix_signal_add(SIGTERM, onSignal, this);
}

TGLibMorvelLoop::~TGLibMorvelLoop() {
  // The watches hold a pointer to this object and must not outlive it.
  for (guint watch : signalWatches) g_source_remove(watch);
}

// Blocks until some source is ready, so callers can test their condition in a loop without
// spinning.
void TGLibMorvelLoop::Iterate() { g_main_context_iteration(nullptr, TRUE); }

void TGLibMorvelLoop::Terminate() {
  // The flag is set before the wake-ups, so a caller whose Iterate returns because of them already
  // sees it. The context wake-up also keeps the next iteration from blocking if none is waiting
  // now.
  terminating = true;
  loop.SyncQueue().WakePump();
  g_main_context_wakeup(nullptr);
}

namespace {

GtkMessageType MessageTypeOf(TBoxKind kind) {
  switch (kind) {
    case TBoxKind::kInformation: return GTK_MESSAGE_INFO;
    case TBoxKind::kWarning: return GTK_MESSAGE_WARNING;
    case TBoxKind::kError: return GTK_MESSAGE_ERROR;
    case TBoxKind::kQuestion: return GTK_MESSAGE_QUESTION;
  }
  // Reached only by a value outside the enumeration.
  return GTK_MESSAGE_OTHER;
}

// A message box whose text is shown as text (never as markup).
GtkWidget* NewBox(GtkWindow* parent, TBoxKind kind, const std::string& caption,
                  const std::string& text) {
  // The text goes in through "%s", so a percent sign in it, as in "100% done", is not read as a
  // format. No buttons are made here: each caller adds its own with the response it expects.
  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageTypeOf(kind),
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
  return box;
}

bool RunChooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                const std::string& folder, const std::string& name, std::string* chosen) {
  // The null labels give the platform's usual accept and cancel buttons.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  if (action == GTK_FILE_CHOOSER_ACTION_OPEN) {
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, Translate("All files (*.*)").c_str());
    gtk_file_filter_add_pattern(all, "*");
    // The chooser takes over the new filter's floating reference, so it is not released here.
    gtk_file_chooser_add_filter(files, all);
  }
  if (!folder.empty()) gtk_file_chooser_set_current_folder(files, folder.c_str());
  // Preselecting needs a full path, so a name without a folder is ignored: "/data" and "set.001"
  // give "/data/set.001".
  if (!name.empty() && !folder.empty()) {
    gtk_file_chooser_set_filename(files, (folder + "/" + name).c_str());
  }
  const bool accepted = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT;
  if (accepted) {
    gchar* path = gtk_file_chooser_get_filename(files);
    // The path is null when the choice has no local file name. Otherwise it is a newly allocated
    // string, copied and then freed here.
    if (path != nullptr) {
      *chosen = path;
      g_free(path);
    }
  }
  // A native chooser is a plain object and not a widget, so it is released by dropping the
  // reference, not by gtk_widget_destroy.
  g_object_unref(chooser);
  return accepted && !chosen->empty();
}

}  // namespace

int TGtkMorvelDialogs::Ask(TBoxKind kind, const std::string& caption, const std::string& text,
                           const std::vector<std::string>& buttons, int defaultButton,
                           int cancelButton) {
  GtkWidget* box = NewBox(parent, kind, caption, text);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    // Each button's response is its index. GTK's own responses are negative, so the two cannot
    // clash.
    gtk_dialog_add_button(GTK_DIALOG(box), buttons[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(box), defaultButton);
  const gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  // Closing the box or pressing Escape gives a negative response, which counts as the cancel
  // button: with two buttons, 0 and 1 pass through and -4 becomes cancelButton.
  if (response < 0 || response >= static_cast<gint>(buttons.size())) return cancelButton;
  return response;
}

void TGtkMorvelDialogs::Tell(TBoxKind kind, const std::string& caption, const std::string& text) {
  GtkWidget* box = NewBox(parent, kind, caption, text);
  gtk_dialog_add_button(GTK_DIALOG(box), Translate("OK").c_str(), GTK_RESPONSE_OK);
  // The response is ignored, as every way of closing the box means the same.
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
}

bool TGtkMorvelDialogs::PickFile(const std::string& title, const std::string& folder,
                                 const std::string& name, std::string* chosen) {
  return RunChooser(parent, GTK_FILE_CHOOSER_ACTION_OPEN, title, folder, name, chosen);
}

bool TGtkMorvelDialogs::PickFolder(const std::string& title, const std::string& folder,
                                   std::string* chosen) {
  // The empty name skips the preselection, so the chooser just opens in the folder.
  return RunChooser(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, folder, std::string(),
                    chosen);
}

}  // namespace kelvra
