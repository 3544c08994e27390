// The GTK parts of the desktop services: the dialog filter pairs and the icons of content types
// drawn from the icon theme (under Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "KelvraDesktopGtk.h"

namespace kelvra {
namespace {

TEST(ParseDialogFilter, PairsAndPatterns) {
  using TPairs = std::vector<std::pair<std::string, std::vector<std::string>>>;
  EXPECT_EQ(ParseDialogFilter(""), TPairs());
  EXPECT_EQ(ParseDialogFilter("A B (*.kvd;*.txt)|*.kvd;*.txt|All files (*.*)|*.*"),
            (TPairs{{"A B (*.kvd;*.txt)", {"*.kvd", "*.txt"}}, {"All files (*.*)", {"*.*"}}}));
  // A name without its patterns is dropped; empty patterns are skipped.
  EXPECT_EQ(ParseDialogFilter("Text|*.txt;;|Lonely"), (TPairs{{"Text", {"*.txt"}}}));
}

// The 32 x 32 size, read from the PNG's header after base64 decoding.
TEST(RenderThemedIconPng, ThirtyTwoPixelPng) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  const std::string encoded = RenderThemedIconPng({"no-such-icon-anywhere", "text-x-generic"});
  ASSERT_FALSE(encoded.empty());
  gsize length = 0;
  guchar* png = g_base64_decode(encoded.c_str(), &length);
  ASSERT_GT(length, 24u);
  const std::string bytes(reinterpret_cast<char*>(png), length);
  g_free(png);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(bytes.substr(12, 4), "IHDR");
  EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(RenderThemedIconPng({"no-such-icon-anywhere"}), "");
}

}  // namespace
}  // namespace kelvra
