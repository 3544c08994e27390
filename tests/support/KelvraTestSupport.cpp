/*
 * Supplies temporary folders, whole-file access, repeatable bytes and shell commands to the test
 * suites. Folder creation and file access throw on failure, so a broken set-up ends the test at
 * that point, whereas RunCommand reports a command that cannot run through its result. RunCommand
 * also builds on the others: its input goes through WriteFile into a temporary file, whose quoted
 * name is redirected into the command.
 */
#include "KelvraTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kelvra::test {

TScopedTempDir::TScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the X's in place, so it needs a writable buffer. An empty TMPDIR counts as
  // unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kelvra-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TScopedTempDir::~TScopedTempDir() {
  // A destructor must not throw, so errors are collected here and ignored.
  std::error_code ec;
  // Tests may leave read-only folders behind; give write bits back before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, and so would permissions; without the link test a folder outside
    // the tree could be changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  std::size_t i = 0;
  // Each draw fills four bytes, lowest first, whatever the machine's byte order. With n = 6, one
  // draw fills bytes 0 to 3 and two more fill bytes 4 and 5.
  for (; i + 4 <= n; i += 4) {
    uint32_t v = static_cast<uint32_t>(gen());
    for (int k = 0; k < 4; ++k) out[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
  for (; i < n; ++i) out[i] = static_cast<uint8_t>(gen());
  return out;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // A quote cannot be escaped inside single quotes, so the text is closed, an escaped quote
    // added, and reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

TCommandResult RunCommand(const std::string& commandLine, const std::string& input) {
  TCommandResult result;
  std::string line = commandLine;
  std::string inputFile;
  if (!input.empty()) {
    char tmpl[] = "/tmp/kelvra-test-input-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return result;
    close(fd);
    inputFile = tmpl;
    WriteFile(inputFile, input);
    // The parentheses make the redirection cover the whole line, even one such as "a; b".
    line = "(" + commandLine + ") < " + ShellQuote(inputFile);
  }
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe) {
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    int status = pclose(pipe);
    // "exit 3" gives 3; a death by signal leaves the default -1.
    if (status != -1 && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  if (!inputFile.empty()) unlink(inputFile.c_str());
  return result;
}

std::string FixturesDir() {
  const char* dir = std::getenv("KELVRA_FIXTURES");
  return dir ? dir : "tests/fixtures";
}

}  // namespace kelvra::test
