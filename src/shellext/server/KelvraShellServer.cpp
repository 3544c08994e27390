// The exports of libkelvrashell.so: the class object for hosts, the unload test, and the
// system-wide ("classic") registration that the registration tool calls. Nothing is thrown out
// of an export.
#include <string>

#include "KelvraShellCom.h"
#include "KelvraShellCommand.h"
#include "KelvraShellExt.h"
#include "KelvraShellInstall.h"

namespace {

// The reason of the calling thread's last failed registration call.
thread_local kelvra::TInstallError gRegistrationError;

kelvra::HRESULT RegistrationResult(bool ok, const kelvra::TInstallError& error) {
  gRegistrationError = ok ? kelvra::TInstallError() : error;
  return ok ? kelvra::S_OK : kelvra::SELFREG_E_CLASS;
}

}  // namespace

#define KELVRA_EXPORT extern "C" __attribute__((visibility("default")))

KELVRA_EXPORT kelvra::HRESULT DllGetClassObject(const kelvra::TGuid* classId,
                                                const kelvra::TGuid* iid, void** object) {
  try {
    return kelvra::GetShellClassObject(classId, iid, object);
  } catch (...) {
    return kelvra::E_OUTOFMEMORY;
  }
}

KELVRA_EXPORT kelvra::HRESULT DllCanUnloadNow() { return kelvra::CanUnloadShellLibrary(); }

KELVRA_EXPORT kelvra::HRESULT DllRegisterServer() {
  try {
    kelvra::TInstallError error;
    const bool ok = kelvra::RegisterSystemExtension(kelvra::LibraryFolder(), &error);
    return RegistrationResult(ok, error);
  } catch (...) {
    return RegistrationResult(false, {"unexpected error", 0});
  }
}

KELVRA_EXPORT kelvra::HRESULT DllUnregisterServer() {
  try {
    kelvra::TInstallError error;
    const bool ok = kelvra::UnregisterSystemExtension(&error);
    return RegistrationResult(ok, error);
  } catch (...) {
    return RegistrationResult(false, {"unexpected error", 0});
  }
}

KELVRA_EXPORT const char* KelvraShellRegistrationError(int* errorNumber) {
  if (errorNumber != nullptr) *errorNumber = gRegistrationError.errorNumber;
  return gRegistrationError.text.c_str();
}
