// The compiled separator expression of the text-mode searches: PCRE2 over bytes, multi-line,
// the dot not matching line breaks, CR, LF and CR LF as line ends, JIT when the library has it.
// Every match runs under match, depth and heap limits (and a bounded JIT stack), so an
// expression that backtracks without end fails with a message instead of hanging the split.
// Internal to kelvra_split; TTextCutter owns one per run. One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelvra {

class TSeparatorRegex {
 public:
  // Bounds of one match call (the library's own defaults would allow minutes of backtracking
  // and gigabytes of heap on a 64 KiB window).
  static constexpr uint32_t kMatchLimit = 10000000;
  static constexpr uint32_t kDepthLimit = 1000000;
  static constexpr uint32_t kHeapLimitKiB = 256 * 1024;
  static constexpr std::size_t kJitStackStartBytes = 32 * 1024;
  static constexpr std::size_t kJitStackMaxBytes = 8 * 1024 * 1024;

  // Null with the compiler's message (and the offset in the expression) in *err.
  static std::unique_ptr<TSeparatorRegex> Compile(const std::string& expr, std::string* err);
  ~TSeparatorRegex();
  TSeparatorRegex(const TSeparatorRegex&) = delete;
  TSeparatorRegex& operator=(const TSeparatorRegex&) = delete;

  int32_t GroupCount() const { return groupCount; }
  bool UsesJit() const { return jitReady; }

  enum class TResult { Match, NoMatch, Failed };
  // Searches subject[0, length) for the first match starting at or after start (the bytes
  // before start are seen by anchors and look-behinds). On Match, Group(n) gives the offsets;
  // on Failed (a limit was reached), *err holds the library's message.
  // Requires: start <= length.
  TResult Match(const uint8_t* subject, std::size_t length, std::size_t start, std::string* err);
  // Offsets [begin, end) of group n (0 = the whole match) of the last match; false when the
  // group took no part in it or n is above GroupCount().
  bool Group(int32_t n, std::size_t* begin, std::size_t* end) const;

 private:
  struct TPcre;
  explicit TSeparatorRegex(std::unique_ptr<TPcre> compiled);

  std::unique_ptr<TPcre> pcre;
  int32_t groupCount = 0;
  bool jitReady = false;
};

}  // namespace kelvra
