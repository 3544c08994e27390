// The Nautilus extension: one menu entry for the selected files whose title says what will
// happen ("Split with Kelvra", "Unite with Kelvra", "Open project with Kelvra"). It holds no
// logic of its own: the selection goes to the command of libkelvrashell.so, found beside this
// module's real file (registration links the module into Nautilus's extension folder), through
// the library's exports, exactly as the launcher does.
//
// Nautilus calls it on its main thread. The library is loaded once and stays loaded with the
// module; an entry keeps its command and selection until Nautilus drops the entry.
#include <dlfcn.h>

#include <gio/gio.h>
#include <glib-object.h>

// The header declares the module entry points without C linkage for C++ readers; GLib's own
// headers, included above, are not read again inside the block.
extern "C" {
#include <nautilus-extension.h>
}

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "KelvraShellHost.h"

namespace {

using namespace kelvra;

TShellLibrary* LoadedLibrary() {
  static TShellLibrary* library = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LoadedLibrary), &info) == 0 || info.dli_fname == nullptr) {
      return static_cast<TShellLibrary*>(nullptr);
    }
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(info.dli_fname, nullptr), &std::free);
    std::string folder = real ? real.get() : info.dli_fname;
    folder.erase(folder.rfind('/') + 1);
    auto* loaded = new TShellLibrary();  // stays for the life of the process, like the module
    std::string err;
    if (!loaded->Load(folder + kShellLibraryName, &err)) {
      g_warning("Kelvra: cannot load %s%s (%s)", folder.c_str(), kShellLibraryName, err.c_str());
      delete loaded;
      return static_cast<TShellLibrary*>(nullptr);
    }
    return loaded;
  }();
  return library;
}

constexpr const char* kCommandKey = "kelvra-command";
constexpr const char* kItemsKey = "kelvra-items";

void ReleaseInterface(gpointer pointer) {
  if (pointer != nullptr) static_cast<IUnknown*>(pointer)->Release();
}

std::string TakeText(char* text) {
  std::string copy = text != nullptr ? text : "";
  CoTaskMemFree(text);
  return copy;
}

void OnActivate(NautilusMenuItem* item, gpointer /*unused*/) {
  auto* command = static_cast<IExplorerCommand*>(g_object_get_data(G_OBJECT(item), kCommandKey));
  auto* items = static_cast<IShellItemArray*>(g_object_get_data(G_OBJECT(item), kItemsKey));
  if (command == nullptr || items == nullptr) return;
  const HRESULT hr = command->Invoke(items, nullptr);
  if (Failed(hr)) g_warning("Kelvra: the command failed (0x%s)", HResultHex(hr).c_str());
}

std::vector<TShellItemData> SelectionOf(GList* files) {
  std::vector<TShellItemData> items;
  for (GList* node = files; node != nullptr; node = node->next) {
    NautilusFileInfo* file = NAUTILUS_FILE_INFO(node->data);
    TShellItemData item;
    if (GFile* location = nautilus_file_info_get_location(file)) {
      if (char* path = g_file_get_path(location)) {
        item.path = path;
        g_free(path);
      }
      g_object_unref(location);
    }
    item.isFolder = nautilus_file_info_is_directory(file) != FALSE;
    items.push_back(std::move(item));
  }
  return items;
}

GList* GetFileItems(NautilusMenuProvider* /*provider*/, GList* files) {
  TShellLibrary* library = LoadedLibrary();
  if (library == nullptr || files == nullptr) return nullptr;
  TComPtr<IExplorerCommand> command;
  if (Failed(library->CreateCommand(command.Put()))) return nullptr;
  TComPtr<IShellItemArray> items;
  *items.Put() = CreateShellItemArray(SelectionOf(files));
  uint32_t state = ECS_HIDDEN;
  if (Failed(command->GetState(items.Get(), 0, &state)) || state == ECS_HIDDEN) return nullptr;
  char* title = nullptr;
  char* tip = nullptr;
  if (Failed(command->GetTitle(items.Get(), &title))) return nullptr;
  const std::string label = TakeText(title);
  const std::string toolTip = Succeeded(command->GetToolTip(items.Get(), &tip)) ? TakeText(tip) : "";

  NautilusMenuItem* item = nautilus_menu_item_new("KelvraShell::command", label.c_str(), toolTip.c_str(), nullptr);
  command->AddRef();
  g_object_set_data_full(G_OBJECT(item), kCommandKey, command.Get(), ReleaseInterface);
  items->AddRef();
  g_object_set_data_full(G_OBJECT(item), kItemsKey, items.Get(), ReleaseInterface);
  g_signal_connect(item, "activate", G_CALLBACK(OnActivate), nullptr);
  return g_list_append(nullptr, item);
}

void MenuProviderInit(gpointer iface, gpointer /*data*/) {
  static_cast<NautilusMenuProviderInterface*>(iface)->get_file_items = GetFileItems;
}

GType gProviderType = 0;

}  // namespace

extern "C" {

// Nautilus hands its module; without one (a test host) the type is registered statically.
__attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module) {
  if (gProviderType != 0) return;
  const GTypeInfo info = {sizeof(GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                          sizeof(GObject), 0, nullptr, nullptr};
  const GInterfaceInfo menuProvider = {MenuProviderInit, nullptr, nullptr};
  if (module != nullptr) {
    gProviderType = g_type_module_register_type(module, G_TYPE_OBJECT, "KelvraShellMenuProvider", &info,
                                                static_cast<GTypeFlags>(0));
    g_type_module_add_interface(module, gProviderType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
  } else {
    gProviderType = g_type_register_static(G_TYPE_OBJECT, "KelvraShellMenuProvider", &info,
                                           static_cast<GTypeFlags>(0));
    g_type_add_interface_static(gProviderType, NAUTILUS_TYPE_MENU_PROVIDER, &menuProvider);
  }
}

__attribute__((visibility("default"))) void nautilus_module_shutdown(void) {}

__attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* count) {
  *types = &gProviderType;
  *count = gProviderType != 0 ? 1 : 0;
}

}  // extern "C"
