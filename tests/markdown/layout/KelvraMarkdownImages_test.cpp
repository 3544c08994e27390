/*
 * Checks how a folder and a picture's address become one path, and how loaded pictures are kept.
 * The first test calls the resolver directly; the second goes through the image store, with a fake
 * loader that records the paths it is asked for. An empty path means that nothing is to be loaded.
 */
#include "KelvraMarkdownImages.h"

#include <gtest/gtest.h>

#include "KelvraMarkdownRecordingSurface.h"

namespace kelvra {
namespace {

TEST(MarkdownImagePath, Table) {
  struct Case {
    const char* folder;
    const char* url;
    const char* path;
  } const cases[] = {
      {"/a/b/", "pic.png", "/a/b/pic.png"},
      {"/a/b/", "img/pic.png", "/a/b/img/pic.png"},
      {"/a/b/", "./pic.png", "/a/b/pic.png"},
      {"/a/b/", "../pic.png", "/a/pic.png"},
      {"/a/b/", "../img/pic.png", "/a/img/pic.png"},
      {"/", "../pic.png", "/pic.png"},
      {"/a/b/", "/etc/pic.png", "/etc/pic.png"},  // absolute paths are used as they are
      {"/a/b/", "../../pic.png", ""},             // never more than one level up
      {"/a/b/", "img/../../pic.png", ""},
      {"/a/b/", "..", ""},
      {"/a/b/", "x..y.png", "/a/b/x..y.png"},
      {"", "pic.png", ""},                         // no base folder: relative paths do not load
      {"/a/b/", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.url);
    EXPECT_EQ(c.path, ResolveImagePath(c.folder, c.url));
  }
  EXPECT_EQ("/a/", FolderWithSlash("/a"));
  EXPECT_EQ("/a/", FolderWithSlash("/a/"));
}

TEST(MarkdownImages, LoadsOncePerFileAndResolvesReferences) {
  TFakeImageLoader loader;
  loader.Add("/d/logo.png", 3, 4);
  TMarkdownImages images(&loader);
  images.SetFolder("/d");
  TMarkdownDocument doc;
  doc.LinkDefs[u"logo"].URL = u"logo.png";
  Image_Structure byRef;
  byRef.Ref = u"logo";
  Image_Structure byUrl;
  byUrl.URL = u"./logo.png";
  Image_Structure missing;
  missing.URL = u"none.png";
  ASSERT_NE(nullptr, images.Get(byRef, doc));
  EXPECT_EQ(3, images.Get(byUrl, doc)->Width());
  EXPECT_EQ(nullptr, images.Get(missing, doc));
  EXPECT_EQ(nullptr, images.Get(missing, doc));
  // The missing file is listed once although it was asked for twice, so a failure is remembered
  // just like a picture. Both ways of naming the logo resolve to one path and share one load.
  EXPECT_EQ((std::vector<std::string>{"/d/logo.png", "/d/none.png"}), loader.loads);
  // Clearing drops remembered failures too: the missing file is tried again, which makes three
  // loads.
  images.Clear();
  images.Get(missing, doc);
  EXPECT_EQ(3u, loader.loads.size());
}

}  // namespace
}  // namespace kelvra
