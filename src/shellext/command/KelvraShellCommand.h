// The command object served by the library: one entry for the selected files, offered to the
// newer menus through IExplorerCommand (each call brings its own selection) and to the classic
// menu through IShellExtInit and IContextMenu (the selection handed over once by Initialize).
// Also the class factory that creates it, and the process-wide counts of live objects and server
// locks that tell a host when the library may be unloaded.
//
// Objects are reference counted and destroyed by their last Release; they may be used from any
// thread, one call at a time per object (the classic menu's selection is not locked).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "KelvraShellCom.h"
#include "KelvraShellExt.h"

namespace kelvra {

// Live command objects and factories of the process, and server locks (LockServer).
int32_t LiveObjectCount();
int32_t ServerLockCount();

// Reference counting and live-object accounting shared by the command and the factory.
class TShellObjectBase {
 public:
  TShellObjectBase();
  TShellObjectBase(const TShellObjectBase&) = delete;
  TShellObjectBase& operator=(const TShellObjectBase&) = delete;

 protected:
  virtual ~TShellObjectBase();
  uint32_t AddRefImpl();
  uint32_t ReleaseImpl();

 private:
  std::atomic<uint32_t> references{0};
};

class TKelvraShellCommand final : public TShellObjectBase,
                                  public IExplorerCommand,
                                  public IShellExtInit,
                                  public IContextMenu {
 public:
  TKelvraShellCommand() = default;

  // IUnknown (one implementation behind the three interfaces).
  HRESULT QueryInterface(const TGuid& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }

  // IExplorerCommand.
  HRESULT GetTitle(IShellItemArray* items, char** name) override;
  HRESULT GetIcon(IShellItemArray* items, char** icon) override;
  HRESULT GetToolTip(IShellItemArray* items, char** tip) override;
  HRESULT GetCanonicalName(TGuid* guid) override;
  HRESULT GetState(IShellItemArray* items, int32_t okToBeSlow, uint32_t* state) override;
  HRESULT Invoke(IShellItemArray* items, IUnknown* bindContext) override;
  HRESULT GetFlags(uint32_t* flags) override;
  HRESULT EnumSubCommands(IUnknown** enumerator) override;

  // IShellExtInit.
  HRESULT Initialize(const void* folder, IDataObject* data, const void* programKey) override;

  // IContextMenu.
  HRESULT QueryContextMenu(IShellMenu* menu, uint32_t index, uint32_t firstId, uint32_t lastId,
                           uint32_t flags) override;
  HRESULT InvokeCommand(const TCmInvokeCommandInfo* info) override;
  HRESULT GetCommandString(uintptr_t commandId, uint32_t type, uint32_t* reserved, char* buffer,
                           uint32_t size) override;

 private:
  ~TKelvraShellCommand() override = default;

  // The classic menu's selection, set by Initialize.
  TPathArray paths;
  // The classic menu entry's icon reference, found at the first insertion ("" until then).
  std::string menuIcon;
};

class TKelvraShellFactory final : public TShellObjectBase, public IClassFactory {
 public:
  TKelvraShellFactory() = default;

  HRESULT QueryInterface(const TGuid& iid, void** object) override;
  uint32_t AddRef() override { return AddRefImpl(); }
  uint32_t Release() override { return ReleaseImpl(); }
  HRESULT CreateInstance(IUnknown* outer, const TGuid& iid, void** object) override;
  HRESULT LockServer(int32_t lock) override;

 private:
  ~TKelvraShellFactory() override = default;
};

// The library's DllGetClassObject and DllCanUnloadNow.
HRESULT GetShellClassObject(const TGuid* classId, const TGuid* iid, void** object);
HRESULT CanUnloadShellLibrary();

// The icon reference of the desktop program beside the library: its path followed by ",0".
std::string MainProgramIconReference();

}  // namespace kelvra
