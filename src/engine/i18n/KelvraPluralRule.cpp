/*
 * Turns a plural expression in n into a flat array of nodes and computes its value for a count.
 * Compile runs a one-off parser that appends nodes to a temporary vector, operands before the
 * operator that uses them, and reports the index of the root. The rule takes over that vector only
 * after a complete parse; otherwise it falls back to a built-in rule, so there is always a tree to
 * evaluate. Evaluate walks from the root by index and changes nothing.
 */
#include "KelvraPluralRule.h"

#include <limits>
#include <optional>

namespace kelvra {

namespace {

// Binding levels of the binary operators, loosest first. 0 for anything else.
int BinaryLevel(std::string_view op) {
  // The order is that of C, so n%10==1 && n%100!=11 groups as ((n%10)==1) && ((n%100)!=11).
  if (op == "||") return 1;
  if (op == "&&") return 2;
  if (op == "==" || op == "!=") return 3;
  if (op == "<" || op == "<=" || op == ">" || op == ">=") return 4;
  if (op == "+" || op == "-") return 5;
  if (op == "*" || op == "/" || op == "%") return 6;
  return 0;
}
// Must equal the highest level BinaryLevel returns; Binary reads the right operand of such an
// operator with Unary.
constexpr int kTightestLevel = 6;

// Wrap-around arithmetic: a translator's "n*n*n*n" must not be undefined behaviour.
int64_t Wrap(uint64_t v) { return static_cast<int64_t>(v); }

int64_t Divide(int64_t x, int64_t y) {
  // Division truncates towards zero as in C++, so -7/2 is -3.
  if (y == 0) return 0;
  if (x == std::numeric_limits<int64_t>::min() && y == -1) return x;  // wraps back to itself
  return x / y;
}

int64_t Remainder(int64_t x, int64_t y) {
  if (y == 0) return 0;
  // A remainder keeps the sign of x, so -7 % 5 is -2; for a divisor of -1 it is 0 for every x.
  if (y == -1) return 0;  // also covers INT64_MIN % -1, which would trap
  return x % y;
}

}  // namespace

// Recursive descent with one function per grammar level (precedence climbing for the binary
// levels). Each conditional, "!" and parenthesis counts towards the nesting limit, so no text
// can recurse deeper than kMaxDepth frames.
class TPluralRule::TParser {
 public:
  // Tokens are views into source, so its bytes must outlive the parser.
  TParser(std::string_view source, std::vector<TNode>* out) : text(source), nodes(out) {}

  // Next reads the first token ahead. From there on each grammar function starts with `token` at
  // its first token and, on success, leaves it at the first one beyond, so "n 1" fails here
  // because a token remains.
  bool Run(int32_t* root) {
    Next();
    const std::optional<int32_t> top = Conditional();
    if (!top || !ok || token != kEnd) return false;
    *root = *top;
    return true;
  }

 private:
  static constexpr std::string_view kEnd = "";

  // Reads the next token into `token`; "#" stands for a number (value in `number`).
  void Next() {
    while (pos < text.size() &&
           (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r' || text[pos] == '\n')) {
      ++pos;
    }
    if (pos >= text.size()) {
      token = kEnd;
      return;
    }
    const char ch = text[pos];
    if (ch >= '0' && ch <= '9') {
      number = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        number = number * 10 + (text[pos] - '0');
        // Checked after every digit: the value before each step is below the limit, so ten times
        // it plus a digit stays far within 64 bits.
        if (number >= kNumberLimit) {
          Fail();
          return;
        }
        ++pos;
      }
      token = "#";
      return;
    }
    // Pairs are tried first, or "<=" would be read as "<" followed by a stray "=". A single "=",
    // "&" or "|" is no token and fails.
    if (pos + 1 < text.size()) {
      const std::string_view two = text.substr(pos, 2);
      if (two == "||" || two == "&&" || two == "==" || two == "!=" || two == "<=" ||
          two == ">=") {
        token = two;
        pos += 2;
        return;
      }
    }
    static constexpr std::string_view kSingles = "!%()*+-/:<>?n";
    if (kSingles.find(ch) != std::string_view::npos) {
      token = text.substr(pos, 1);
      ++pos;
      return;
    }
    Fail();
  }

  // A later Next would replace this token with the end marker, so `ok` is the lasting record of
  // the failure and is tested after each step.
  void Fail() {
    ok = false;
    token = "?fail";  // matches nothing the grammar expects
    pos = text.size();
  }

  // Returns an index rather than a pointer, because the vector may move its nodes as it grows.
  std::optional<int32_t> Add(TNode node) {
    if (static_cast<int>(nodes->size()) >= kMaxNodes) {
      Fail();
      return std::nullopt;
    }
    nodes->push_back(std::move(node));
    return static_cast<int32_t>(nodes->size() - 1);
  }

  // The caller lowers depth again once its construct is complete; after a failure the whole parse
  // is abandoned, so nothing is undone.
  bool Enter() {
    if (++depth > kMaxDepth) {
      Fail();
      return false;
    }
    return true;
  }

  // c ? a : b, right-associative.
  std::optional<int32_t> Conditional() {
    const std::optional<int32_t> condition = Binary(1);
    if (!condition || !ok) return std::nullopt;
    if (token != "?") return condition;
    if (!Enter()) return std::nullopt;
    Next();
    const std::optional<int32_t> whenTrue = Conditional();
    if (!whenTrue || !ok || token != ":") return std::nullopt;
    Next();
    // The false branch is itself a conditional: n==1 ? 0 : n==2 ? 1 : 2 nests the second test
    // under the first. Each link of such a chain holds one nesting level until the end.
    const std::optional<int32_t> whenFalse = Conditional();
    if (!whenFalse || !ok) return std::nullopt;
    --depth;
    TNode node;
    node.kind = TKind::kConditional;
    node.a = *condition;
    node.b = *whenTrue;
    node.c = *whenFalse;
    return Add(std::move(node));
  }

  // Reads operators of minLevel or tighter. The right side takes only tighter ones, which makes
  // equal levels group to the left: 10-4-3 is (10-4)-3 = 3. For n%10==1, "%" first joins n and 10,
  // then "==" takes that node as its left operand.
  std::optional<int32_t> Binary(int minLevel) {
    std::optional<int32_t> left = Unary();
    while (left && ok) {
      const int level = BinaryLevel(token);
      if (level == 0 || level < minLevel) break;
      // Copied before Next moves on to the following token.
      const std::string op(token);
      Next();
      const std::optional<int32_t> right =
          level == kTightestLevel ? Unary() : Binary(level + 1);
      if (!right || !ok) return std::nullopt;
      TNode node;
      node.kind = TKind::kBinary;
      node.op = op;
      node.a = *left;
      node.b = *right;
      left = Add(std::move(node));
    }
    if (!ok) return std::nullopt;
    return left;
  }

  std::optional<int32_t> Unary() {
    // "!" takes just the next unary term, so !n%2 means (!n)%2. There is no unary minus, and "-1"
    // is rejected.
    if (token == "!") {
      if (!Enter()) return std::nullopt;
      Next();
      const std::optional<int32_t> operand = Unary();
      if (!operand || !ok) return std::nullopt;
      --depth;
      TNode node;
      node.kind = TKind::kNot;
      node.a = *operand;
      return Add(std::move(node));
    }
    if (token == "(") {
      if (!Enter()) return std::nullopt;
      Next();
      const std::optional<int32_t> inner = Conditional();
      if (!inner || !ok || token != ")") return std::nullopt;
      --depth;
      Next();
      // Parentheses add no node; the grouping shows in which node refers to which.
      return inner;
    }
    if (token == "n") {
      Next();
      TNode node;
      node.kind = TKind::kVariable;
      return Add(std::move(node));
    }
    if (token == "#") {
      TNode node;
      node.kind = TKind::kNumber;
      // Must be read before Next, which overwrites `number` if another number follows.
      node.value = number;
      Next();
      return Add(std::move(node));
    }
    return std::nullopt;
  }

  const std::string_view text;
  std::vector<TNode>* const nodes;
  std::size_t pos = 0;
  std::string_view token;
  int64_t number = 0;
  int depth = 0;
  bool ok = true;
};

TPluralRule::TPluralRule() { SetFallback(); }

// Builds what the parser would make of "n != 1": the operands at 0 and 1, the operator at 2. It
// gives 0 for a count of 1 and 1 for all others.
void TPluralRule::SetFallback() {
  nodes.clear();
  TNode variable;
  variable.kind = TKind::kVariable;
  TNode one;
  one.kind = TKind::kNumber;
  one.value = 1;
  TNode differs;
  differs.kind = TKind::kBinary;
  differs.op = "!=";
  differs.a = 0;
  differs.b = 1;
  nodes = {variable, one, differs};
  root = 2;
}

bool TPluralRule::Compile(std::string_view text) {
  std::vector<TNode> compiled;
  int32_t top = -1;
  TParser parser(text, &compiled);
  if (!parser.Run(&top)) {
    // A failed compile does not keep the earlier rule, so the outcome never depends on what was
    // compiled before.
    SetFallback();
    return false;
  }
  nodes = std::move(compiled);
  root = top;
  return true;
}

int64_t TPluralRule::Evaluate(int64_t n) const { return EvaluateNode(root, n); }

int64_t TPluralRule::EvaluateNode(int32_t index, int64_t n) const {
  // Operands were added before the node that uses them, so indices only ever point back and
  // the recursion is as deep as the tree (bounded by kMaxNodes).
  const TNode& node = nodes[static_cast<std::size_t>(index)];
  switch (node.kind) {
    case TKind::kNumber:
      return node.value;
    case TKind::kVariable:
      return n;
    case TKind::kNot:
      return EvaluateNode(node.a, n) == 0 ? 1 : 0;
    case TKind::kConditional:
      // Just the chosen branch is evaluated.
      return EvaluateNode(node.a, n) != 0 ? EvaluateNode(node.b, n) : EvaluateNode(node.c, n);
    case TKind::kBinary:
      break;
  }
  const std::string& op = node.op;
  const int64_t x = EvaluateNode(node.a, n);
  // Results are 0 or 1 as in C, and the right side is skipped when the left one decides.
  if (op == "&&") return x != 0 && EvaluateNode(node.b, n) != 0 ? 1 : 0;
  if (op == "||") return x != 0 || EvaluateNode(node.b, n) != 0 ? 1 : 0;
  const int64_t y = EvaluateNode(node.b, n);
  // Unsigned arithmetic wraps by definition where signed overflow would be undefined. Division,
  // remainder and comparisons use the signed values.
  const uint64_t ux = static_cast<uint64_t>(x);
  const uint64_t uy = static_cast<uint64_t>(y);
  if (op == "+") return Wrap(ux + uy);
  if (op == "-") return Wrap(ux - uy);
  if (op == "*") return Wrap(ux * uy);
  if (op == "/") return Divide(x, y);
  if (op == "%") return Remainder(x, y);
  if (op == "==") return x == y ? 1 : 0;
  if (op == "!=") return x != y ? 1 : 0;
  if (op == "<") return x < y ? 1 : 0;
  if (op == "<=") return x <= y ? 1 : 0;
  if (op == ">") return x > y ? 1 : 0;
  if (op == ">=") return x >= y ? 1 : 0;
  return 0;
}

}  // namespace kelvra
