/*
 * Keeps a parsed document, its measured sizes and a scroll bar in step with a host canvas. A new
 * text is parsed, measured and drawn; a new font skips the parsing. Drawing leaves hit areas and
 * the document height behind, so the event handlers work on the result of the last drawing. They
 * offer pointer presses and moves to the scroll bar first, then look for links and references, and
 * answer with a reaction that tells the host what to do.
 */
#include "KelvraMarkdownViewer.h"

#include "KelvraMarkdownBlocks.h"

namespace kelvra {

namespace {

// A box without width or height holds no point. Right and bottom edges are excluded, so adjoining
// boxes never both match.
bool Holds(int64_t x, int64_t y, int64_t hx, int64_t hy, int64_t hw, int64_t hh) {
  return hw > 0 && hh > 0 && x >= hx && x < hx + hw && y >= hy && y < hy + hh;
}

// Where boxes overlap the earliest entry wins; -1 means no hit.
template <typename THit>
int64_t HitAt(const std::vector<THit>& hits, int64_t x, int64_t y) {
  for (std::size_t i = 0; i < hits.size(); ++i) {
    if (Holds(x, y, hits[i].X, hits[i].Y, hits[i].Width, hits[i].Height)) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

std::u16string WordsText(const TWords& words) {
  std::u16string out;
  for (const Words_Structure& w : words) out += w.String;
  return std::u16string(Trim(out));
}

}  // namespace

// The canvas takes up the window's growth in full: 400 wide in a window of 500, it becomes 520
// when the window grows to 620.
TMarkdownSize AutoResizedCanvas(TMarkdownSize canvasAtCreation, TMarkdownSize windowAtCreation,
                                TMarkdownSize windowNow) {
  return {canvasAtCreation.width + windowNow.width - windowAtCreation.width,
          canvasAtCreation.height + windowNow.height - windowAtCreation.height};
}

// Colours that system leaves out keep their defaults. SetFont comes last because it measures and
// draws, which needs the bar, flags and colours in place.
TMarkdownViewer::TMarkdownViewer(TMarkdownCanvas& host, int64_t creationFlags, TMarkdownDpi scale,
                                 TMarkdownImageLoader* loader,
                                 const TMarkdownSystemColours& system)
    : canvas(host), flags(creationFlags), dpi(scale), images(loader) {
  bar.dpi = dpi;
  if (system.grayText) bar.colours.BarFront = *system.grayText;
  if (system.menu) bar.colours.BarBack = *system.menu;
  if (system.buttonShadow) bar.colours.BarBorder = *system.buttonShadow;
  if (system.menuHighlight) bar.colours.BarFocus = *system.menuHighlight;
  if (system.menu) bar.colours.BarGadget = *system.menu;
  if (system.scrollBar) bar.colours.BarThumb = *system.scrollBar;
  const int64_t width = canvas.Width();
  const int64_t height = canvas.Height();
  bar.Add(width - 19, 1, 18, height - 2, 0, height, height);
  // The flat flag wins when both are given; 15 switches on all four style bits.
  if (flags & kMarkdownFlatScrollBar) {
    bar.style = 1;
  } else if (flags & kMarkdownFullScrollBar) {
    bar.style = 15;
  }
  style.Flags = flags;
  if (system.window) style.colours.Back = *system.window;
  if (system.activeBorder) style.colours.Border = *system.activeBorder;
  if (system.windowText) style.colours.Front = *system.windowText;
  if (system.menu) style.colours.Outside = *system.menu;
  SetFont(fontFace, fontSize);
}

void TMarkdownViewer::Measure() {
  std::unique_ptr<TMarkdownSurface> surface = canvas.Exists() ? canvas.OpenSurface() : nullptr;
  if (surface) MeasureMarkdown(doc, style, dpi, images, *surface);
}

void TMarkdownViewer::Redraw() {
  std::unique_ptr<TMarkdownSurface> surface = canvas.Exists() ? canvas.OpenSurface() : nullptr;
  if (!surface) return;
  DrawMarkdown(doc, style, dpi, images, *surface, canvas.Width(), canvas.Height(), &bar, frame);
}

// Reads the height left by the last drawing, so a Redraw must come before. A document exactly as
// high as the canvas gets no bar. Returns true when the bar appeared or vanished.
bool TMarkdownViewer::ApplyScrollBarRule() {
  const bool wasShowing = bar.IsShowing();
  if (frame.DocHeight > dpi.Y(static_cast<double>(canvas.Height()))) {
    if (!wasShowing) {
      bar.SetShowing(true);
      // Only on appearing, since Recompute returns to the top and would undo the user's scrolling.
      bar.Recompute();
    }
  } else {
    bar.SetShowing(false);
  }
  return wasShowing != bar.IsShowing();
}

// The first drawing finds the document height, the second shows the bar as decided from it.
void TMarkdownViewer::UpdateView() {
  Redraw();
  ApplyScrollBarRule();
  Redraw();
  // Showing or hiding the bar changes the width of the text, and so the document's height.
  if (ApplyScrollBarRule()) Redraw();
}

// An empty folder keeps the current one. The parser gets the viewer's own copy, so it does not
// depend on the caller's buffer.
void TMarkdownViewer::SetText(std::u16string_view newText, const std::string& folder) {
  if (!folder.empty()) SetFolder(folder);
  images.Clear();
  text = std::u16string(newText);
  ParseMarkdown(text, doc);
  Measure();
  UpdateView();
  // A new text starts at its top.
  const int64_t before = bar.Pos();
  // Comes after UpdateView, because the range is taken from the maximum that drawing stored.
  bar.Recompute();
  if (before != bar.Pos()) Redraw();
}

void TMarkdownViewer::SetFont(const std::string& face, double sizePoints) {
  fontFace = face;
  fontSize = sizePoints;
  canvas.SetFonts(face, sizePoints, dpi.y);
  Measure();
  UpdateView();
}

// Unknown attributes change nothing but still redraw.
void TMarkdownViewer::SetAttribute(int64_t attribute, int64_t value) {
  switch (attribute) {
    case 1: style.Radius = value; break;
    case 2: style.MarginLeft = value; break;
    case 3: style.MarginRight = value; break;
    case 4: style.MarginTop = value; break;
    case 5: style.MarginBottom = value; break;
    case 6: style.ListIndent = value; break;
    case 7:
      // Heights are multiplied when measuring, so a new factor needs a new measure.
      style.LineFactor = static_cast<float>(value);
      Measure();
      break;
    case 8: bar.style = value; break;
    default: break;
  }
  Redraw();
}

// ---- Events -----------------------------------------------------------------------------------

TMarkdownReaction TMarkdownViewer::OnResize() {
  // The page is the canvas height without the margins: 400 high with margins of 5 and 5 gives 390
  // at 96 dpi. Place comes first because Recompute sizes the thumb from the bar's height;
  // Recompute also returns to the top.
  if (bar.IsShowing()) {
    bar.Place(canvas.Width(), canvas.Height());
    bar.bar.PageLength = dpi.Y(static_cast<double>(canvas.Height())) -
                         dpi.Y(static_cast<double>(style.MarginTop + style.MarginBottom));
    bar.Recompute();
  }
  UpdateView();
  return {};
}

// A link without Ref carries its own URL; otherwise the definition supplies URL and title. An
// undefined Ref gives an empty target and leaves the link's own title. The title pointer may be
// null.
std::u16string TMarkdownViewer::LinkTarget(const Link_Structure& l, std::u16string* title) const {
  if (title) *title = l.Title;
  if (l.Ref.empty()) return std::u16string(Trim(l.URL));
  const auto definition = doc.LinkDefs.find(l.Ref);
  if (definition == doc.LinkDefs.end()) return {};
  if (title) *title = definition->second.Title;
  return std::u16string(Trim(definition->second.URL));
}

int64_t TMarkdownViewer::LinkAt(int64_t x, int64_t y) const { return HitAt(doc.Links, x, y); }

std::u16string TMarkdownViewer::ToolTipAt(int64_t x, int64_t y, bool* hand, bool* found) const {
  *hand = true;
  *found = true;
  // Links are tried first, then footnotes, abbreviations and glossary entries, and last titled
  // images, which get no hand. A reference whose label is undefined still counts as found, with an
  // empty text.
  if (const int64_t i = LinkAt(x, y); i >= 0) {
    std::u16string title;
    const std::u16string target = LinkTarget(doc.Links[static_cast<std::size_t>(i)], &title);
    return title.empty() ? target : title;
  }
  if (const int64_t i = HitAt(doc.FootnoteRefs, x, y); i >= 0) {
    const auto note = doc.Footnotes.find(doc.FootnoteRefs[static_cast<std::size_t>(i)].Label);
    return note == doc.Footnotes.end() ? std::u16string() : WordsText(note->second.Words);
  }
  if (const int64_t i = HitAt(doc.AbbreviationHits, x, y); i >= 0) {
    const auto expansion =
        doc.Abbreviations.find(doc.AbbreviationHits[static_cast<std::size_t>(i)].Label);
    return expansion == doc.Abbreviations.end() ? std::u16string() : expansion->second;
  }
  if (const int64_t i = HitAt(doc.GlossaryRefs, x, y); i >= 0) {
    const auto entry = doc.Glossary.find(doc.GlossaryRefs[static_cast<std::size_t>(i)].Label);
    return entry == doc.Glossary.end() ? std::u16string() : WordsText(entry->second);
  }
  *hand = false;
  for (const Image_Structure& image : doc.Images) {
    if (!image.Title.empty() && Holds(x, y, image.X, image.Y, image.Width, image.Height)) {
      return image.Title;
    }
  }
  *found = false;
  return {};
}

TMarkdownReaction TMarkdownViewer::OnMouseMove(int64_t x, int64_t y) {
  TMarkdownReaction reaction;
  const TMarkdownScrollBar::TResult onBar = bar.OnMouseMove(x, y);
  reaction.redraw = onBar.redraw;
  if (onBar.overBar) return reaction;
  bool hand = false;
  bool found = false;
  const std::u16string tip = ToolTipAt(x, y, &hand, &found);
  if (!found) {
    reaction.clearToolTip = true;
    reaction.cursor = TMarkdownCursor::kDefault;
    toolTipShown = false;
    return reaction;
  }
  if (hand) reaction.cursor = TMarkdownCursor::kHand;
  // Set once while the pointer stays over hits, and again only after it has crossed a spot without
  // one.
  if (!toolTipShown) {
    reaction.setToolTip = true;
    reaction.toolTip = tip;
    toolTipShown = true;
  }
  return reaction;
}

TMarkdownReaction TMarkdownViewer::OnLeftDown(int64_t x, int64_t y) {
  TMarkdownReaction reaction;
  const TMarkdownScrollBar::TResult onBar = bar.OnLeftDown(x, y);
  reaction.redraw = onBar.redraw;
  if (onBar.overBar) return reaction;
  // Only marks the link as pressed; following it waits for the release.
  if (const int64_t i = LinkAt(x, y); i >= 0) {
    doc.Links[static_cast<std::size_t>(i)].Pressed = 1;
    reaction.redraw = true;
  }
  return reaction;
}

TMarkdownReaction TMarkdownViewer::OnLeftUp(int64_t x, int64_t y) {
  TMarkdownReaction reaction;
  const TMarkdownScrollBar::TResult onBar = bar.OnLeftUp(x, y);
  reaction.redraw = onBar.redraw;
  if (onBar.overBar) return reaction;
  reaction.redraw = true;
  const int64_t i = LinkAt(x, y);
  if (i < 0) {
    for (Link_Structure& l : doc.Links) l.Pressed = 0;
    return reaction;
  }
  Link_Structure& clicked = doc.Links[static_cast<std::size_t>(i)];
  const std::u16string target = LinkTarget(clicked, nullptr);
  // LinkTarget returns an empty text both for an undefined reference and for an empty URL, so the
  // definitions are asked again. An undefined one leaves link unchanged.
  const bool undefinedReference = !clicked.Ref.empty() && doc.LinkDefs.count(clicked.Ref) == 0;
  if (!undefinedReference) link = target;
  if (StartsWith(link, u"HDG:")) {
    const auto heading = doc.HeadingPositions.find(link);
    // SetPos limits the jump, so a heading near the end stops at the last scroll position.
    if (heading != doc.HeadingPositions.end()) bar.SetPos(heading->second);
  }
  reaction.postLinkEvents = true;
  clicked.Pressed = 0;
  return reaction;
}

TMarkdownReaction TMarkdownViewer::OnWheel(int64_t delta) {
  TMarkdownReaction reaction;
  reaction.redraw = bar.OnWheel(delta);
  return reaction;
}

// Works only with the keyboard flag and a visible bar. A page key moves ten times as far as an
// arrow key, 120 against 12 at 96 dpi, and both redraw even at the end of the range.
TMarkdownReaction TMarkdownViewer::OnKeyDown(TMarkdownKey key) {
  TMarkdownReaction reaction;
  if (!(flags & kMarkdownKeyboard) || !bar.IsShowing()) return reaction;
  int64_t step = 0;
  switch (key) {
    case TMarkdownKey::kPageUp: step = -dpi.Y(120); break;
    case TMarkdownKey::kPageDown: step = dpi.Y(120); break;
    case TMarkdownKey::kUp: step = -dpi.Y(12); break;
    case TMarkdownKey::kDown: step = dpi.Y(12); break;
    case TMarkdownKey::kOther: return reaction;
  }
  bar.ScrollBy(step);
  reaction.redraw = true;
  return reaction;
}

TMarkdownReaction TMarkdownViewer::OnRightClick() {
  TMarkdownReaction reaction;
  reaction.showMenu = menu != 0;
  return reaction;
}

// Without a canvas the repeat countdown stands still too.
TMarkdownReaction TMarkdownViewer::OnTimerTick() {
  TMarkdownReaction reaction;
  if (canvas.Exists()) reaction.redraw = bar.OnTimerTick();
  return reaction;
}

}  // namespace kelvra
