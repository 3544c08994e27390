/*
 * Holds the process-wide store in one mutex-guarded slot; readers take a shared copy of the
 * pointer, and a swap returns the old one, so replacing a store does not end reads already under
 * way on it.
 */
#include "KelvraRegistry.h"

#include <mutex>
#include <utility>

namespace kelvra {

namespace {

// Nothing is registered on Linux until the installer keeps its values somewhere.
class TEmptyRegistryStore final : public TRegistryStore {
 public:
  bool ReadString(TRegistryHive, const std::string&, const std::string&,
                  std::string*) const override {
    return false;
  }
};

struct TStoreSlot {
  std::mutex lock;
  // Protected by lock.
  std::shared_ptr<const TRegistryStore> store = std::make_shared<TEmptyRegistryStore>();
};

TStoreSlot& Slot() {
  // Built at the first call, so static initialisers in other source files can already use it.
  static TStoreSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<const TRegistryStore> RegistryStore() {
  TStoreSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.store;
}

std::shared_ptr<const TRegistryStore> SetRegistryStore(
    std::shared_ptr<const TRegistryStore> store) {
  if (!store) store = std::make_shared<TEmptyRegistryStore>();
  TStoreSlot& slot = Slot();
  std::lock_guard<std::mutex> guard(slot.lock);
  return std::exchange(slot.store, std::move(store));
}

}  // namespace kelvra
