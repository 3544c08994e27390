// The installer's dialog definitions: the lines of "xrdlg.dat" kept in memory, and one dialog read
// from them into a tree of control definitions whose texts are already expanded. Also the small
// rules that turn a block's letters into styles, shared by the builder and its tests.
//
// A definition is a header "[name]" (found without regard to case over the header's length), a
// letters line, then blocks (a keyword line and its value lines) up to "#EndDlg"; lines that begin
// with ";" between blocks are comments; "#XR.Cont" ... "#EndCont" nest.
//
// Plain data, no toolkit. Any thread; one object per thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::xr {

enum class TXrControlKind {
  kButton, kEdit, kCombo, kCheck, kOption, kProgress, kLabel, kContainer, kRich, kHtml, kMarkdown,
  kImage, kComponentList
};

// One control block, in 96-dpi units. text holds the block's text, file, content, image file or
// image strip, expanded.
struct TXrControlDef {
  TXrControlKind kind = TXrControlKind::kLabel;
  std::int64_t x = 0, y = 0, width = 0, height = 0;
  std::u16string text;
  std::int64_t id = 0;
  bool hasId = false;
  std::vector<std::u16string> items;  // combo items, or the component list's column titles
  std::u16string selection;           // combo selection, expanded
  std::int64_t colour = 0;            // 0xBBGGRR of labels and containers
  std::int64_t fontOffset = 0;        // HTML and Markdown views
  std::u16string letters;
  std::u16string tooltip;  // pictures with "P": the language string "#Back" without "&"
  std::u16string folder;   // document views: the folder of the installer's files
  std::string documentBytes;  // rich text views: the file's bytes
  std::string address;        // HTML views: the page's file URI ("" shows text as the page)
  std::vector<TXrControlDef> children;  // a container's controls, relative to it

  bool Has(std::u16string_view letter) const { return letters.find(letter) != std::u16string::npos; }
};

struct TXrDialogDef {
  std::u16string name;
  std::u16string letters;  // "C": no close button; "W": white background
  std::int64_t width = 0, height = 0;
  std::u16string title;
  std::vector<TXrControlDef> controls;
};

using TXrExpander = std::function<std::u16string(std::u16string_view)>;

class TXrDialogDefinitions {
 public:
  // Reads the definition file (UTF-8, a leading byte order mark skipped, lines trimmed of blanks
  // at both ends) and deletes it. False, with the lines unchanged, when it cannot be read.
  bool Load(const std::string& path, std::string* err);
  void SetText(std::u16string_view text);
  bool IsLoaded() const { return isLoaded; }

  // Reads the dialog called name; texts go through expand. False with the reason when there is no
  // header, no "#XR.Dlg" block or no "#EndDlg".
  bool Read(std::u16string_view name, const TXrExpander& expand, TXrDialogDef* dialog,
            std::string* err) const;

 private:
  std::vector<std::u16string> lines;
  bool isLoaded = false;
};

// Edit fields: the last style present in the order P, R, O.
enum class TXrEditStyle { kPlain, kPassword, kReadOnly, kDigits };
TXrEditStyle EditStyleOf(std::u16string_view letters);

// Labels: the last alignment or border present in the order R, F, E.
enum class TXrLabelStyle { kLeft, kRight, kSunken, kCentred };
TXrLabelStyle LabelStyleOf(std::u16string_view letters);

// Containers: the last border present in the order F, R, S.
enum class TXrBorder { kNone, kFlat, kRaised, kSingle };
TXrBorder ContainerBorderOf(std::u16string_view letters);

// Check boxes: R right, else C centred, else left.
enum class TXrTextAlign { kLeft, kCentre, kRight };
TXrTextAlign CheckAlignOf(std::u16string_view letters);

// Markdown viewer flags: 2 for "BL", plus 8 for "K".
std::int64_t MarkdownFlagsOf(std::u16string_view letters);

// A button text with exactly one "&" has a shortcut: the upper-cased character after it (0 when
// none, or when the "&" ends the text).
char16_t ShortcutOf(std::u16string_view text);

// The text as shown: every "&" marker removed ("&&" shows one "&").
std::u16string WithoutMarkers(std::u16string_view text);

// Scales a 96-dpi value by dpi / 96, rounded to the nearest integer.
std::int64_t ScaleUnits(std::int64_t units, double dpi);

}  // namespace kelvra::xr
