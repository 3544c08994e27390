// Reads of the few registry values the programs consult (installer language, theme, uninstall
// data). Linux has no registry: the values come from a store behind this interface. The store
// in force is process-wide and replaceable, so tests install a fake and the installer runtime
// can install a real one later.
// Thread-safe: RegistryStore() and SetRegistryStore() may be called from any thread; a store
// handed out stays alive for as long as its caller keeps the pointer.
#pragma once

#include <memory>
#include <string>

namespace kelvra {

enum class TRegistryHive {
  kCurrentUser,
  kLocalMachine,
};

class TRegistryStore {
 public:
  virtual ~TRegistryStore() = default;
  // The string value `name` of key `key` (backslash-separated, as on Windows) in `hive`. False
  // when the key or the value does not exist; *value is then left alone. A numeric value is
  // given as its decimal text.
  virtual bool ReadString(TRegistryHive hive, const std::string& key, const std::string& name,
                          std::string* value) const = 0;
};

// The store in force; never null. Until one is set, a store that finds nothing.
std::shared_ptr<const TRegistryStore> RegistryStore();

// Replaces the store in force and returns the previous one (so a test can put it back).
// A null store means "finds nothing".
std::shared_ptr<const TRegistryStore> SetRegistryStore(std::shared_ptr<const TRegistryStore> store);

}  // namespace kelvra
