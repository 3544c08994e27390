#include "KelvraProgramFolder.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

namespace kelvra {

namespace {

// An object of this module, to ask the loader which file (program or library) holds the module.
const char kModuleAnchor = 0;

std::mutex gMutex;
std::string gFolderForTests;

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExecutableFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    if (static_cast<std::size_t>(n) < buffer.size()) {
      return FolderOf(std::string(buffer.data(), static_cast<std::size_t>(n)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ProgramFolder() {
  {
    std::lock_guard<std::mutex> guard(gMutex);
    if (!gFolderForTests.empty()) {
      return gFolderForTests.back() == '/' ? gFolderForTests : gFolderForTests + "/";
    }
  }
  // The main program has an empty name in the loader's list; a library has its path.
  Dl_info info{};
  link_map* map = nullptr;
  if (::dladdr1(&kModuleAnchor, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0' &&
      info.dli_fname != nullptr && info.dli_fname[0] == '/' && std::strlen(info.dli_fname) < 1024) {
    return FolderOf(info.dli_fname);
  }
  return ExecutableFolder();
}

void SetProgramFolderForTests(const std::string& folder) {
  std::lock_guard<std::mutex> guard(gMutex);
  gFolderForTests = folder;
}

}  // namespace kelvra
