// Small helpers shared by the test suites: a temporary folder per test, whole-file reads and
// writes, deterministic random bytes, and running an outside tool (python3, sha256sum, cmp...)
// whose answer a test compares with ours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TScopedTempDir {
 public:
  TScopedTempDir();
  ~TScopedTempDir();
  TScopedTempDir(const TScopedTempDir&) = delete;
  TScopedTempDir& operator=(const TScopedTempDir&) = delete;

  const std::string& Path() const { return path; }
  // Path + "/" + name.
  std::string operator/(const std::string& name) const { return path + "/" + name; }

 private:
  std::string path;
};

void WriteFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
// Throws std::runtime_error when the file cannot be read.
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);  // lstat succeeds

// n pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

struct TCommandResult {
  int exitCode = -1;  // -1 when the command could not run or died by a signal
  std::string output; // standard output
};
// Runs a command line through /bin/sh and captures its standard output; stdin is fed from
// input when given.
TCommandResult RunCommand(const std::string& commandLine, const std::string& input = "");
// Single-quotes a text for /bin/sh.
std::string ShellQuote(const std::string& text);
// The folder of committed fixtures (KELVRA_FIXTURES, set by CTest).
std::string FixturesDir();

}  // namespace kelvra::test
