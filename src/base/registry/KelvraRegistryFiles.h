// The registry kept as files: one JSON file per hive, so that installers, uninstallers and the
// programs share keys and values the way they would on a system with a registry.
//
// Each hive is a tree of keys; a key holds subkeys and named values. Key and value names keep the
// case they were created with and are found without regard to ASCII case. A hive's file is
// replaced whole on every change (temporary file, flush, rename) while an exclusive flock on
// "<hive file>.lock" is held; reads take the same lock shared, so a reader never sees half a file.
//
// Where the hive files lie: in KELVRA_REGISTRY_DIR when it is set (every hive there), else the
// per-user hive in $XDG_CONFIG_HOME/kelvra-registry (~/.config/kelvra-registry) and the others in
// /var/lib/kelvra-registry. A hive file is named after its root ("HKEY_LOCAL_MACHINE.json").
//
// Any thread; several processes may use the same files at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraRegistry.h"

namespace kelvra {

enum class TRegistryRoot {
  kClassesRoot,
  kCurrentUser,
  kLocalMachine,
  kUsers,
  kCurrentConfig,
};

// "HKEY_LOCAL_MACHINE" and so on.
const char* RegistryRootName(TRegistryRoot root);
// The root of a full name, compared without regard to ASCII case; no abbreviations.
bool ParseRegistryRootName(const std::string& name, TRegistryRoot* root);

enum class TRegistryValueType { kString, kExpandString, kMultiString, kDword, kQword, kBinary };

// "REG_SZ", "REG_EXPAND_SZ", "REG_MULTI_SZ", "REG_DWORD", "REG_QWORD", "REG_BINARY".
const char* RegistryTypeName(TRegistryValueType type);
bool ParseRegistryTypeName(const std::string& name, TRegistryValueType* type);

// One value. Only the member that matches the type is used: text for the two string types,
// strings for REG_MULTI_SZ, number for REG_DWORD (low 32 bits) and REG_QWORD, bytes for REG_BINARY.
struct TRegistryValue {
  TRegistryValueType type = TRegistryValueType::kString;
  std::string text;
  std::vector<std::string> strings;
  std::uint64_t number = 0;
  std::vector<std::uint8_t> bytes;
};

// The key under which the 32-bit view keeps "Software\X" of the machine and classes roots:
// "Software\WOW6432Node\X". Other keys and roots are the same in both views.
std::string RegistryKeyInView(TRegistryRoot root, const std::string& key, bool is32BitView);

enum class TRegistryOutcome {
  kDone,
  kNotFound,     // the key or value does not exist
  kHasSubkeys,   // a key with subkeys is not deleted by DeleteKey
  kFailed,       // the hive file cannot be read or written; the error text says why
};

class TRegistryFiles final : public TRegistryStore {
 public:
  // Every hive file in one folder.
  explicit TRegistryFiles(std::string folder);
  // The per-user hive in userFolder, the other hives in machineFolder.
  TRegistryFiles(std::string userFolder, std::string machineFolder);
  // The folders described at the top of this file.
  static TRegistryFiles FromEnvironment();

  std::string HivePath(TRegistryRoot root) const;

  bool ReadString(TRegistryHive hive, const std::string& key, const std::string& name,
                  std::string* value) const override;

  // The value `name` ("" the key's default value) of `key`; kNotFound when key or value is missing.
  TRegistryOutcome ReadValue(TRegistryRoot root, const std::string& key, const std::string& name,
                             TRegistryValue* value, std::string* err) const;
  // Creates the key and the keys above it as needed, then sets the value.
  bool WriteValue(TRegistryRoot root, const std::string& key, const std::string& name,
                  const TRegistryValue& value, std::string* err);
  bool CreateKey(TRegistryRoot root, const std::string& key, std::string* err);
  bool KeyExists(TRegistryRoot root, const std::string& key) const;
  // Names of the direct subkeys, in the order they were created.
  TRegistryOutcome ListSubkeys(TRegistryRoot root, const std::string& key,
                               std::vector<std::string>* names, std::string* err) const;

  TRegistryOutcome DeleteValue(TRegistryRoot root, const std::string& key,
                               const std::string& name, std::string* err);
  // Deletes a key without subkeys, with its values. The root itself (an empty key) is never
  // deleted.
  TRegistryOutcome DeleteKey(TRegistryRoot root, const std::string& key, std::string* err);
  // Deletes a key with everything below it. Never the root.
  TRegistryOutcome DeleteTree(TRegistryRoot root, const std::string& key, std::string* err);

  // The key and everything below it as JSON text (the hive file's own node form), for export.
  TRegistryOutcome ExportKey(TRegistryRoot root, const std::string& key, std::string* json,
                             std::string* err) const;

 private:
  std::string userFolder;
  std::string machineFolder;
};

}  // namespace kelvra
