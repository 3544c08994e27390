// The pictures of one viewer's document: where an image URL points, relative to the viewer's
// base folder, and a cache of what was loaded, kept until the next text.
//
// Paths stay where a document may look: a relative URL resolves inside the base folder ("./"
// allowed), or one level above it with a leading "../"; any other ".." step refuses the picture.
// Absolute paths are used as they are. Without a base folder only absolute paths load.
//
// Borrows the loader (it must outlive this object). Single-threaded.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "KelvraMarkdownDocument.h"
#include "KelvraMarkdownSurface.h"

namespace kelvra {

// The file a URL names, or "" when it may not be looked up. folder ends with "/" or is empty.
std::string ResolveImagePath(const std::string& folder, const std::string& url);

// "dir" -> "dir/"; "" stays "".
std::string FolderWithSlash(const std::string& folder);

class TMarkdownImages {
 public:
  explicit TMarkdownImages(TMarkdownImageLoader* imageLoader) : loader(imageLoader) {}

  void SetFolder(const std::string& baseFolder) { folder = FolderWithSlash(baseFolder); }
  const std::string& Folder() const { return folder; }
  void Clear() { cache.clear(); }

  // The picture of an image record (a reference-form image takes its URL from the link
  // definitions), loaded once per file; null when it does not load.
  const TMarkdownImage* Get(const Image_Structure& image, const TMarkdownDocument& document);

 private:
  TMarkdownImageLoader* loader;
  std::string folder;
  std::map<std::string, std::shared_ptr<const TMarkdownImage>> cache;  // by resolved path
};

}  // namespace kelvra
