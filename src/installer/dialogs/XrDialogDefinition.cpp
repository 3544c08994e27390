/*
 * Turns the text of the dialog definitions into a tree of control definitions. Load or SetText
 * stores the trimmed lines, and Read then looks for a header from the top and walks the blocks
 * behind it with a cursor that moves one line per value. ReadBlock must take exactly as many lines
 * as a block of its kind has, because one too many or too few would make a value pass for a
 * keyword. The functions at the end keep no state and map letters, texts and units to styles,
 * flags, shortcuts and pixels.
 */
#include "XrDialogDefinition.h"

#include <unistd.h>

#include <cmath>

#include "XrFileSystem.h"
#include "XrText.h"
#include "XrUninstallLog.h"

namespace kelvra::xr {

namespace {

constexpr std::u16string_view kEndDialog = u"#EndDlg";
constexpr std::u16string_view kEndContainer = u"#EndCont";

struct TBlockShape {
  std::u16string_view keyword;
  TXrControlKind kind;
};

// Keywords are compared exactly, case included, unlike the dialog header. The window block and the
// two end lines are not in the table because Read handles them itself.
constexpr TBlockShape kBlocks[] = {
    {u"#XR.But", TXrControlKind::kButton},     {u"#XR.Edit", TXrControlKind::kEdit},
    {u"#XR.Combo", TXrControlKind::kCombo},    {u"#XR.Chk", TXrControlKind::kCheck},
    {u"#XR.Opt", TXrControlKind::kOption},     {u"#XR.Prog", TXrControlKind::kProgress},
    {u"#XR.Lab", TXrControlKind::kLabel},      {u"#XR.Cont", TXrControlKind::kContainer},
    {u"#XR.Rich", TXrControlKind::kRich},      {u"#XR.HTML", TXrControlKind::kHtml},
    {u"#XR.Markdown", TXrControlKind::kMarkdown}, {u"#XR.Img", TXrControlKind::kImage},
    {u"#XR.LView", TXrControlKind::kComponentList},
};

// Hands out the value lines of a block one after another; past the end every value is "".
class TLineCursor {
 public:
  // Keeps a reference to the lines, which must outlive the cursor and stay unchanged while it is
  // in use.
  TLineCursor(const std::vector<std::u16string>& all, std::size_t first) : lines(all), next(first) {}
  bool AtEnd() const { return next >= lines.size(); }
  const std::u16string& Take() {
    static const std::u16string kNone;
    return next < lines.size() ? lines[next++] : kNone;
  }

 private:
  const std::vector<std::u16string>& lines;
  std::size_t next;
};

void ReadGeometry(TLineCursor& in, TXrControlDef* control) {
  control->x = DecimalValue(in.Take());
  control->y = DecimalValue(in.Take());
  control->width = DecimalValue(in.Take());
  control->height = DecimalValue(in.Take());
}

void ReadId(TLineCursor& in, TXrControlDef* control) {
  control->id = DecimalValue(in.Take());
  control->hasId = true;
}

// The value lines of one block, in the order of its keyword.
void ReadBlock(TLineCursor& in, const TXrExpander& expand, TXrControlDef* control) {
  // The four geometry lines come first in each block. A button block therefore takes 7 lines
  // (four, then text, id and letters), a combo block 8 and a progress block 5.
  ReadGeometry(in, control);
  switch (control->kind) {
    case TXrControlKind::kButton:
    case TXrControlKind::kEdit:
    case TXrControlKind::kCheck:
    case TXrControlKind::kOption:
      control->text = expand(in.Take());
      ReadId(in, control);
      control->letters = in.Take();
      break;
    case TXrControlKind::kCombo: {
      ReadId(in, control);
      // The items share one line. It is split before the expansion, so a quote inside an expanded
      // text cannot cut an item in two.
      for (const std::string& field : SplitQuotedFields(ToUtf8(in.Take()))) {
        control->items.push_back(expand(ToUtf16(field)));
      }
      control->selection = expand(in.Take());
      control->letters = in.Take();
      break;
    }
    case TXrControlKind::kProgress:
      ReadId(in, control);
      break;
    case TXrControlKind::kLabel:
      control->text = expand(in.Take());
      ReadId(in, control);
      control->colour = DecimalValue(in.Take());
      control->letters = in.Take();
      break;
    case TXrControlKind::kContainer:
      ReadId(in, control);
      control->colour = DecimalValue(in.Take());
      control->letters = in.Take();
      break;
    case TXrControlKind::kRich:
    case TXrControlKind::kImage:
      ReadId(in, control);
      control->text = expand(in.Take());
      control->letters = in.Take();
      // Has looks in control->letters, so this test must follow the line that reads them.
      if (control->kind == TXrControlKind::kImage && control->Has(u"P")) {
        control->tooltip = ReplaceAll(expand(u"#Back"), u"&", u"");
      }
      break;
    case TXrControlKind::kHtml:
    case TXrControlKind::kMarkdown:
      ReadId(in, control);
      control->text = expand(in.Take());
      control->fontOffset = DecimalValue(in.Take());
      control->letters = in.Take();
      break;
    case TXrControlKind::kComponentList:
      ReadId(in, control);
      control->text = expand(in.Take());
      // The titles come from language strings and take no value line; their order is that of the
      // list's two columns.
      control->items = {expand(u"#Component"), expand(u"#Description")};
      break;
  }
}

const TBlockShape* ShapeOf(std::u16string_view keyword) {
  for (const TBlockShape& shape : kBlocks) {
    if (shape.keyword == keyword) return &shape;
  }
  return nullptr;
}

std::vector<std::u16string> TrimmedLines(std::u16string_view text) {
  std::vector<std::u16string> lines;
  // A line that trimming empties is still kept, because within a block an empty line is a value
  // and dropping it would shift those after it.
  for (const std::u16string_view line : SplitLines(text)) lines.push_back(TrimBlanks(line));
  return lines;
}

// Whether the letter is the last present of the ordered letters.
template <std::size_t N>
std::size_t LastPresent(std::u16string_view letters, const char16_t (&order)[N]) {
  // The order decides, not the place in the letters: for the order P, R, O the letters "OP" give
  // 3, because O is the last in the order.
  std::size_t found = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (letters.find(order[i]) != std::u16string_view::npos) found = i + 1;
  }
  return found;  // 0 when none, else 1 + the index in order
}

}  // namespace

// The bytes are in memory before the file is unlinked, and the result of unlink is ignored, so a
// file that cannot be deleted does not fail the load.
bool TXrDialogDefinitions::Load(const std::string& path, std::string* err) {
  std::string bytes;
  if (!ReadWholeFile(path, &bytes, err)) return false;
  ::unlink(path.c_str());
  SetText(DecodeUtf8SkippingBom(bytes));
  return true;
}

void TXrDialogDefinitions::SetText(std::u16string_view text) {
  lines = TrimmedLines(text);
  // Set for an empty text too: the flag tells that a text was given, not that it holds a dialog.
  isLoaded = true;
}

bool TXrDialogDefinitions::Read(std::u16string_view name, const TXrExpander& expand,
                                TXrDialogDef* dialog, std::string* err) const {
  // The closing bracket is part of the comparison, so "Main" does not find "[Main2]". The first
  // match wins, and text behind the bracket is ignored.
  const std::u16string header = u"[" + std::u16string(name) + u"]";
  std::size_t at = 0;
  while (at < lines.size() && !StartsWithNoCase(lines[at], header)) ++at;
  if (at == lines.size()) {
    *err = "no definition of the dialog";
    return false;
  }
  *dialog = TXrDialogDef{};
  // The caller's dialog has been reset by now, so a failure further down leaves it partly filled,
  // while a missing header leaves it as it was.
  dialog->name = std::u16string(name);
  TLineCursor in(lines, at + 1);
  dialog->letters = in.Take();

  bool hasWindow = false;
  // The controls being filled: the dialog's, then each open container's.
  std::vector<std::vector<TXrControlDef>*> open{&dialog->controls};
  while (!in.AtEnd()) {
    const std::u16string& keyword = in.Take();
    if (keyword == kEndDialog) {
      if (!hasWindow) {
        *err = "the dialog has no window block";
        return false;
      }
      return true;
    }
    // Blank and ";" lines are skipped only between blocks; inside one, ReadBlock takes them as
    // values.
    if (keyword.empty() || keyword[0] == u';') continue;
    if (keyword == u"#XR.Dlg") {
      dialog->width = DecimalValue(in.Take());
      dialog->height = DecimalValue(in.Take());
      dialog->title = expand(in.Take());
      hasWindow = true;
      continue;
    }
    if (keyword == kEndContainer) {
      // An end line without an open container is ignored. The dialog's own list thus stays at the
      // bottom and open.back() is always valid.
      if (open.size() > 1) open.pop_back();
      continue;
    }
    const TBlockShape* shape = ShapeOf(keyword);
    // The values of such a block come by here one at a time and are passed over in the same way,
    // unless one equals a keyword.
    if (shape == nullptr) continue;  // a line of an unknown block
    TXrControlDef control;
    control.kind = shape->kind;
    ReadBlock(in, expand, &control);
    open.back()->push_back(std::move(control));
    // The pointer into the parent's vector stays good while the container is open, since new
    // controls then go to the innermost list and the parent cannot reallocate. It is popped before
    // the parent grows again.
    if (shape->kind == TXrControlKind::kContainer) open.push_back(&open.back()->back().children);
  }
  *err = "the definition has no end line";
  return false;
}

TXrEditStyle EditStyleOf(std::u16string_view letters) {
  static constexpr TXrEditStyle kStyles[] = {TXrEditStyle::kPlain, TXrEditStyle::kPassword,
                                             TXrEditStyle::kReadOnly, TXrEditStyle::kDigits};
  // Entry 0 stands for no letter, so the table has one entry more than the order and must follow
  // it: "PR" gives 2, which is kReadOnly.
  return kStyles[LastPresent(letters, {u'P', u'R', u'O'})];
}

TXrLabelStyle LabelStyleOf(std::u16string_view letters) {
  static constexpr TXrLabelStyle kStyles[] = {TXrLabelStyle::kLeft, TXrLabelStyle::kRight,
                                              TXrLabelStyle::kSunken, TXrLabelStyle::kCentred};
  return kStyles[LastPresent(letters, {u'R', u'F', u'E'})];
}

TXrBorder ContainerBorderOf(std::u16string_view letters) {
  static constexpr TXrBorder kStyles[] = {TXrBorder::kNone, TXrBorder::kFlat, TXrBorder::kRaised,
                                          TXrBorder::kSingle};
  return kStyles[LastPresent(letters, {u'F', u'R', u'S'})];
}

TXrTextAlign CheckAlignOf(std::u16string_view letters) {
  if (letters.find(u'R') != std::u16string_view::npos) return TXrTextAlign::kRight;
  if (letters.find(u'C') != std::u16string_view::npos) return TXrTextAlign::kCentre;
  return TXrTextAlign::kLeft;
}

std::int64_t MarkdownFlagsOf(std::u16string_view letters) {
  std::int64_t flags = 0;
  // The two letters must stand together: "BLK" gives 2 + 8 = 10, while "LB" sets nothing.
  if (letters.find(u"BL") != std::u16string_view::npos) flags |= 2;
  if (letters.find(u'K') != std::u16string_view::npos) flags |= 8;
  return flags;
}

char16_t ShortcutOf(std::u16string_view text) {
  const std::size_t first = text.find(u'&');
  // A second marker anywhere rules the shortcut out: "Sa&ve" gives V, but "&Save && go" gives 0.
  if (first == std::u16string_view::npos || text.find(u'&', first + 1) != std::u16string_view::npos) return 0;
  if (first + 1 >= text.size()) return 0;
  const char16_t letter = text[first + 1];
  // Only a to z are upper-cased; other characters are returned unchanged.
  return (letter >= u'a' && letter <= u'z') ? static_cast<char16_t>(letter - u'a' + u'A') : letter;
}

// The character behind a marker is copied without being examined, so "&&&x" shows "&x". A single
// "&" at the very end disappears.
std::u16string WithoutMarkers(std::u16string_view text) {
  std::u16string shown;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;  // "&x" shows x, "&&" shows "&"
    else if (text[i] == u'&') continue;
    shown += text[i];
  }
  return shown;
}

std::int64_t ScaleUnits(std::int64_t units, double dpi) {
  // Halves round away from zero: at 144 dpi, 5 units are 7.5 and become 8, and -5 becomes -8.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(units) * dpi / 96.0));
}

}  // namespace kelvra::xr
