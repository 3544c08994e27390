/*
 * Fills a dialog's controls with their content before the window is built. PrepareDocuments walks
 * the control tree and PrepareControl chooses by kind: an HTML file becomes an address, Markdown
 * becomes decoded and expanded text, a rich document stays raw bytes. Document files are looked up
 * through LocalisedDocumentPath, which may switch to the default language. A file that cannot be
 * read does not stop the dialog; its view gets a substitute or stays empty.
 */
#include "XrDocuments.h"

#include <sys/stat.h>

#include <glib.h>

#include <cmath>

#include "XrFileSystem.h"
#include "XrText.h"

namespace kelvra::xr {

namespace {

constexpr std::u16string_view kFilePrefix = u"file:";

// The Markdown text of a view's content: a document file's text, or the content itself.
std::u16string MarkdownText(const TXrContext& context, std::u16string_view content) {
  if (!StartsWithNoCase(content, kFilePrefix)) return context.variables.Expand(content);
  const std::string path = LocalisedDocumentPath(context, ToUtf8(content.substr(kFilePrefix.size())));
  std::string bytes;
  std::string err;
  if (!ReadWholeFile(path, &bytes, &err)) return u"File not found";
  return context.variables.Expand(DecodeDocument(bytes));
}

std::string FileUri(const std::string& path) {
  // g_filename_to_uri gives null for a path that is not absolute; the address is then empty.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  const std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// An HTML page shown by the web view: its expanded copy's address, or its expanded text.
void PreparePage(const TXrContext& context, TXrControlDef* control) {
  control->folder = context.variables.ValueOf(u"XRSFXPATH");
  if (!StartsWithNoCase(control->text, kFilePrefix)) return;  // the page's text, expanded when read
  const std::string path = LocalisedDocumentPath(context, ToUtf8(control->text.substr(kFilePrefix.size())));
  control->text.clear();
  control->address = FileUri(path);
  std::string bytes;
  std::string err;
  if (!ReadWholeFile(path, &bytes, &err)) return;  // the view shows what the file address gives
  const std::string copy = FolderPart(path) + "/_ev_" + FileNamePart(path);
  // The byte order mark tells the engine that the copy is UTF-8, whatever encoding the page itself
  // had.
  const std::string expanded = "\xEF\xBB\xBF" + ToUtf8(context.variables.Expand(DecodeDocument(bytes)));
  if (WriteFileReplacing(copy, expanded, 0644, &err)) control->address = FileUri(copy);
}

void PrepareControl(const TXrContext& context, TXrControlDef* control, bool isHtmlShown) {
  switch (control->kind) {
    case TXrControlKind::kHtml:
      if (isHtmlShown) {
        PreparePage(context, control);
        break;
      }
      // Without an HTML engine the page's Markdown twin is shown.
      control->text = ReplaceAllNoCase(control->text, u".html", u".md");
      control->kind = TXrControlKind::kMarkdown;
      [[fallthrough]];
    case TXrControlKind::kMarkdown:
      control->text = MarkdownText(context, control->text);
      control->folder = context.variables.ValueOf(u"XRSFXPATH");
      break;
    case TXrControlKind::kRich: {
      std::string err;
      const std::string path = LocalisedDocumentPath(context, ToUtf8(control->text));
      if (!ReadWholeFile(path, &control->documentBytes, &err)) control->documentBytes.clear();
      break;
    }
    case TXrControlKind::kContainer:
      PrepareDocuments(context, &control->children, isHtmlShown);
      break;
    default:
      break;
  }
}

}  // namespace

std::u16string DecodeDocument(std::string_view bytes) {
  std::u16string text;
  if (bytes.substr(0, 2) == "\xFF\xFE") text = DecodeUtf16Bytes(bytes.substr(2), false);
  else if (bytes.substr(0, 2) == "\xFE\xFF") text = DecodeUtf16Bytes(bytes.substr(2), true);
  else text = DecodeUtf8SkippingBom(bytes);
  std::u16string joined;
  std::size_t start = 0;
  // Each line end becomes one "\n", and a last line without one gets it: "a\r\nb" gives "a\nb\n".
  // Empty text stays empty.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\n' && text[i] != u'\r') continue;
    joined.append(text, start, i - start).push_back(u'\n');
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) joined.append(text, start).push_back(u'\n');
  return joined;
}

std::string LocalisedDocumentPath(const TXrContext& context, const std::string& path) {
  struct stat info {};
  // A file of zero bytes counts as missing, so the default language gets its chance.
  if (::stat(path.c_str(), &info) == 0 && info.st_size > 0) return path;
  const std::u16string selected = context.variables.Expand(u"%SELLANG%");
  const std::u16string fallback = context.variables.Expand(u"%XRDEFLANGNAME%");
  // Text that comes back as it went in means the variable was not replaced, so no other path can
  // be formed. With German selected and English as the default, /x/info_German.md becomes
  // /x/info_English.md. Folder names that contain the language change too, and the new path is not
  // checked here.
  if (selected.empty() || selected == u"%SELLANG%" || fallback == u"%XRDEFLANGNAME%") return path;
  return ToUtf8(ReplaceAllNoCase(ToUtf16(path), selected, fallback));
}

void PrepareDocuments(const TXrContext& context, std::vector<TXrControlDef>* controls, bool isHtmlShown) {
  for (TXrControlDef& control : *controls) PrepareControl(context, &control, isHtmlShown);
}

std::string StyleSheetBytes(const std::string& fontFamily, double fontPoints) {
  // Whole tenths avoid the decimal comma that some locales put into a printed double. 9 points
  // give (9 + 2) * 10 = 110 and so "11.0"; 10.5 points give "12.5".
  const long long tenths = std::llround((fontPoints + 2) * 10);
  const std::string size = std::to_string(tenths / 10) + "." + std::to_string(std::llabs(tenths % 10));
  return "\xEF\xBB\xBF:root { --sys-font: '" + fontFamily + "', 'Segoe UI', sans-serif; --sys-font-size: " + size +
         "pt; }\nbody { font-family: var(--sys-font); font-size: var(--sys-font-size); }";
}

}  // namespace kelvra::xr
