// Packs the page's build output into the archive the desktop program carries. Every file under
// the folder becomes one entry named by its path below it; a name the host would refuse to
// serve, two names equal without regard to case, or a missing "index.html" stop the build,
// since such a page could never be shown whole.
// Usage: kelvra-webpack <build output folder> <archive to write>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>

#include "KelvraWebViewHelper.h"
#include "KvFichMag.h"

namespace {

namespace fs = std::filesystem;

bool ReadTree(const fs::path& root, kelvra::TKvFichMag::TEntries* files, std::string* err) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = fs::relative(it->path(), root).generic_string();
    if (!kelvra::IsSafeAssetPath(name)) {
      *err = "the name " + name + " cannot be served";
      return false;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) {
      *err = "cannot read " + it->path().string();
      return false;
    }
    if (content.str().size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      *err = name + " is too large for the archive";
      return false;
    }
    if (!files->emplace(name, content.str()).second) {
      *err = "two files are named " + name + " without regard to case";
      return false;
    }
  }
  if (ec) {
    *err = root.string() + ": " + ec.message();
    return false;
  }
  if (files->find(std::string("index.html")) == files->end() || files->find(std::string("index.html"))->first != "index.html") {
    *err = "there is no index.html at the top of " + root.string();
    return false;
  }
  return true;
}

bool WriteReplacing(const fs::path& target, const std::string& bytes, std::string* err) {
  const fs::path temporary = target.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      *err = "cannot write " + temporary.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    *err = "cannot write " + target.string();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kelvra-webpack <build output folder> <archive>\n";
    return 2;
  }
  kelvra::TKvFichMag::TEntries files;
  std::string err;
  if (!ReadTree(argv[1], &files, &err) || !WriteReplacing(argv[2], kelvra::PackKvFichMag(files), &err)) {
    std::cerr << "kelvra-webpack: " << err << "\n";
    return 1;
  }
  std::cout << "kelvra-webpack: " << files.size() << " files in " << argv[2] << "\n";
  return 0;
}
