// The parts of the Linux desktop services that need GTK: the file dialogs
// (GtkFileChooserNative, which goes through the desktop's file chooser portal where there is one,
// answered when they close) and the icons of content types drawn from the icon theme.
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "KelvraBridgeHost.h"

namespace kelvra {

// Borrows the parent window; it must outlive the dialogs it parents (or be reset to null).
class TGtkDialogs : public TBridgeDialogs {
 public:
  void SetParent(GtkWindow* window) { parent = window; }
  void ShowOpenDialog(const TFileDialogRequest& request, TDialogDone done) override;
  void ShowSaveDialog(const TFileDialogRequest& request, TDialogDone done) override;
  void PickFolder(const std::string& title, const std::string& initialFolder,
                  TDialogDone done) override;

 private:
  void Run(GtkFileChooserAction action, const TFileDialogRequest& request, TDialogDone done);
  GtkWindow* parent = nullptr;
};

// The first of the icon names the theme has, drawn at 32 x 32 with transparency, as a PNG in
// base64; "" when none. Fits TIconRenderer.
std::string RenderThemedIconPng(const std::vector<std::string>& iconNames);

// "name|patterns|name|patterns" (patterns separated by ";") as filter pairs, in order.
std::vector<std::pair<std::string, std::vector<std::string>>> ParseDialogFilter(
    const std::string& filter);

}  // namespace kelvra
