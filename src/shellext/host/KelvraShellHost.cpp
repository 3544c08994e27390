/*
 * Gives a host program both halves of its dealings with the shell library: a selection to pass in
 * and a command to run on it. ShellItemsFromPaths turns plain paths into records,
 * CreateShellItemArray wraps the records in a reference-counted array, and that array makes an
 * item object for each request. TShellLibrary::Load opens the library and looks up its exports;
 * CreateCommand then goes through the class factory, so it needs a successful Load first.
 */
#include "KelvraShellHost.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvra {

namespace {

template <typename T>
T Export(void* handle, const char* name) {
  // dlsym gives null for a name the library lacks, so a missing export leaves a null pointer and
  // does not make Load fail.
  return reinterpret_cast<T>(::dlsym(handle, name));
}

// Reference counting of the host's own small objects.
class THostObject {
 protected:
  uint32_t AddRefImpl() { return references.fetch_add(1) + 1; }
  uint32_t ReleaseImpl() {
    // fetch_sub returns the count before the subtraction: 1 means this was the last reference. The
    // result is kept in a local because the object is gone after the delete.
    const uint32_t left = references.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  virtual ~THostObject() = default;

 private:
  // Starts at 1 for the creator, so a new object is handed out without a further AddRef.
  std::atomic<uint32_t> references{1};
};

class TPathItem final : public THostObject, public IShellItem {
 public:
  explicit TPathItem(TShellItemData item) : data(std::move(item)) {}

  HRESULT QueryInterface(const TGuid& iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    // Both ids get the same IShellItem pointer. The cast matters: the class has two bases, and a
    // void pointer must hold the address of the interface part.
    if (!(iid == IID_IUnknown || iid == IID_IShellItem)) return E_NOINTERFACE;
    *object = static_cast<IShellItem*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetAttributes(uint32_t mask, uint32_t* attributes) override {
    if (attributes == nullptr) return E_INVALIDARG;
    uint32_t all = 0;
    // A folder with a path has SFGAO_FILESYSTEM and SFGAO_FOLDER; asked with the mask SFGAO_FOLDER
    // alone, it reports just that bit.
    if (!data.path.empty()) all |= SFGAO_FILESYSTEM;
    all |= data.isFolder ? SFGAO_FOLDER : SFGAO_STREAM;
    *attributes = all & mask;
    return S_OK;
  }

  HRESULT GetDisplayName(uint32_t form, char** name) override {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    if (form != SIGDN_FILESYSPATH || data.path.empty()) return E_FAIL;
    // The caller owns the copy; the extra byte holds the terminating null.
    char* copy = static_cast<char*>(CoTaskMemAlloc(data.path.size() + 1));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, data.path.c_str(), data.path.size() + 1);
    *name = copy;
    return S_OK;
  }

 private:
  ~TPathItem() override = default;
  const TShellItemData data;
};

class TPathItemArray final : public THostObject, public IShellItemArray {
 public:
  explicit TPathItemArray(std::vector<TShellItemData> list) : items(std::move(list)) {}

  HRESULT QueryInterface(const TGuid& iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IShellItemArray)) return E_NOINTERFACE;
    *object = static_cast<IShellItemArray*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  HRESULT GetCount(uint32_t* count) override {
    if (count == nullptr) return E_INVALIDARG;
    *count = static_cast<uint32_t>(items.size());
    return S_OK;
  }

  HRESULT GetItemAt(uint32_t index, IShellItem** item) override {
    if (item == nullptr) return E_INVALIDARG;
    *item = nullptr;
    // Each valid call creates a separate item with its own copy of the record, so an item may
    // outlive the array.
    if (index >= items.size()) return E_INVALIDARG;
    *item = new TPathItem(items[index]);
    return S_OK;
  }

 private:
  ~TPathItemArray() override = default;
  const std::vector<TShellItemData> items;
};

}  // namespace

IShellItemArray* CreateShellItemArray(std::vector<TShellItemData> items) {
  return new TPathItemArray(std::move(items));
}

std::vector<TShellItemData> ShellItemsFromPaths(const std::vector<std::string>& paths) {
  std::string folder;
  // With a null buffer getcwd allocates the result by malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  if (cwd) folder = std::string(cwd.get());
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::vector<TShellItemData> items;
  items.reserve(paths.size());
  for (const std::string& path : paths) {
    // Empty paths are dropped, so the result can be shorter than the input.
    if (path.empty()) continue;
    TShellItemData item;
    item.path = path[0] == '/' ? path : folder + path;
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
    // counts as a file.
    item.isFolder = ::stat(item.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    items.push_back(std::move(item));
  }
  return items;
}

TShellLibrary::~TShellLibrary() {
  // Unloading while the library still has live objects would remove the code they run, so any
  // answer but S_OK leaves it loaded.
  if (handle != nullptr && (canUnloadNow == nullptr || canUnloadNow() == S_OK)) ::dlclose(handle);
}

bool TShellLibrary::Load(const std::string& path, std::string* err) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first call.
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    if (err != nullptr) *err = reason != nullptr ? reason : path;
    return false;
  }
  getClassObject = Export<TDllGetClassObject>(handle, "DllGetClassObject");
  canUnloadNow = Export<TDllCanUnloadNow>(handle, "DllCanUnloadNow");
  registerServer = Export<TDllRegisterServer>(handle, "DllRegisterServer");
  unregisterServer = Export<TDllUnregisterServer>(handle, "DllUnregisterServer");
  registrationError = Export<TKelvraShellRegistrationError>(handle, "KelvraShellRegistrationError");
  return true;
}

HRESULT TShellLibrary::CreateCommand(IExplorerCommand** command) const {
  if (command == nullptr) return E_INVALIDARG;
  *command = nullptr;
  if (getClassObject == nullptr) return E_NOINTERFACE;
  TComPtr<IClassFactory> factory;
  const HRESULT hr = getClassObject(&kShellClassId, &IID_IClassFactory, factory.PutVoid());
  if (Failed(hr)) return hr;
  return factory->CreateInstance(nullptr, IID_IExplorerCommand, reinterpret_cast<void**>(command));
}

}  // namespace kelvra
