// Raw numbered sets: plain files whose names differ only in a counter (x.001, x.002 ... or
// xaa, xab ...), as other splitters write them. Nothing but the names tells the pieces apart, so
// the run is found by asking which neighbouring names exist.
#include <optional>
#include <string>
#include <string_view>

#include "KelvraFileAPI.h"
#include "KelvraLegacy.h"

namespace kelvra {

namespace {

// A decimal counter longer than this is not a number: its value could not be stepped safely.
constexpr std::size_t kMaxNumericDigits = 18;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Only regular files are pieces: a folder, FIFO or device with a piece's name ends the run and is
// never opened.
bool IsPieceFile(const std::string& path) { return LongFileSize(path) >= 0; }

bool StartsFixedWidth(std::string_view counter) {
  return counter.size() >= 2 && counter[0] == '0';
}

// The walk over the names of one run: folder + prefix + counter + suffix.
struct TRunNames {
  const std::string& folder;
  const std::string& prefix;
  const std::string& suffix;
  std::string Name(const std::string& counter) const { return prefix + counter + suffix; }
  std::string Path(const std::string& counter) const { return JoinPath(folder, Name(counter)); }
  bool Exists(const std::optional<std::string>& counter) const {
    return counter.has_value() && IsPieceFile(Path(*counter));
  }
};

bool EndsAtCounterLimit(const TNumberedRun& run) {
  return !StepCounter(run.firstCounter, run.digits, run.fixedWidth, -1) ||
         !StepCounter(run.lastCounter, run.digits, run.fixedWidth, +1);
}

}  // namespace

std::optional<TNumberedName> SplitNumberedName(std::string_view name, int minDigits) {
  const std::size_t wanted = minDigits < 1 ? 1 : static_cast<std::size_t>(minDigits);
  std::size_t digits = 0;
  while (digits < name.size() && IsDigit(name[name.size() - 1 - digits])) ++digits;
  if (digits > 0) {
    if (digits < wanted) return std::nullopt;
    return TNumberedName{std::string(name.substr(0, name.size() - digits)),
                         std::string(name.substr(name.size() - digits)), true};
  }
  std::size_t letters = 0;
  while (letters < name.size() && IsLowerLetter(name[name.size() - 1 - letters])) ++letters;
  if (letters < 2) return std::nullopt;
  return TNumberedName{std::string(name.substr(0, name.size() - letters)),
                       std::string(name.substr(name.size() - letters)), false};
}

std::optional<std::string> StepCounter(std::string_view counter, bool digits, bool fixedWidth,
                                       int step) {
  if (counter.empty() || (step != 1 && step != -1)) return std::nullopt;
  if (digits && !fixedWidth) {
    if (counter.size() > kMaxNumericDigits) return std::nullopt;
    int64_t value = 0;
    for (const char c : counter) {
      if (!IsDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    value += step;
    if (value < 0) return std::nullopt;
    return std::to_string(value);
  }
  const char low = digits ? '0' : 'a';
  const char high = digits ? '9' : 'z';
  std::string next(counter);
  for (const char c : next) {
    if (c < low || c > high) return std::nullopt;
  }
  for (std::size_t i = next.size(); i-- > 0;) {
    char& c = next[i];
    if (step > 0 ? c < high : c > low) {
      c = static_cast<char>(c + step);
      return next;
    }
    c = step > 0 ? low : high;  // and carry to the character before
  }
  return std::nullopt;
}

bool CollectNumberedRun(const std::string& folder, const std::string& prefix,
                        const std::string& counter, const std::string& suffix, bool digits,
                        TNumberedRun* run) {
  *run = TNumberedRun{};
  run->prefix = prefix;
  run->suffix = suffix;
  run->digits = digits;
  const TRunNames names{folder, prefix, suffix};

  bool fixed = !digits || StartsFixedWidth(counter);
  bool settled = fixed;
  std::string current = counter;

  // Down to the first piece. An open width (a counter like 10 or 12) is settled by what exists
  // below it: 09 makes it fixed, 9 numeric.
  for (;;) {
    if (settled) {
      const auto previous = StepCounter(current, digits, fixed, -1);
      if (!names.Exists(previous)) break;
      current = *previous;
      continue;
    }
    const auto asFixed = StepCounter(current, digits, true, -1);
    const auto asNumber = StepCounter(current, digits, false, -1);
    if (asFixed && asNumber && *asFixed == *asNumber) {
      if (!names.Exists(asFixed)) break;
      current = *asFixed;
      if (StartsFixedWidth(current)) fixed = settled = true;
    } else if (names.Exists(asFixed)) {
      current = *asFixed;
      fixed = settled = true;
    } else if (names.Exists(asNumber)) {
      current = *asNumber;
      fixed = false;
      settled = true;
    } else {
      break;
    }
  }

  // Up from there; a width still open counts as numeric.
  run->fixedWidth = fixed;
  run->firstCounter = current;
  if (names.Exists(current)) {
    for (;;) {
      run->names.push_back(names.Name(current));
      run->paths.push_back(names.Path(current));
      const auto next = StepCounter(current, digits, fixed, +1);
      if (!names.Exists(next)) break;
      current = *next;
    }
  }
  run->lastCounter = current;
  return run->paths.size() >= 2;
}

bool FindNumberedRun(const std::string& folder, const std::string& name, int minDigits,
                     const std::string& suffix, TNumberedRun* run) {
  *run = TNumberedRun{};
  if (!IsPlainFileName(name + suffix)) return false;
  const auto split = SplitNumberedName(name, minDigits);
  if (!split) return false;
  if (split->digits) {
    return CollectNumberedRun(folder, split->prefix, split->counter, suffix, true, run);
  }
  // Letters can belong to the prefix too (xaa is x + aa), so the shortest counter is tried first.
  // A run that stops where its counter runs out (aa has no predecessor, zz no successor) may be
  // part of a run with a wider counter: past 676 pieces, xaaa..xazz continue with xbaa. A longer
  // counter is then taken when it gives a longer run, so no piece is left out.
  const std::string& letters = split->counter;
  bool found = false;
  for (std::size_t length = 2; length <= letters.size(); ++length) {
    const std::size_t cut = letters.size() - length;
    TNumberedRun candidate;
    if (!CollectNumberedRun(folder, split->prefix + letters.substr(0, cut), letters.substr(cut),
                            suffix, false, &candidate) ||
        (found && candidate.paths.size() <= run->paths.size())) {
      continue;
    }
    *run = std::move(candidate);
    found = true;
    if (!EndsAtCounterLimit(*run)) break;
  }
  if (!found) *run = TNumberedRun{};
  return found;
}

bool FindFollowingPiece(const std::string& folder, const std::string& prefix,
                        const std::string& lastCounter, const std::string& suffix, bool digits,
                        bool fixedWidth, std::string* missingName, std::string* existingName) {
  missingName->clear();
  existingName->clear();
  const TRunNames names{folder, prefix, suffix};
  auto counter = StepCounter(lastCounter, digits, fixedWidth, +1);
  if (!counter) return false;
  *missingName = names.Name(*counter);
  for (int k = 0; k < 4; ++k) {
    counter = StepCounter(*counter, digits, fixedWidth, +1);
    if (!counter) return false;
    if (names.Exists(counter)) {
      *existingName = names.Name(*counter);
      return true;
    }
  }
  return false;
}

bool IsNumberedPieceName(const std::string& folder, const std::string& name) {
  TNumberedRun run;
  if (FindNumberedRun(folder, name, 2, std::string(), &run)) return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return FindNumberedRun(folder, name.substr(0, dot), 1, name.substr(dot), &run);
}

}  // namespace kelvra
