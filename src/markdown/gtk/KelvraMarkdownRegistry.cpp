/*
 * A map from control number to entry ties each viewer to its window. MarkdownGadget fills the map,
 * the operations look a viewer up through Find and forward to it, and UnbindMarkdownEvents empties
 * it window by window. Link events travel back from a widget to the host with the window and
 * number fixed at creation.
 */
#include "KelvraMarkdownRegistry.h"

#include <algorithm>
#include <cmath>

namespace kelvra {

TMarkdownWidget* TMarkdownRegistry::Find(int64_t number) const {
  const auto found = viewers.find(number);
  return found == viewers.end() ? nullptr : found->second.widget.get();
}

int64_t TMarkdownRegistry::MarkdownGadget(int64_t number, int64_t x, int64_t y, int64_t width,
                                          int64_t height, int64_t flags, int64_t window) {
  GtkWidget* existing = nullptr;
  if (flags & kMarkdownExistingCanvas) {
    // Here the number names the host's own canvas, so -1 is not replaced by a free number.
    existing = host.ExistingCanvas(number);
    if (!existing) return 0;
  } else if (number == -1) {
    number = host.FreeControlNumber();
  }
  // A number that already has a viewer is refused, so the existing viewer stays untouched.
  if (number <= 0 || viewers.count(number)) return 0;
  if (window == -1) window = host.CurrentWindow();
  auto widget = std::make_unique<TMarkdownWidget>(width, height, flags, dpi, existing);
  // On failure the unique_ptr destroys the new viewer and gives back its reference to the canvas.
  if (!existing && !host.AddCanvas(window, number, widget->Widget(), x, y)) return 0;
  // Captures the window after -1 was resolved, so events go to the window that was current at
  // creation, not at the click.
  widget->SetEventHandler([this, window, number](TMarkdownPosted event) {
    host.Post(window, number, event);
  });
  TEntry entry;
  entry.window = window;
  entry.canvasAtCreation = {width, height};
  if (flags & kMarkdownAutoResize) {
    // The starting sizes are kept because WindowResized computes from them each time.
    host.WindowSize(window, &entry.windowAtCreation.width, &entry.windowAtCreation.height);
  }
  entry.widget = std::move(widget);
  viewers.emplace(number, std::move(entry));
  return number;
}

int64_t TMarkdownRegistry::SetMarkdownText(int64_t number, std::u16string_view text,
                                           const std::string& folder) {
  if (TMarkdownWidget* widget = Find(number)) widget->Viewer().SetText(text, folder);
  return 0;
}

int64_t TMarkdownRegistry::SetMarkdownFont(int64_t number, const std::string& face, double size) {
  if (TMarkdownWidget* widget = Find(number)) widget->Viewer().SetFont(face, size);
  return 0;
}

int64_t TMarkdownRegistry::SetMarkdownFolder(int64_t number, const std::string& folder) {
  if (TMarkdownWidget* widget = Find(number)) widget->Viewer().SetFolder(folder);
  return 0;
}

int64_t TMarkdownRegistry::SetMarkdownAttribute(int64_t number, int64_t attribute,
                                                int64_t value) {
  if (TMarkdownWidget* widget = Find(number)) widget->Viewer().SetAttribute(attribute, value);
  return 0;
}

std::u16string TMarkdownRegistry::GetMarkdownLink(int64_t number) const {
  const TMarkdownWidget* widget = Find(number);
  return widget ? widget->Viewer().Link() : std::u16string();
}

int64_t TMarkdownRegistry::UnbindMarkdownEvents(int64_t window) {
  for (auto it = viewers.begin(); it != viewers.end();) {
    // Erasing destroys the TMarkdownWidget, which disconnects its handlers; erase also returns the
    // next valid iterator, so the loop must not advance again.
    it = it->second.window == window ? viewers.erase(it) : std::next(it);
  }
  return 0;
}

void TMarkdownRegistry::WindowResized(int64_t window) {
  int64_t width = 0;
  int64_t height = 0;
  if (!host.WindowSize(window, &width, &height)) return;
  for (auto& [number, entry] : viewers) {
    if (entry.window != window || !(entry.widget->Viewer().Flags() & kMarkdownAutoResize)) continue;
    // Starts from the sizes at creation rather than the latest ones, so rounding does not build up
    // over many resizes.
    const TMarkdownSize size =
        AutoResizedCanvas(entry.canvasAtCreation, entry.windowAtCreation, {width, height});
    // Clamped to 1 because GTK reads -1 as "no size requested", then scaled to device pixels: 100
    // at 120 dpi gives 125. The viewer itself follows when GTK allocates the new size.
    gtk_widget_set_size_request(
        entry.widget->Widget(),
        static_cast<int>(std::llround(static_cast<double>(std::max<int64_t>(size.width, 1)) * dpi / 96.0)),
        static_cast<int>(std::llround(static_cast<double>(std::max<int64_t>(size.height, 1)) * dpi / 96.0)));
  }
}

}  // namespace kelvra
