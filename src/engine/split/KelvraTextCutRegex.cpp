// PCRE2 behind TSeparatorRegex: compile and match contexts, JIT with a bounded stack, and the
// limits that turn runaway backtracking into a failure with the library's message.
#include "KelvraTextCutRegex.h"

// The width has to be set before pcre2.h is included: the header uses it to map the plain names,
// such as pcre2_compile, to their 8-bit versions, and stops the build when it is undefined.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace kelvra {

namespace {

// The library returns the text's length without the closing zero, or a negative value when it
// cannot give the text; the number alone is then reported. With 8-bit code units, sizeof buffer is
// also the size in units that the call expects.
std::string Pcre2Message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

struct TCodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct TMatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct TMatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct TCompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};
struct TJitStackFree {
  void operator()(pcre2_jit_stack* p) const { pcre2_jit_stack_free(p); }
};

}  // namespace

// The match context only borrows the JIT stack's address, so the stack must live as long as
// matches run with that context. Keeping them in one struct ties their lifetimes together.
struct TSeparatorRegex::TPcre {
  std::unique_ptr<pcre2_code, TCodeFree> code;
  std::unique_ptr<pcre2_match_data, TMatchDataFree> matchData;
  std::unique_ptr<pcre2_match_context, TMatchContextFree> matchContext;
  std::unique_ptr<pcre2_jit_stack, TJitStackFree> jitStack;
};

TSeparatorRegex::TSeparatorRegex(std::unique_ptr<TPcre> compiled) : pcre(std::move(compiled)) {}
// Defined here because TPcre is complete only in this file; unique_ptr cannot delete an incomplete
// type.
TSeparatorRegex::~TSeparatorRegex() = default;

// Each early return lets the unique_ptr members free what was built so far, and err may be null.
// The compile context is needed only until pcre2_compile returns, so it stays local.
std::unique_ptr<TSeparatorRegex> TSeparatorRegex::Compile(const std::string& expr,
                                                          std::string* err) {
  std::unique_ptr<pcre2_compile_context, TCompileContextFree> compileContext(
      pcre2_compile_context_create(nullptr));
  if (!compileContext) {
    if (err) *err = "out of memory";
    return nullptr;
  }
  // Line anchors and the dot follow CR, LF and CR LF alike: sources come from every system.
  pcre2_set_newline(compileContext.get(), PCRE2_NEWLINE_ANYCRLF);
  // Limits \R to CR, LF and CR LF by default; otherwise it could also match a vertical tab or a
  // form feed.
  pcre2_set_bsr(compileContext.get(), PCRE2_BSR_ANYCRLF);

  auto compiled = std::make_unique<TPcre>();
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  // The length is passed explicitly, so a zero byte in the expression does not end it. PCRE2_UTF
  // is not among the options, so by default a dot takes one byte: a two-byte UTF-8 letter needs
  // two dots.
  compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expr.data()), expr.size(),
                                     PCRE2_MULTILINE, &errorCode, &errorOffset,
                                     compileContext.get()));
  if (!compiled->code) {
    if (err) *err = Pcre2Message(errorCode) + " at offset " + std::to_string(errorOffset);
    return nullptr;
  }
  uint32_t captures = 0;
  pcre2_pattern_info(compiled->code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);

  // Sized from the pattern, with one offset pair for the whole match and one per group: two groups
  // give three pairs.
  compiled->matchData.reset(pcre2_match_data_create_from_pattern(compiled->code.get(), nullptr));
  compiled->matchContext.reset(pcre2_match_context_create(nullptr));
  if (!compiled->matchData || !compiled->matchContext) {
    if (err) *err = "out of memory";
    return nullptr;
  }
  pcre2_set_match_limit(compiled->matchContext.get(), kMatchLimit);
  pcre2_set_depth_limit(compiled->matchContext.get(), kDepthLimit);
  pcre2_set_heap_limit(compiled->matchContext.get(), kHeapLimitKiB);

  // JIT when the library has it; the interpreter (same results, same limits) otherwise.
  bool jit = false;
  uint32_t haveJit = 0;
  if (pcre2_config(PCRE2_CONFIG_JIT, &haveJit) >= 0 && haveJit != 0 &&
      pcre2_jit_compile(compiled->code.get(), PCRE2_JIT_COMPLETE) == 0) {
    // If the stack cannot be created, jit stays false although the code was JIT-compiled, and
    // Match then asks for the interpreter explicitly.
    compiled->jitStack.reset(pcre2_jit_stack_create(kJitStackStartBytes, kJitStackMaxBytes,
                                                    nullptr));
    if (compiled->jitStack) {
      // With a null callback the last argument is taken as the stack itself. This one stack serves
      // every match of the object, so two matches must not run at once.
      pcre2_jit_stack_assign(compiled->matchContext.get(), nullptr, compiled->jitStack.get());
      jit = true;
    }
  }

  std::unique_ptr<TSeparatorRegex> regex(new TSeparatorRegex(std::move(compiled)));
  regex->groupCount = static_cast<int32_t>(captures);
  regex->jitReady = jit;
  return regex;
}

TSeparatorRegex::TResult TSeparatorRegex::Match(const uint8_t* subject, std::size_t length,
                                                std::size_t start, std::string* err) {
  // Without the JIT stack the JIT code would fall back to a 32 KiB machine stack; without JIT
  // the interpreter ignores the stack and honours the depth and heap limits instead.
  const uint32_t options = jitReady ? 0 : PCRE2_NO_JIT;
  const int rc = pcre2_match(pcre->code.get(), subject, length, start, options,
                             pcre->matchData.get(), pcre->matchContext.get());
  // Zero would mean a match with too few offset pairs, so it counts as a match too. The negative
  // codes other than NOMATCH, such as an exceeded limit, become Failed.
  if (rc >= 0) return TResult::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return TResult::NoMatch;
  if (err) *err = Pcre2Message(rc);
  return TResult::Failed;
}

bool TSeparatorRegex::Group(int32_t n, std::size_t* begin, std::size_t* end) const {
  if (n < 0 || n > groupCount) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(pcre->matchData.get());
  // Offsets lie in pairs, so group 2 has its begin at index 4 and its end at index 5.
  const std::size_t index = static_cast<std::size_t>(n) * 2;
  if (index + 1 >= 2 * static_cast<std::size_t>(pcre2_get_ovector_count(pcre->matchData.get())))
    return false;
  // A group in an alternative that was not taken is unset: (a)|(b) matching "b" leaves group 1 so.
  // *begin and *end are then left untouched.
  if (ovector[index] == PCRE2_UNSET || ovector[index + 1] == PCRE2_UNSET) return false;
  *begin = ovector[index];
  *end = ovector[index + 1];
  return true;
}

}  // namespace kelvra
