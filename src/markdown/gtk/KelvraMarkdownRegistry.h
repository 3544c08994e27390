// The viewers of a program's dialogs by control number, and the operations that dialogs call on
// them. Every operation on a number without a viewer does nothing (GetMarkdownLink gives the
// empty text). The dialog layer implements THost: it places new canvases in its windows, knows
// which window is current and receives the events a link click posts.
//
// Owns its widgets; borrows the host (it must outlive the registry). GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "KelvraMarkdownGtk.h"

namespace kelvra {

class TMarkdownRegistry {
 public:
  class THost {
   public:
    virtual ~THost() = default;
    // A control number nobody uses yet.
    virtual int64_t FreeControlNumber() = 0;
    // The window whose controls are being made.
    virtual int64_t CurrentWindow() = 0;
    // The host's own drawing area with that number, or null.
    virtual GtkWidget* ExistingCanvas(int64_t number) = 0;
    // Puts a new canvas into the window at (x, y); false when it cannot.
    virtual bool AddCanvas(int64_t window, int64_t number, GtkWidget* canvas, int64_t x,
                           int64_t y) = 0;
    // The inner size of a window, false when the window does not exist.
    virtual bool WindowSize(int64_t window, int64_t* width, int64_t* height) = 0;
    // An event for the control number of a window (event type 0x40000).
    virtual void Post(int64_t window, int64_t number, TMarkdownPosted event) = 0;
  };

  explicit TMarkdownRegistry(THost& dialogs, double screenDpi = 96)
      : host(dialogs), dpi(screenDpi) {}
  TMarkdownRegistry(const TMarkdownRegistry&) = delete;
  TMarkdownRegistry& operator=(const TMarkdownRegistry&) = delete;

  // Creates a viewer; number -1 asks for a free number, window -1 means the current window.
  // Returns the viewer's number, 0 on failure.
  int64_t MarkdownGadget(int64_t number, int64_t x, int64_t y, int64_t width, int64_t height,
                         int64_t flags, int64_t window);
  int64_t SetMarkdownText(int64_t number, std::u16string_view text, const std::string& folder);
  int64_t SetMarkdownFont(int64_t number, const std::string& face, double size);
  int64_t SetMarkdownFolder(int64_t number, const std::string& folder);
  int64_t SetMarkdownAttribute(int64_t number, int64_t attribute, int64_t value);
  std::u16string GetMarkdownLink(int64_t number) const;
  // Removes every viewer of the window (its dialog is closing).
  int64_t UnbindMarkdownEvents(int64_t window);
  // The window's size event: auto-resizing viewers follow the window's growth.
  void WindowResized(int64_t window);

  TMarkdownWidget* Find(int64_t number) const;

 private:
  struct TEntry {
    std::unique_ptr<TMarkdownWidget> widget;
    int64_t window = 0;
    TMarkdownSize canvasAtCreation;
    TMarkdownSize windowAtCreation;
  };
  THost& host;
  const double dpi;
  std::map<int64_t, TEntry> viewers;
};

}  // namespace kelvra
