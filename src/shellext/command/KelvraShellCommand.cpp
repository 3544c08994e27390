/*
 * Serves one menu entry for the selected files through COM interfaces, together with the factory
 * that creates the command object. The newer menu's title, tip, state and Invoke calls read their
 * paths from the item array they receive, while the classic menu calls Initialize first and its
 * later calls use the paths stored there. Both routes sort the paths with Classify and end in
 * LaunchMain. The shared base class counts objects as they come and go, LockServer counts host
 * locks, and CanUnloadShellLibrary answers from both counts.
 */
#include "KelvraShellCommand.h"

#include <cxxabi.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <typeinfo>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

std::atomic<int32_t> gLiveObjects{0};
std::atomic<int32_t> gServerLocks{0};

// Hands a text to the caller in memory it frees with CoTaskMemFree.
HRESULT HandOutText(const std::string& text, char** out) {
  // The extra byte holds the terminator. On failure out is left untouched, so callers set it to
  // null beforehand.
  char* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return S_OK;
}

std::string ClassNameOf(const std::exception& error) {
  int status = 0;
  // The demangler returns memory from malloc, hence free as the deleter. typeid on the reference
  // gives the type actually thrown, not std::exception.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(error).name());
}

// "<class name> <message>" of the exception being handled.
std::string CurrentErrorText() {
  try {
    // Rethrows the exception in flight to sort it by type; outside a catch block this would end in
    // std::terminate.
    throw;
  } catch (const std::exception& error) {
    return ClassNameOf(error) + " " + error.what();
  } catch (...) {
    return "unknown error";
  }
}

// The longest prefix of text, in bytes, that fits in limit bytes without cutting a UTF-8
// character.
std::size_t Utf8PrefixBytes(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  // text[end] is the first byte left out; while it is a continuation byte (10xxxxxx) the cut lies
  // inside a character and moves back. With the bytes 61 C3 A9 and a limit of 2, text[2] is A9, so
  // end drops to 1 and only 61 is kept.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  return end;
}

// Same for UTF-16 units: never half of a surrogate pair.
std::size_t Utf16PrefixUnits(const std::u16string& text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  // One step back is enough because a pair has two units. For 0061 D83D DE00 and a limit of 2,
  // text[2] is a low surrogate, so the result is 1 and the whole pair is dropped.
  if (end > 0 && text[end] >= 0xDC00 && text[end] <= 0xDFFF) --end;
  return end;
}

}  // namespace

int32_t LiveObjectCount() { return gLiveObjects.load(); }
int32_t ServerLockCount() { return gServerLocks.load(); }

std::string MainProgramIconReference() {
  return LibraryFolder() + std::string(kMainProgramName) + ",0";
}

// ---- Reference counting --------------------------------------------------------------------

TShellObjectBase::TShellObjectBase() { gLiveObjects.fetch_add(1); }
// Runs after the derived class's members are destroyed, so an object counts as live until its
// content is gone.
TShellObjectBase::~TShellObjectBase() { gLiveObjects.fetch_sub(1); }

uint32_t TShellObjectBase::AddRefImpl() { return references.fetch_add(1) + 1; }

uint32_t TShellObjectBase::ReleaseImpl() {
  // fetch_sub returns the value before the subtraction, so just one caller sees 0 and deletes. The
  // result sits in a local because references is gone after the delete.
  const uint32_t left = references.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// ---- Command: IUnknown ---------------------------------------------------------------------

HRESULT TKelvraShellCommand::QueryInterface(const TGuid& iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  // Both ids get the IExplorerCommand pointer, since COM compares IUnknown pointers to tell
  // whether two interfaces belong to one object. The casts matter: each interface base may sit at
  // its own address inside the object, and a void* keeps no type to correct it later.
  if (iid == IID_IUnknown || iid == IID_IExplorerCommand) {
    *object = static_cast<IExplorerCommand*>(this);
  } else if (iid == IID_IShellExtInit) {
    *object = static_cast<IShellExtInit*>(this);
  } else if (iid == IID_IContextMenu) {
    *object = static_cast<IContextMenu*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

// ---- Command: IExplorerCommand --------------------------------------------------------------

HRESULT TKelvraShellCommand::GetTitle(IShellItemArray* items, char** name) {
  try {
    if (name == nullptr) return E_INVALIDARG;
    *name = nullptr;
    // Without usable items Classify gives laNone, for which ActionTitle falls back to the split
    // title, so the caller still gets a text.
    return HandOutText(ActionTitle(Classify(PathsFromItems(items))), name);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::GetIcon(IShellItemArray* /*items*/, char** icon) {
  try {
    if (icon == nullptr) return E_INVALIDARG;
    *icon = nullptr;
    return HandOutText(MainProgramIconReference(), icon);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::GetToolTip(IShellItemArray* items, char** tip) {
  try {
    if (tip == nullptr) return E_INVALIDARG;
    *tip = nullptr;
    return HandOutText(ActionToolTip(Classify(PathsFromItems(items))), tip);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::GetCanonicalName(TGuid* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  *guid = kShellCommandId;
  return S_OK;
}

HRESULT TKelvraShellCommand::GetState(IShellItemArray* items, int32_t okToBeSlow, uint32_t* state) {
  if (state == nullptr) return E_INVALIDARG;
  *state = ECS_HIDDEN;
  try {
    const TPathArray selection = PathsFromItems(items);
    // The entry stays hidden unless there is at least one usable path. okToBeSlow is only logged;
    // the selection is read in full either way.
    if (Classify(selection) != TLaunchAction::laNone) *state = ECS_ENABLED;
    DebugLog("GetState slow=" + std::to_string(okToBeSlow) + " state=" + std::to_string(*state) +
             " " + DescribeFiles(selection));
    return S_OK;
  } catch (...) {
    *state = ECS_HIDDEN;
    DebugLog("GetState: " + CurrentErrorText());
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::Invoke(IShellItemArray* items, IUnknown* /*bindContext*/) {
  try {
    const TPathArray selection = PathsFromItems(items);
    DebugLog("Invoke " + DescribeFiles(selection));
    LogContext();
    // Uses the selection of this call, not the paths member, so Initialize need not have run.
    const HRESULT result = LaunchMain(Classify(selection), selection);
    DebugLog("Invoke -> " + HResultHex(result));
    return result;
  } catch (...) {
    DebugLog("Invoke: " + CurrentErrorText());
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::GetFlags(uint32_t* flags) {
  if (flags == nullptr) return E_INVALIDARG;
  *flags = ECF_DEFAULT;
  return S_OK;
}

HRESULT TKelvraShellCommand::EnumSubCommands(IUnknown** enumerator) {
  if (enumerator != nullptr) *enumerator = nullptr;
  return E_NOTIMPL;
}

// ---- Command: IShellExtInit ------------------------------------------------------------------

HRESULT TKelvraShellCommand::Initialize(const void* /*folder*/, IDataObject* data,
                                        const void* /*programKey*/) {
  try {
    // Cleared before anything can fail, so a failed call leaves no earlier selection behind and
    // QueryContextMenu then adds no entry.
    paths.clear();
    if (data == nullptr) return E_INVALIDARG;
    TComPtr<IShellItemArray> items;
    if (Failed(data->GetItemArray(items.Put())) || !items) return E_INVALIDARG;
    paths = PathsFromItems(items.Get());
    return paths.empty() ? E_FAIL : S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- Command: IContextMenu -------------------------------------------------------------------

HRESULT TKelvraShellCommand::QueryContextMenu(IShellMenu* menu, uint32_t index, uint32_t firstId,
                                              uint32_t lastId, uint32_t flags) {
  try {
    // The classic menu reads a success value as the number of command ids used, so 0 means that
    // nothing was added and 1, below, that firstId was taken. firstId > lastId means no id is left
    // to use.
    if ((flags & CMF_DEFAULTONLY) != 0 || firstId > lastId || menu == nullptr) return 0;
    const TLaunchAction action = Classify(paths);
    if (action == TLaunchAction::laNone) return 0;
    // While the program is missing menuIcon stays empty, so the entry goes in without an icon and
    // the next call looks again.
    if (menuIcon.empty() && LongFileExists(LibraryFolder() + std::string(kMainProgramName))) {
      menuIcon = MainProgramIconReference();
    }
    const std::string title = ActionTitle(action);
    const bool inserted = menu->InsertItem(index, firstId, title.c_str(),
                                           menuIcon.empty() ? nullptr : menuIcon.c_str());
    return inserted ? 1 : 0;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::InvokeCommand(const TCmInvokeCommandInfo* info) {
  try {
    if (info == nullptr) return E_INVALIDARG;
    const uintptr_t verbValue = reinterpret_cast<uintptr_t>(info->verb);
    // The verb field holds either a string pointer or a small number, the entry's offset from
    // firstId. Values below 65536 are numbers and must be sorted out before EqualsNoCase reads
    // through the pointer; only offset 0 is accepted because one entry is inserted.
    if (verbValue < 65536) {
      if (verbValue != 0) return E_FAIL;
    } else if (!EqualsNoCase(info->verb, kShellVerb)) {
      return E_FAIL;
    }
    return LaunchMain(Classify(paths), paths);
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT TKelvraShellCommand::GetCommandString(uintptr_t commandId, uint32_t type,
                                              uint32_t* /*reserved*/, char* buffer,
                                              uint32_t size) {
  try {
    if (commandId != 0) return E_INVALIDARG;
    std::string text;
    switch (type) {
      case GCS_VERBA:
      case GCS_VERBW:
        text = kShellVerb;
        break;
      case GCS_HELPTEXTA:
      case GCS_HELPTEXTW:
        text = ActionToolTip(Classify(paths));
        break;
      case GCS_VALIDATEA:
      // Answered before the buffer check below, so a validation query may come without a buffer.
      case GCS_VALIDATEW:
        return S_OK;
      default:
        return E_INVALIDARG;
    }
    // A size of 0 must stop here, or size - 1 below would wrap to a huge limit.
    if (buffer == nullptr || size == 0) return E_INVALIDARG;
    if (type == GCS_VERBW || type == GCS_HELPTEXTW) {
      const std::u16string wide = Utf8ToWide(text);
      // For the wide types size counts UTF-16 units, for the others bytes; one is kept for the
      // terminator. With the verb "kelvra" and size 4, three units and the terminator are written.
      const std::size_t units = Utf16PrefixUnits(wide, size - 1);
      char16_t* out = reinterpret_cast<char16_t*>(buffer);
      std::memcpy(out, wide.data(), units * sizeof(char16_t));
      out[units] = u'\0';
    } else {
      const std::size_t bytes = Utf8PrefixBytes(text, size - 1);
      std::memcpy(buffer, text.data(), bytes);
      buffer[bytes] = '\0';
    }
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// ---- Factory -------------------------------------------------------------------------------

HRESULT TKelvraShellFactory::QueryInterface(const TGuid& iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) return E_NOINTERFACE;
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

HRESULT TKelvraShellFactory::CreateInstance(IUnknown* outer, const TGuid& iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (outer != nullptr) return CLASS_E_NOAGGREGATION;
  try {
    TKelvraShellCommand* command = new TKelvraShellCommand();
    // A new object starts at 0 references. This one makes it 1, a successful QueryInterface 2, and
    // the Release below leaves the caller holding the only one.
    command->AddRef();
    const HRESULT hr = command->QueryInterface(iid, object);
    command->Release();  // frees it again when the interface was refused
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT TKelvraShellFactory::LockServer(int32_t lock) {
  if (lock != 0) {
    // A lock keeps the library loaded even while no object exists; each needs a matching call with
    // 0.
    gServerLocks.fetch_add(1);
  } else {
    gServerLocks.fetch_sub(1);
  }
  return S_OK;
}

// ---- Exports -------------------------------------------------------------------------------

HRESULT GetShellClassObject(const TGuid* classId, const TGuid* iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (classId == nullptr || iid == nullptr) return E_INVALIDARG;
  if (!(*classId == kShellClassId)) return CLASS_E_CLASSNOTAVAILABLE;
  try {
    // Same counting as in CreateInstance. The factory is a live object too, so holding it alone
    // keeps CanUnloadShellLibrary at S_FALSE.
    TKelvraShellFactory* factory = new TKelvraShellFactory();
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(*iid, object);
    factory->Release();
    return hr;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CanUnloadShellLibrary() {
  // Either count is enough to refuse: one command and no locks gives S_FALSE, and S_OK needs both
  // at zero.
  return LiveObjectCount() != 0 || ServerLockCount() != 0 ? S_FALSE : S_OK;
}

}  // namespace kelvra
