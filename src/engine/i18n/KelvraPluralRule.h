// A catalogue's plural expression ("n%10==1 && n%100!=11 ? 0 : 1"), compiled once into a small
// node array and evaluated for each count. The text comes from a translator's file, so
// compilation is bounded (node count, nesting, number size) and evaluation is defined for every
// input: 64-bit arithmetic wraps, and division or remainder by 0 gives 0.
// Immutable after Compile; Evaluate may then be called from any number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

class TPluralRule {
 public:
  static constexpr int kMaxNodes = 512;
  static constexpr int kMaxDepth = 64;
  static constexpr int64_t kNumberLimit = 100000000000;  // numbers must stay below this

  // The rule n != 1.
  TPluralRule();

  // Compiles text. On any failure the rule becomes n != 1 and the result is false.
  bool Compile(std::string_view text);

  // The rule's value for n (not clamped to the catalogue's form count).
  int64_t Evaluate(int64_t n) const;

  int NodeCount() const { return static_cast<int>(nodes.size()); }

 private:
  enum class TKind : int32_t { kNumber = 0, kVariable = 1, kNot = 2, kBinary = 3, kConditional = 4 };
  struct TNode {
    TKind kind = TKind::kNumber;
    std::string op;      // kBinary: the operator's text
    int64_t value = 0;   // kNumber
    int32_t a = -1;      // kNot: operand; kBinary: left; kConditional: condition
    int32_t b = -1;      // kBinary: right; kConditional: value when true
    int32_t c = -1;      // kConditional: value when false
  };
  class TParser;

  void SetFallback();
  int64_t EvaluateNode(int32_t index, int64_t n) const;

  std::vector<TNode> nodes;
  int32_t root = -1;
};

}  // namespace kelvra
