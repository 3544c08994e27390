// The Nautilus extension as Nautilus uses it: loaded through a link in an extension folder,
// asked for its entries with file objects, its entry activated.
#include <dlfcn.h>
#include <gio/gio.h>
#include <glib-object.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <nautilus-extension.h>
}

#include "KelvraTestSupport.h"

namespace kelvra::test {
namespace {

// ---- A file object of our own, as Nautilus would hand it ----------------------------------

struct TFakeFileInfo {
  // Has to stay the first member: GObject and the casts below treat one pointer as both GObject
  // and TFakeFileInfo.
  GObject parent;
  GFile* location;
  gboolean isFolder;
};
struct TFakeFileInfoClass {
  GObjectClass parent;
};

// Hands out a new reference, which the caller releases; the fake keeps its own until FakeFinalize.
GFile* FakeLocation(NautilusFileInfo* file) {
  return G_FILE(g_object_ref(reinterpret_cast<TFakeFileInfo*>(file)->location));
}
gboolean FakeIsDirectory(NautilusFileInfo* file) { return reinterpret_cast<TFakeFileInfo*>(file)->isFolder; }

// Drops the location, then chains up so that GObject can free the instance. The parent is looked
// up from the object's own class, which is right only while no type derives from this one: for a
// derived object the lookup would return this class again and recurse.
void FakeFinalize(GObject* object) {
  g_object_unref(reinterpret_cast<TFakeFileInfo*>(object)->location);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)))->finalize(object);
}

GType FakeFileInfoType() {
  // A GType name can be registered once per process, so the static initializer runs the
  // registration on first use and later calls reuse the result.
  static const GType type = [] {
    const GTypeInfo info = {sizeof(TFakeFileInfoClass), nullptr, nullptr,
                            [](gpointer klass, gpointer) { G_OBJECT_CLASS(klass)->finalize = FakeFinalize; },
                            nullptr, nullptr, sizeof(TFakeFileInfo), 0, nullptr, nullptr};
    const GType registered = g_type_register_static(G_TYPE_OBJECT, "KelvraTestFileInfo", &info,
                                                    static_cast<GTypeFlags>(0));
    // Only the location and the folder question are answered. If the extension comes to ask a file
    // for more, such as its name, the method has to be added here.
    const GInterfaceInfo fileInfo = {
        [](gpointer iface, gpointer) {
          auto* methods = static_cast<NautilusFileInfoInterface*>(iface);
          methods->get_location = FakeLocation;
          methods->is_directory = FakeIsDirectory;
        },
        nullptr, nullptr};
    g_type_add_interface_static(registered, NAUTILUS_TYPE_FILE_INFO, &fileInfo);
    return registered;
  }();
  return type;
}

// "/d/x" a file, "/d/x/" a folder, "sftp://..." a file without a local path.
GList* FakeFiles(const std::vector<std::string>& names) {
  GList* files = nullptr;
  for (const std::string& name : names) {
    auto* file = static_cast<TFakeFileInfo*>(g_object_new(FakeFileInfoType(), nullptr));
    const bool isFolder = name.back() == '/';
    // A leading "/" selects a local path and anything else is read as a URI. Both this test and
    // back() above need a non-empty name.
    file->location = name[0] == '/' ? g_file_new_for_path(name.c_str()) : g_file_new_for_uri(name.c_str());
    file->isFolder = isFolder;
    // Appending keeps the caller's order, which the launch test relies on when it compares the
    // command line. The list owns one reference to each file.
    files = g_list_append(files, file);
  }
  return files;
}

// ---- The extension, loaded from a link ----------------------------------------------------

class ShellNautilus : public ::testing::Test {
 protected:
  // Runs once for the suite, since the module registers types that last as long as the process.
  // Both libraries are copied side by side into install, while only a link goes into ext. The
  // launch test expects install/Kelvra, so the program must be found beside the real file, not
  // beside the link.
  static void SetUpTestSuite() {
    install = new TScopedTempDir();
    std::filesystem::copy_file(KELVRA_SHELL_LIBRARY, *install / "libkelvrashell.so");
    std::filesystem::copy_file(KELVRA_SHELL_NAUTILUS, *install / "libkelvrashell-nautilus.so");
    ::mkdir((*install / "ext").c_str(), 0755);
    const std::string link = *install / "ext/libkelvrashell-nautilus.so";
    ASSERT_EQ(0, ::symlink((*install / "libkelvrashell-nautilus.so").c_str(), link.c_str()));
    void* module = ::dlopen(link.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << ::dlerror();
    auto initialize = reinterpret_cast<void (*)(GTypeModule*)>(::dlsym(module, "nautilus_module_initialize"));
    auto listTypes = reinterpret_cast<void (*)(const GType**, int*)>(::dlsym(module, "nautilus_module_list_types"));
    ASSERT_NE(nullptr, initialize);
    ASSERT_NE(nullptr, listTypes);
    // Initializing comes before listing, the order in which Nautilus calls these entry points: the
    // first registers the types that the second reports.
    initialize(nullptr);
    const GType* types = nullptr;
    int count = 0;
    listTypes(&types, &count);
    ASSERT_EQ(1, count);
    providerType = types[0];
    ASSERT_TRUE(g_type_is_a(providerType, NAUTILUS_TYPE_MENU_PROVIDER));
  }

  // The module stays loaded (as in Nautilus); only its folder goes.
  static void TearDownTestSuite() {
    delete install;
    install = nullptr;
  }

  void SetUp() override {
    // Stops the test if the suite's set-up returned before it had a type to store, instead of
    // passing an invalid type to g_object_new.
    ASSERT_NE(G_TYPE_INVALID, providerType);
    ::setenv("KELVRA_SHELL_TEST_LOG", (work / "launch.log").c_str(), 1);
    provider = G_OBJECT(g_object_new(providerType, nullptr));
  }
  void TearDown() override {
    g_object_unref(provider);
    ::unsetenv("KELVRA_SHELL_TEST_LOG");
  }

  struct TEntry {
    std::string label;
    std::string tip;
    NautilusMenuItem* item;
  };
  // The entries offered for the files (the list and the files are released here; the items
  // stay alive until ReleaseEntries).
  std::vector<TEntry> EntriesFor(const std::vector<std::string>& names) {
    GList* files = FakeFiles(names);
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
    // The files are released before any entry is activated, so an item must hold for itself
    // whatever it needs to start the action.
    g_list_free_full(files, g_object_unref);
    std::vector<TEntry> entries;
    for (GList* node = items; node != nullptr; node = node->next) {
      char* label = nullptr;
      char* tip = nullptr;
      // g_object_get returns newly allocated strings; they are copied into the entry and freed
      // below. A null label or tip becomes "".
      g_object_get(node->data, "label", &label, "tip", &tip, nullptr);
      entries.push_back({label != nullptr ? label : "", tip != nullptr ? tip : "", NAUTILUS_MENU_ITEM(node->data)});
      g_free(label);
      g_free(tip);
    }
    // Frees the list nodes only. The reference to each item passes to kept, so the returned
    // entries merely borrow their items and callers must not unref them.
    g_list_free(items);
    kept.insert(kept.end(), entries.begin(), entries.end());
    return entries;
  }
  std::string TestLog() const {
    return PathExists(work / "launch.log") ? ReadFile(work / "launch.log") : std::string();
  }

  static TScopedTempDir* install;
  static GType providerType;
  TScopedTempDir work;
  GObject* provider = nullptr;
  std::vector<TEntry> kept;

 public:
  ~ShellNautilus() override {
    // The destructor runs after TearDown, so the items are released after the test's own reference
    // to the provider.
    for (TEntry& entry : kept) g_object_unref(entry.item);
  }
};

TScopedTempDir* ShellNautilus::install = nullptr;
GType ShellNautilus::providerType = G_TYPE_INVALID;

TEST_F(ShellNautilus, TitleSaysWhatWillHappen) {
  struct TCase {
    std::vector<std::string> files;
    const char* label;
  };
  const TCase cases[] = {
      {{"/d/a.001", "/d/a.002", "/d/a.kvd"}, "Unite with Kelvra"},
      {{"/d/p.kvc"}, "Open project with Kelvra"},
      {{"/d/p.kvc", "/d/a.txt"}, "Split with Kelvra"},
      {{"/d/folder/", "/d/a.txt"}, "Split with Kelvra"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<TEntry> entries = EntriesFor(c.files);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(c.label, entries[0].label);
    EXPECT_FALSE(entries[0].tip.empty());
  }
}

// A selection needs at least one file with a local path: folders alone, or a remote file alone,
// give no entry.
TEST_F(ShellNautilus, NoEntryWithoutFiles) {
  EXPECT_TRUE(EntriesFor({"/d/one/", "/d/two/"}).empty());
  EXPECT_TRUE(EntriesFor({"sftp://host/d/a.txt"}).empty());
}

TEST_F(ShellNautilus, ActivatingTheEntryStartsTheAction) {
  const std::vector<TEntry> entries = EntriesFor({"/d/a.001", "/d/a.002"});
  ASSERT_EQ(1u, entries.size());
  // Asking for the entries must not start anything yet.
  EXPECT_EQ("", TestLog());
  nautilus_menu_item_activate(entries[0].item);
  // Two parts are selected, but only the first is passed on. The log is read without waiting, so
  // its line must be written before activation returns.
  EXPECT_EQ(*install / "Kelvra --unite /d/a.001\n", TestLog());

  const std::vector<TEntry> split = EntriesFor({"/d/a b.txt", "sftp://host/x", "/d/c.txt"});
  ASSERT_EQ(1u, split.size());
  nautilus_menu_item_activate(split[0].item);
  // The log grows with each launch, so the first line is expected again. The sftp file is dropped
  // from the mixed selection, and the path with a space appears in single quotes.
  EXPECT_EQ(*install / "Kelvra --unite /d/a.001\n" + *install / "Kelvra '/d/a b.txt' /d/c.txt\n", TestLog());
}

}  // namespace
}  // namespace kelvra::test
