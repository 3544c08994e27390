// The small component contract between libkelvrashell.so and its hosts (the launcher, the
// Nautilus extension, the registration tool). A host loads the library, asks DllGetClassObject
// for the class factory of kShellClassId, creates a command object and talks to it through the
// interfaces below; the library counts its live objects and server locks so that a host knows,
// from DllCanUnloadNow, when it may unload it.
//
// Rules of the contract:
// - Every method returns an HRESULT (negative means failure); no C++ exception crosses it.
// - Interface pointers are reference counted: whoever receives one (out parameter, QueryInterface)
//   owns one reference and gives it back with Release. Interfaces carry no virtual destructor:
//   objects are destroyed by their last Release, never by delete.
// - Texts are NUL-terminated bytes: UTF-8 for titles and tips, the file system's bytes for paths.
//   A text handed to the caller comes from CoTaskMemAlloc (the C heap); the caller frees it with
//   CoTaskMemFree.
// - Layouts and vtables are those of this header compiled by the same compiler family (Itanium
//   C++ ABI); hosts and library are built together.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kelvra {

// ---- Results -------------------------------------------------------------------------------

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t bits) { return static_cast<HRESULT>(bits); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002u);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111u);
inline constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201u);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// A system error (errno) as a result: the system facility (7) with the error's low 16 bits and
// the failure bit; 0 stays 0.
constexpr HRESULT HResultFromErrno(int error) {
  return error == 0 ? S_OK
                    : MakeHResult(0x80070000u | (static_cast<uint32_t>(error) & 0xFFFFu));
}

// "8007000E": a result as 8 uppercase hexadecimal digits.
inline std::string HResultHex(HRESULT hr) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
  return text;
}

// ---- Identifiers ---------------------------------------------------------------------------

struct TGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];

  friend constexpr bool operator==(const TGuid& a, const TGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
      if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
  }
};

// "{852D6F20-938B-4B11-A843-D66661A1EC59}": braces, uppercase hexadecimal digits, hyphens.
inline std::string GuidToString(const TGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), g.data2, g.data3, g.data4[0], g.data4[1],
                g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

// The command class served by libkelvrashell.so.
inline constexpr TGuid kShellClassId = {
    0x852D6F20, 0x938B, 0x4B11, {0xA8, 0x43, 0xD6, 0x66, 0x61, 0xA1, 0xEC, 0x59}};
// The command's canonical name (GetCanonicalName).
inline constexpr TGuid kShellCommandId = {
    0x05833EBA, 0xDA60, 0x4F11, {0x94, 0xF3, 0x0D, 0x67, 0x91, 0x5E, 0xD0, 0xE5}};

// Interface ids.
inline constexpr TGuid IID_IUnknown = {
    0x08254599, 0x6892, 0x48F7, {0x93, 0x05, 0x85, 0x4D, 0x35, 0xF7, 0x37, 0x0A}};
inline constexpr TGuid IID_IClassFactory = {
    0x55960147, 0x9589, 0x4D2D, {0x9F, 0x3B, 0xF4, 0x20, 0x7C, 0x1B, 0x33, 0x61}};
inline constexpr TGuid IID_IExplorerCommand = {
    0x0385B638, 0x0658, 0x4602, {0x92, 0xE1, 0x7F, 0x33, 0x49, 0xB9, 0x62, 0x52}};
inline constexpr TGuid IID_IShellExtInit = {
    0x063410C7, 0x7FDB, 0x474D, {0x9F, 0x98, 0xA0, 0xEF, 0x27, 0x46, 0x7C, 0xB5}};
inline constexpr TGuid IID_IContextMenu = {
    0xC242A297, 0xB204, 0x4C56, {0xAF, 0xFD, 0x50, 0x26, 0x49, 0x6A, 0x22, 0x95}};
inline constexpr TGuid IID_IShellItemArray = {
    0x16FB57D2, 0xE6E4, 0x449E, {0x84, 0x86, 0xC2, 0x69, 0x8C, 0x26, 0xE2, 0x29}};
inline constexpr TGuid IID_IShellItem = {
    0xEE3178DB, 0xFEF4, 0x40F9, {0x98, 0x0B, 0x67, 0x27, 0x71, 0x92, 0x65, 0xB0}};
inline constexpr TGuid IID_IDataObject = {
    0x6FAA85E6, 0x7FEB, 0x4065, {0xA0, 0x59, 0x09, 0x27, 0x36, 0xF9, 0x8D, 0x39}};

// ---- Memory --------------------------------------------------------------------------------

inline void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes); }
inline void CoTaskMemFree(void* block) { std::free(block); }

// ---- Constants -----------------------------------------------------------------------------

// Item attributes (IShellItem::GetAttributes).
inline constexpr uint32_t SFGAO_STREAM = 0x00400000u;      // the item has content (a file)
inline constexpr uint32_t SFGAO_FOLDER = 0x20000000u;      // the item holds other items
inline constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000u;  // the item has a file-system path
// Display name forms (IShellItem::GetDisplayName).
inline constexpr uint32_t SIGDN_FILESYSPATH = 0x80058000u;
// Command states (IExplorerCommand::GetState) and flags (GetFlags).
inline constexpr uint32_t ECS_ENABLED = 0;
inline constexpr uint32_t ECS_HIDDEN = 2;
inline constexpr uint32_t ECF_DEFAULT = 0;
// Menu building flags (IContextMenu::QueryContextMenu).
inline constexpr uint32_t CMF_DEFAULTONLY = 1;
// Kinds of text (IContextMenu::GetCommandString): 8-bit and UTF-16 forms.
inline constexpr uint32_t GCS_VERBA = 0;
inline constexpr uint32_t GCS_HELPTEXTA = 1;
inline constexpr uint32_t GCS_VALIDATEA = 2;
inline constexpr uint32_t GCS_VERBW = 4;
inline constexpr uint32_t GCS_HELPTEXTW = 5;
inline constexpr uint32_t GCS_VALIDATEW = 6;

// ---- Interfaces ----------------------------------------------------------------------------

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const TGuid& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  // outer must be null (no aggregation).
  virtual HRESULT CreateInstance(IUnknown* outer, const TGuid& iid, void** object) = 0;
  virtual HRESULT LockServer(int32_t lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// One selected item of a host (file manager, launcher).
class IShellItem : public IUnknown {
 public:
  // *attributes := the item's attributes within mask.
  virtual HRESULT GetAttributes(uint32_t mask, uint32_t* attributes) = 0;
  // *name := the item's name in the given form (CoTaskMemAlloc; the caller frees it).
  virtual HRESULT GetDisplayName(uint32_t form, char** name) = 0;

 protected:
  ~IShellItem() = default;
};

// The host's selection, in order.
class IShellItemArray : public IUnknown {
 public:
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual HRESULT GetItemAt(uint32_t index, IShellItem** item) = 0;

 protected:
  ~IShellItemArray() = default;
};

// What a host hands to IShellExtInit::Initialize: it offers its selection as an item array.
class IDataObject : public IUnknown {
 public:
  virtual HRESULT GetItemArray(IShellItemArray** items) = 0;

 protected:
  ~IDataObject() = default;
};

// The command of the newer menus: the host asks for title, tip and state with the selection,
// then invokes it.
class IExplorerCommand : public IUnknown {
 public:
  virtual HRESULT GetTitle(IShellItemArray* items, char** name) = 0;
  virtual HRESULT GetIcon(IShellItemArray* items, char** icon) = 0;
  virtual HRESULT GetToolTip(IShellItemArray* items, char** tip) = 0;
  virtual HRESULT GetCanonicalName(TGuid* guid) = 0;
  virtual HRESULT GetState(IShellItemArray* items, int32_t okToBeSlow, uint32_t* state) = 0;
  virtual HRESULT Invoke(IShellItemArray* items, IUnknown* bindContext) = 0;
  virtual HRESULT GetFlags(uint32_t* flags) = 0;
  virtual HRESULT EnumSubCommands(IUnknown** enumerator) = 0;

 protected:
  ~IExplorerCommand() = default;
};

// The classic menu's first step: the host hands over its selection once.
class IShellExtInit : public IUnknown {
 public:
  // folder and programKey are the host's and not used by the command.
  virtual HRESULT Initialize(const void* folder, IDataObject* data, const void* programKey) = 0;

 protected:
  ~IShellExtInit() = default;
};

// A host's menu, in place of a menu handle: the classic entry point inserts its entry here.
class IShellMenu {
 public:
  // Inserts an entry at position with the command id, text and icon reference (may be null).
  // False when the menu refuses it.
  virtual bool InsertItem(uint32_t position, uint32_t id, const char* text, const char* icon) = 0;

 protected:
  ~IShellMenu() = default;
};

// What the host passes to IContextMenu::InvokeCommand. verb is either a string or a command
// offset below 65536 carried in the pointer's value (CommandOffsetVerb).
struct TCmInvokeCommandInfo {
  uint32_t size = sizeof(TCmInvokeCommandInfo);
  uint32_t mask = 0;
  const char* verb = nullptr;
};

inline const char* CommandOffsetVerb(uintptr_t offset) {
  return reinterpret_cast<const char*>(offset);
}

class IContextMenu : public IUnknown {
 public:
  // The number of command ids used (0 or 1) as a non-negative result.
  virtual HRESULT QueryContextMenu(IShellMenu* menu, uint32_t index, uint32_t firstId,
                                   uint32_t lastId, uint32_t flags) = 0;
  virtual HRESULT InvokeCommand(const TCmInvokeCommandInfo* info) = 0;
  // GCS_* kinds; for the UTF-16 kinds buffer holds char16_t units and size counts them.
  virtual HRESULT GetCommandString(uintptr_t commandId, uint32_t type, uint32_t* reserved,
                                   char* buffer, uint32_t size) = 0;

 protected:
  ~IContextMenu() = default;
};

// ---- Exports of libkelvrashell.so ----------------------------------------------------------

inline constexpr const char* kShellLibraryName = "libkelvrashell.so";

extern "C" {
using TDllGetClassObject = HRESULT (*)(const TGuid* classId, const TGuid* iid, void** object);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();
// The reason of the last failed DllRegisterServer or DllUnregisterServer on the calling thread:
// a text (library-owned, valid until the next such call on that thread; "" when none) and, in
// *errorNumber when not null, the system error behind it (0 when none).
using TKelvraShellRegistrationError = const char* (*)(int* errorNumber);
}

// ---- Ownership helper ----------------------------------------------------------------------

// Holds one reference to an interface and releases it on destruction.
template <typename T>
class TComPtr {
 public:
  TComPtr() = default;
  TComPtr(const TComPtr&) = delete;
  TComPtr& operator=(const TComPtr&) = delete;
  TComPtr(TComPtr&& other) noexcept : pointer(other.pointer) { other.pointer = nullptr; }
  TComPtr& operator=(TComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer = other.pointer;
      other.pointer = nullptr;
    }
    return *this;
  }
  ~TComPtr() { Reset(); }

  T* Get() const { return pointer; }
  T* operator->() const { return pointer; }
  explicit operator bool() const { return pointer != nullptr; }
  // For out parameters: releases the held reference first.
  T** Put() {
    Reset();
    return &pointer;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  void Reset() {
    if (pointer != nullptr) pointer->Release();
    pointer = nullptr;
  }

 private:
  T* pointer = nullptr;
};

}  // namespace kelvra
