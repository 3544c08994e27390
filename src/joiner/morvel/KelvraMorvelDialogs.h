// The boxes and file dialogs the companion joiner opens, as its presenters and job runner ask
// for them. Each call blocks until the user answers while the main loop keeps running; the GTK
// program implements them with message dialogs and native file choosers, tests with scripts.
// Main thread only.
#pragma once

#include <string>
#include <vector>

namespace kelvra {

enum class TBoxKind { kInformation, kWarning, kError, kQuestion };

class TMorvelDialogs {
 public:
  virtual ~TMorvelDialogs() = default;
  // A box captioned caption showing text, with buttons in order; the index of the button
  // pressed, or cancelButton when the box was closed. defaultButton has the focus.
  virtual int Ask(TBoxKind kind, const std::string& caption, const std::string& text,
                  const std::vector<std::string>& buttons, int defaultButton,
                  int cancelButton) = 0;
  // A box with one "OK" button.
  virtual void Tell(TBoxKind kind, const std::string& caption, const std::string& text) = 0;
  // Opening one file of any kind; false when cancelled.
  virtual bool PickFile(const std::string& title, const std::string& folder,
                        const std::string& name, std::string* chosen) = 0;
  // Choosing a folder; false when cancelled.
  virtual bool PickFolder(const std::string& title, const std::string& folder,
                          std::string* chosen) = 0;
};

}  // namespace kelvra
