// What the web view host decides without a browser: which paths of the page's archive may be
// served and with which content type, the answer to one request under the page's origin, which
// addresses the view may navigate to and trust, and the two built-in pages shown when the page
// itself cannot be. The GTK host and the test hosts share these, so every host serves alike.
// Plain functions and one small guard class; no state beyond the guard's origin.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

class TKvFichMag;

inline constexpr std::string_view kPageOrigin = "kelvra://app.local/";
inline constexpr std::size_t kMaxAssetPathBytes = 1024;

// Content type by the extension of the path's last segment, without regard to case.
std::string MimeTypeForPath(std::string_view path);

// 1 to 1024 bytes of A-Z a-z 0-9 "-" "." "_" "/", no empty, "." or ".." segment. Nothing is
// decoded: a percent sign makes the path unsafe.
bool IsSafeAssetPath(std::string_view path);

// "scheme://host/" of url; for a "file:" URL everything up to its last "/"; empty without "://".
std::string UrlOrigin(std::string_view url);

struct TAssetResponse {
  int status = 404;
  std::string reason = "Not Found";
  std::string contentType = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // beyond Content-Type
  std::string body;
  bool answered = false;  // false: the request is not under the origin and gets no answer
};

// The answer to one request for uri under origin, from archive (none: no archive). The query
// and fragment are cut; the bare origin serves "index.html"; a missing "index.html" serves the
// built-in page that says the interface is missing; every other miss is a bodiless 404.
TAssetResponse ServeAsset(std::string_view uri, std::string_view origin, const TKvFichMag* archive);

// The origin the host trusts messages from and keeps navigation on.
class TKelvraNavigationGuard {
 public:
  void SetOrigin(std::string origin) { trustedOrigin = std::move(origin); }
  const std::string& Origin() const { return trustedOrigin; }

  // The URL begins with the origin (case-sensitive); never with no origin set.
  bool IsTrustedUrl(std::string_view url) const;
  // With an origin, IsTrustedUrl; before one is set only "about:blank" and "data:" URLs.
  bool IsNavigationAllowed(std::string_view url) const;

 private:
  std::string trustedOrigin;
};

// The built-in pages, complete HTML documents.
std::string_view NoInterfacePage();
std::string_view ProtocolRefusedPage();

}  // namespace kelvra
