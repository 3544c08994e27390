// xr-reg: reads and writes the registry store from the command line, for installers, their
// scripts and tests.
//
//   xr-reg add    [--32] KEY [--value NAME] [--type TYPE] [--data DATA]...
//   xr-reg query  [--32] KEY [--value NAME]
//   xr-reg delete [--32] KEY [--value NAME] [--tree]
//   xr-reg export [--32] KEY
//
// KEY is a root name ("HKEY_LOCAL_MACHINE") followed by "\" and the subkey. --32 uses the 32-bit
// view. TYPE is REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ (one --data per string),
// REG_DWORD or REG_QWORD (decimal or 0x hexadecimal) or REG_BINARY (hexadecimal). Without
// --value, add creates the key, query lists its values, delete deletes the key (--tree: with its
// subkeys). The store's folder comes from KELVRA_REGISTRY_DIR, else the default folders.
//
// Exit codes: 0 done, 1 key or value not found, 2 usage, 3 the store could not be read or written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KelvraRegistryFiles.h"

namespace {

using namespace kelvra;

constexpr int kExitOk = 0;
constexpr int kExitNotFound = 1;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;

constexpr char kUsage[] =
    "usage: xr-reg add    [--32] KEY [--value NAME] [--type TYPE] [--data DATA]...\n"
    "       xr-reg query  [--32] KEY [--value NAME]\n"
    "       xr-reg delete [--32] KEY [--value NAME] [--tree]\n"
    "       xr-reg export [--32] KEY\n"
    "exit codes: 0 done, 1 not found, 2 usage, 3 store error\n";

struct TArguments {
  std::string command;
  std::string key;
  bool hasValue = false;
  std::string value;
  std::string type = "REG_SZ";
  std::vector<std::string> data;
  bool isTree = false;
  bool is32BitView = false;
};

int Usage(const std::string& problem) {
  std::fprintf(stderr, "xr-reg: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

bool ParseNumber(const std::string& text, std::uint64_t* number) {
  if (text.empty()) return false;
  char* end = nullptr;
  *number = std::strtoull(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

bool ParseHex(const std::string& text, std::vector<std::uint8_t>* bytes) {
  if (text.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    std::uint64_t byte = 0;
    if (!ParseNumber("0x" + text.substr(i, 2), &byte)) return false;
    bytes->push_back(static_cast<std::uint8_t>(byte));
  }
  return true;
}

std::string Shown(const TRegistryValue& value) {
  switch (value.type) {
    case TRegistryValueType::kDword:
    case TRegistryValueType::kQword: return std::to_string(value.number);
    case TRegistryValueType::kMultiString: {
      std::string out;
      for (const std::string& s : value.strings) out += (out.empty() ? "" : "\\0") + s;
      return out;
    }
    case TRegistryValueType::kBinary: {
      std::string out;
      char hex[3];
      for (std::uint8_t b : value.bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
      }
      return out;
    }
    default: return value.text;
  }
}

int Run(const TArguments& args) {
  const std::size_t slash = args.key.find('\\');
  TRegistryRoot root;
  if (!ParseRegistryRootName(args.key.substr(0, slash), &root)) return Usage("unknown root in " + args.key);
  const std::string subkey = RegistryKeyInView(
      root, slash == std::string::npos ? std::string() : args.key.substr(slash + 1), args.is32BitView);
  TRegistryFiles store = TRegistryFiles::FromEnvironment();
  std::string err;
  auto outcomeExit = [&](TRegistryOutcome outcome) {
    if (outcome == TRegistryOutcome::kDone) return kExitOk;
    if (outcome == TRegistryOutcome::kFailed) std::fprintf(stderr, "xr-reg: %s\n", err.c_str());
    if (outcome == TRegistryOutcome::kHasSubkeys) std::fprintf(stderr, "xr-reg: the key has subkeys (use --tree)\n");
    return outcome == TRegistryOutcome::kNotFound ? kExitNotFound : kExitFailed;
  };

  if (args.command == "add") {
    bool ok = false;
    if (!args.hasValue) {
      ok = store.CreateKey(root, subkey, &err);
    } else {
      TRegistryValue value;
      if (!ParseRegistryTypeName(args.type, &value.type)) return Usage("unknown type " + args.type);
      const std::string first = args.data.empty() ? std::string() : args.data.front();
      switch (value.type) {
        case TRegistryValueType::kDword:
        case TRegistryValueType::kQword:
          if (!ParseNumber(first, &value.number)) return Usage("not a number: " + first);
          if (value.type == TRegistryValueType::kDword && value.number > 0xFFFFFFFFu) return Usage("too large for REG_DWORD: " + first);
          break;
        case TRegistryValueType::kBinary:
          if (!ParseHex(first, &value.bytes)) return Usage("not hexadecimal: " + first);
          break;
        case TRegistryValueType::kMultiString: value.strings = args.data; break;
        default: value.text = first; break;
      }
      ok = store.WriteValue(root, subkey, args.value, value, &err);
    }
    if (!ok) std::fprintf(stderr, "xr-reg: %s\n", err.c_str());
    return ok ? kExitOk : kExitFailed;
  }
  if (args.command == "query") {
    if (args.hasValue) {
      TRegistryValue value;
      const TRegistryOutcome outcome = store.ReadValue(root, subkey, args.value, &value, &err);
      if (outcome == TRegistryOutcome::kDone) {
        std::printf("%s\t%s\n", RegistryTypeName(value.type), Shown(value).c_str());
      }
      return outcomeExit(outcome);
    }
  }
  if (args.command == "delete") {
    if (args.hasValue) return outcomeExit(store.DeleteValue(root, subkey, args.value, &err));
    if (subkey.empty()) return Usage("a root is never deleted");
    return outcomeExit(args.isTree ? store.DeleteTree(root, subkey, &err) : store.DeleteKey(root, subkey, &err));
  }
  // A key's values, as query without --value lists them and export writes them.
  if (args.command == "export" || args.command == "query") {
    std::string json;
    const TRegistryOutcome outcome = store.ExportKey(root, subkey, &json, &err);
    if (outcome == TRegistryOutcome::kDone) std::printf("%s\n", json.c_str());
    return outcomeExit(outcome);
  }
  return Usage("unknown command " + args.command);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) return Usage("no command");
  if (words[0] == "--help" || words[0] == "-h") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  TArguments args;
  args.command = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    auto next = [&](std::string* out) {
      if (i + 1 >= words.size()) return false;
      *out = words[++i];
      return true;
    };
    std::string text;
    if (w == "--32") {
      args.is32BitView = true;
    } else if (w == "--tree") {
      args.isTree = true;
    } else if (w == "--value") {
      if (!next(&args.value)) return Usage("--value needs a name");
      args.hasValue = true;
    } else if (w == "--type") {
      if (!next(&args.type)) return Usage("--type needs a type");
    } else if (w == "--data") {
      if (!next(&text)) return Usage("--data needs a text");
      args.data.push_back(text);
    } else if (args.key.empty() && !w.empty() && w[0] != '-') {
      args.key = w;
    } else {
      return Usage("unknown argument " + w);
    }
  }
  if (args.key.empty()) return Usage("no key");
  return Run(args);
}
