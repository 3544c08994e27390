/*
 * Checks how page addresses are turned into answers from the packed archive and which addresses
 * the web view may visit. ServeAsset takes a URI under the origin, cuts off query and fragment,
 * and looks the remaining path up in the archive; paths that IsSafeAssetPath refuses get a 404.
 * The navigation guard is separate and works on the origin given to it, so its answers change once
 * SetOrigin has been called. When the build names a packed page, that real archive is run through
 * the same serving code.
 */
#include "KelvraWebViewHelper.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "KvFichMag.h"

namespace kelvra {
namespace {

// Ends in a slash, so an asset path is appended without one.
const std::string kOrigin(kPageOrigin);

TKvFichMag Archive(TKvFichMag::TEntries files) {
  TKvFichMag archive;
  archive.LoadFromStream(PackKvFichMag(files));
  return archive;
}

TEST(WebViewHelper, SafeAssetPaths) {
  struct TCase { std::string path; bool safe; };
  // Empty, "." and ".." segments are refused, but only as whole segments, so "..a" passes. Percent
  // signs, spaces, backslashes and non-ASCII bytes are refused outright. The longest path allowed
  // is 1024 bytes.
  const TCase cases[] = {
      {"index.html", true}, {"assets/index-C0_a.js", true}, {"a/b/c.d.e", true}, {"..a", true},
      {"", false}, {"/index.html", false}, {"assets//a.js", false}, {"assets/", false}, {"./a", false},
      {"assets/../index.html", false}, {"..", false}, {"a%2e%2e", false}, {"a b", false}, {"a\\b", false},
      {"caf\xc3\xa9.js", false}, {std::string(1024, 'a'), true}, {std::string(1025, 'a'), false},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.safe, IsSafeAssetPath(c.path)) << c.path.substr(0, 40);
}

TEST(WebViewHelper, MimeTypesByLastExtension) {
  EXPECT_EQ("application/javascript; charset=utf-8", MimeTypeForPath("assets/Index.MJS"));
  EXPECT_EQ("text/html; charset=utf-8", MimeTypeForPath("index.htm"));
  EXPECT_EQ("font/woff2", MimeTypeForPath("f.woff2"));
  // The dot belongs to the folder, so the file "readme" has no extension and gets the general
  // type.
  EXPECT_EQ("application/octet-stream", MimeTypeForPath("a.js/readme"));
  EXPECT_EQ("application/octet-stream", MimeTypeForPath("noextension"));
}

TEST(WebViewHelper, ServesTheArchiveUnderTheOrigin) {
  const TKvFichMag archive = Archive({{"index.html", "<p>page"}, {"assets/a.js", "js"}, {std::string(1024, 'x'), "long"}});
  struct TCase { std::string uri; int status; std::string body; };
  // The bare origin stands for index.html. Percent escapes are not decoded, so a%2Ejs is refused
  // rather than read as a.js. An extra slash after the origin leaves the path "/index.html", which
  // is refused too.
  const TCase cases[] = {
      {kOrigin, 200, "<p>page"},
      {kOrigin + "?retry=1", 200, "<p>page"},
      {kOrigin + "#top", 200, "<p>page"},
      {kOrigin + "assets/a.js?retry=2#x", 200, "js"},
      {kOrigin + "ASSETS/A.JS", 200, "js"},
      {kOrigin + "assets/../index.html", 404, ""},
      {kOrigin + "assets//a.js", 404, ""},
      {kOrigin + "/index.html", 404, ""},
      {kOrigin + "assets/a%2Ejs", 404, ""},
      {kOrigin + std::string(1024, 'x'), 200, "long"},
      {kOrigin + std::string(1025, 'x'), 404, ""},
      {kOrigin + "missing.js", 404, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.uri.substr(0, 60));
    const TAssetResponse r = ServeAsset(c.uri, kOrigin, &archive);
    EXPECT_TRUE(r.answered);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.body, r.body);
    EXPECT_EQ(c.status == 200, !r.headers.empty()) << "only good answers allow every origin";
  }
  // A foreign address is left unanswered, which differs from a 404: that is an answer, given for
  // addresses under the origin.
  EXPECT_FALSE(ServeAsset("https://elsewhere.example/index.html", kOrigin, &archive).answered);
}

TEST(WebViewHelper, MissingIndexServesTheBuiltInPage) {
  const TKvFichMag noIndex = Archive({{"assets/a.js", "js"}});
  // The cast gives both list items the same type, which the loop needs; a bare nullptr would not
  // compile. A null archive has to behave like one without an index.
  for (const TKvFichMag* archive : {&noIndex, static_cast<const TKvFichMag*>(nullptr)}) {
    const TAssetResponse page = ServeAsset(kOrigin + "index.html", kOrigin, archive);
    EXPECT_EQ(200, page.status);
    EXPECT_NE(std::string::npos, page.body.find("This copy of the app carries no interface: install Kelvra again."));
    // Only the start page has a built-in substitute.
    EXPECT_EQ(404, ServeAsset(kOrigin + "other.js", kOrigin, archive).status);
  }
}

TEST(WebViewHelper, OriginsAndTheNavigationGuard) {
  // An origin ends in a slash, added when the address has none. For a file address it is the
  // folder, and an address without "//" has none.
  EXPECT_EQ("kelvra://app.local/", UrlOrigin("kelvra://app.local/assets/a.js"));
  EXPECT_EQ("kelvra://app.local/", UrlOrigin("kelvra://app.local"));
  EXPECT_EQ("file:///home/u/", UrlOrigin("file:///home/u/page.html"));
  EXPECT_EQ("", UrlOrigin("about:blank"));

  TKelvraNavigationGuard guard;
  // Until an origin is set nothing is trusted, while about: and data: pages may load. Setting it
  // turns this round, and about:blank is then refused.
  EXPECT_FALSE(guard.IsTrustedUrl("kelvra://app.local/index.html"));
  EXPECT_TRUE(guard.IsNavigationAllowed("about:blank"));
  EXPECT_TRUE(guard.IsNavigationAllowed("data:text/html,x"));
  EXPECT_FALSE(guard.IsNavigationAllowed("https://example.org/"));
  guard.SetOrigin(UrlOrigin(kOrigin + "index.html"));
  EXPECT_TRUE(guard.IsTrustedUrl("kelvra://app.local/index.html"));
  // The slash that ends the origin is what makes this longer host name differ. The comparison is
  // also exact in case, as the next check shows.
  EXPECT_FALSE(guard.IsTrustedUrl("kelvra://app.local.evil/index.html"));
  EXPECT_FALSE(guard.IsTrustedUrl("KELVRA://app.local/index.html"));
  EXPECT_FALSE(guard.IsNavigationAllowed("about:blank"));
}

#ifdef KELVRA_WEB_ARCHIVE
// The page the build packed: every entry can be served, and the start page carries a policy
// that allows no inline script and no WebSocket.
TEST(WebViewHelper, TheBuiltPageServesWhole) {
  std::ifstream in(KELVRA_WEB_ARCHIVE, std::ios::binary);
  ASSERT_TRUE(in) << KELVRA_WEB_ARCHIVE;
  std::stringstream bytes;
  bytes << in.rdbuf();
  TKvFichMag archive;
  archive.LoadFromStream(bytes.str());
  for (const auto& [name, content] : archive.Entries()) {
    // Packed names go through the same path rules, so a build that emits a name with a space or a
    // percent sign in it fails here.
    EXPECT_EQ(200, ServeAsset(kOrigin + name, kOrigin, &archive).status) << name;
  }
  const std::string index = ServeAsset(kOrigin, kOrigin, &archive).body;
  // These are plain text searches over the whole page, so "ws:" fails the test wherever it stands.
  // A script tag with attributes, such as src, does not match "<script>".
  EXPECT_NE(std::string::npos, index.find("script-src 'self'"));
  EXPECT_EQ(std::string::npos, index.find("unsafe-eval"));
  EXPECT_EQ(std::string::npos, index.find("ws:"));
  EXPECT_EQ(std::string::npos, index.find("<script>")) << "no inline script";
}
#endif

}  // namespace
}  // namespace kelvra
