// Test-only probe of the archive reader, for archives written by other tools. Runs its arguments
// as commands, in order, on one archive object, and prints one line per result:
//   load <file>     "loaded" or "refused <message>", then "entry <name> <content>" for every
//                   entry the archive holds afterwards, in the reader's order
//   extract <name>  "extract <name> found <content>" or "extract <name> missing"
// Names and contents are printed in hex (an empty one as "-"); a name argument is given in hex.
// Exit status: 0 after all commands, 2 for a bad command line or an unreadable file.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "KvFichMag.h"

namespace {

const char kUsage[] = "usage: kelvra-kvfichmag-probe (load <file> | extract <hex name>)...\n";

std::string Hex(std::string_view bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex == "-") return true;
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(std::string(hex.substr(i, 2)).c_str(), "%2x", &value) != 1) return false;
    bytes->push_back(static_cast<char>(value));
  }
  return true;
}

bool Load(kelvra::TKvFichMag* archive, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  if (in.is_open()) bytes << in.rdbuf();
  if (!in.is_open() || in.bad()) {
    std::cerr << "kelvra-kvfichmag-probe: cannot read " << path << "\n";
    return false;
  }
  try {
    archive->LoadFromStream(bytes.str());
    std::cout << "loaded\n";
  } catch (const kelvra::EKvFichMagCorrupt& e) {
    std::cout << "refused " << e.what() << "\n";
  }
  for (const auto& [name, content] : archive->Entries()) std::cout << "entry " << Hex(name) << " " << Hex(content) << "\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 1) % 2 != 0) {
    std::cerr << kUsage;
    return 2;
  }
  kelvra::TKvFichMag archive;
  for (int i = 1; i < argc; i += 2) {
    const std::string_view command = argv[i];
    const std::string argument = argv[i + 1];
    std::string name;
    if (command == "load") {
      if (!Load(&archive, argument)) return 2;
    } else if (command == "extract" && FromHex(argument, &name)) {
      std::string content;
      std::cout << "extract " << Hex(name);
      std::cout << (archive.Extract(name, &content) ? " found " + Hex(content) : std::string(" missing")) << "\n";
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  return 0;
}
