/*
 * Answers the web view's requests from the archive and decides which addresses it may visit. A
 * request passes an origin check, loses its query and fragment, and must pass the path check
 * before the archive is searched; the extension then picks the content type. ServeAsset and the
 * guard both compare origins as plain prefixes, so an origin has to end in "/", as UrlOrigin
 * returns it.
 */
#include "KelvraWebViewHelper.h"

#include <array>
#include <utility>

#include "KelvraAscii.h"
#include "KvFichMag.h"

namespace kelvra {
namespace {

// Extensions are lower case with their dot, as MimeTypeForPath compares them. The count must
// follow the list: too small does not compile, too large leaves empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 21> kMimeTypes = {{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
    {".mjs", "application/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".map", "application/json; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".ico", "image/x-icon"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
}};

bool IsSafeAssetChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/';
}

// Leaves the body and html elements open; each body text below closes them.
constexpr std::string_view kPageHead =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kelvra</title>\n"
    "<style>:root{color-scheme:light dark}body{font:15px/1.5 system-ui,sans-serif;max-width:640px;"
    "margin:6rem auto 0;padding:0 1rem}h1{font-weight:600}</style></head><body>\n"
    "<h1>Kelvra cannot show its window</h1>\n";

constexpr std::string_view kNoInterfaceBody =
    "<p>This copy of the app carries no interface: install Kelvra again.</p>\n"
    "<p>If you build Kelvra yourself, install Node.js and npm, then build again with "
    "<code>scripts/build.sh</code>: the build links the interface in when it finds them.</p>\n"
    "</body></html>\n";

constexpr std::string_view kProtocolRefusedBody =
    "<p>The web view refused the protocol Kelvra loads its interface through.</p>\n"
    "<p>On Linux, Kelvra needs WebKitGTK 2.36 or later: update the<br>\n"
    "libwebkit2gtk-4.1 package of your distribution, then start Kelvra again.</p>\n"
    "</body></html>\n";

}  // namespace

std::string MimeTypeForPath(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  // Looks at the last segment only, so the dot in "v1.2/readme" is not taken for an extension.
  // "js/app.min.JS" yields ".js".
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string extension = AsciiLower(last.substr(dot));
    for (const auto& [ext, type] : kMimeTypes) {
      if (ext == extension) return std::string(type);
    }
  }
  return "application/octet-stream";
}

bool IsSafeAssetPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxAssetPathBytes) return false;
  for (char c : path) {
    if (!IsSafeAssetChar(c)) return false;
  }
  std::size_t start = 0;
  // Checks one segment per round. A leading, doubled or trailing "/" produces an empty segment and
  // fails: in "js/" the second round starts at the end of the path.
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string UrlOrigin(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  if (url.substr(0, 5) == "file:") return std::string(url.substr(0, url.rfind('/') + 1));
  const std::size_t slash = url.find('/', scheme + 3);
  if (slash == std::string_view::npos) return std::string(url) + "/";
  return std::string(url.substr(0, slash + 1));
}

TAssetResponse ServeAsset(std::string_view uri, std::string_view origin, const TKvFichMag* archive) {
  TAssetResponse response;
  if (origin.empty() || uri.substr(0, origin.size()) != origin) return response;
  response.answered = true;
  std::string_view path = uri.substr(origin.size());
  // Without a "?" find returns npos and substr keeps the whole path; the next line relies on the
  // same. "js/app.js?v=2#top" ends as "js/app.js".
  path = path.substr(0, path.find('?'));
  path = path.substr(0, path.find('#'));
  if (path.empty()) path = "index.html";
  std::string content;
  // Extract runs last, only for a path that passed the check, and appends to content, which is
  // still empty here.
  if (archive != nullptr && IsSafeAssetPath(path) && archive->Extract(path, &content)) {
    response.status = 200;
    response.reason = "OK";
    response.contentType = MimeTypeForPath(path);
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.body = std::move(content);
  } else if (path == "index.html") {
    response.status = 200;
    response.reason = "OK";
    response.contentType = "text/html; charset=utf-8";
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.body = std::string(NoInterfacePage());
  }
  return response;
}

bool TKelvraNavigationGuard::IsTrustedUrl(std::string_view url) const {
  return !trustedOrigin.empty() && url.substr(0, trustedOrigin.size()) == trustedOrigin;
}

bool TKelvraNavigationGuard::IsNavigationAllowed(std::string_view url) const {
  // Once an origin is set, "about:blank" and "data:" URLs are refused too, unless they begin with
  // it.
  if (!trustedOrigin.empty()) return IsTrustedUrl(url);
  return url == "about:blank" || url.substr(0, 5) == "data:";
}

std::string_view NoInterfacePage() {
  // Static, so the returned view stays valid after the call; the text is joined once, on first
  // use.
  static const std::string page = std::string(kPageHead) + std::string(kNoInterfaceBody);
  return page;
}

std::string_view ProtocolRefusedPage() {
  static const std::string page = std::string(kPageHead) + std::string(kProtocolRefusedBody);
  return page;
}

}  // namespace kelvra
