/*
 * Turns image URLs into file paths and hands out the loaded pictures. Get takes the URL from the
 * image record or its link definition, lets ResolveImagePath accept or refuse it, and asks the
 * loader only for paths the cache has not seen.
 */
#include "KelvraMarkdownImages.h"

#include <algorithm>

#include "KelvraMarkdownInline.h"

namespace kelvra {

namespace {

// True when a path part holds a ".." step.
bool HasParentStep(const std::string& path) {
  std::size_t from = 0;
  // The "<=" lets the part after the last slash be checked too, so "a/.." is caught, while a name
  // such as "..a" passes.
  while (from <= path.size()) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(from, slash - from, "..") == 0 && slash - from == 2) return true;
    from = slash + 1;
  }
  return false;
}

std::string ParentFolder(const std::string& folder) {
  // folder ends with "/"; "/a/b/" -> "/a/"; with fewer than two slashes it stays.
  if (std::count(folder.begin(), folder.end(), '/') < 2) return folder;
  // Starting at size - 2 steps over the closing slash, so the search finds the one before it.
  const std::size_t last = folder.rfind('/', folder.size() - 2);
  return folder.substr(0, last + 1);
}

}  // namespace

std::string FolderWithSlash(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
}

std::string ResolveImagePath(const std::string& folder, const std::string& url) {
  if (url.empty()) return "";
  if (url.front() == '/') return url;
  if (folder.empty()) return "";
  if (url.compare(0, 3, "../") == 0) {
    const std::string rest = url.substr(3);
    return HasParentStep(rest) ? "" : ParentFolder(folder) + rest;
  }
  const std::string rest = url.compare(0, 2, "./") == 0 ? url.substr(2) : url;
  return HasParentStep(rest) ? "" : folder + rest;
}

const TMarkdownImage* TMarkdownImages::Get(const Image_Structure& image,
                                           const TMarkdownDocument& document) {
  std::u16string url = image.URL;
  if (url.empty() && !image.Ref.empty()) {
    const auto definition = document.LinkDefs.find(image.Ref);
    if (definition != document.LinkDefs.end()) url = ImageUrlToPath(definition->second.URL);
  }
  const std::string path = ResolveImagePath(folder, Utf16ToUtf8(url));
  if (path.empty() || !loader) return nullptr;
  auto [entry, added] = cache.try_emplace(path);
  // A failed load stays cached as null, so that path is not tried again until Clear.
  if (added) entry->second = loader->Load(path);
  return entry->second.get();
}

}  // namespace kelvra
