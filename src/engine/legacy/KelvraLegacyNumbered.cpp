// Raw numbered sets: plain files whose names differ only in a counter (x.001, x.002 ... or
// xaa, xab ...), as other splitters write them. Nothing but the names tells the pieces apart, so
// the run is found by asking which neighbouring names exist.
#include <sys/stat.h>

#include <algorithm>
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

// Every entry that takes a name of the run is a member of it: a folder, FIFO, socket, device or
// dangling link with a piece's name is a piece that cannot be read, not the end of the run. Only
// the name is looked at here; nothing is opened.
bool NameIsTaken(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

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
    return counter.has_value() && NameIsTaken(Path(*counter));
  }
};

bool EndsAtCounterLimit(const TNumberedRun& run) {
  return !StepCounter(run.firstCounter, run.digits, run.fixedWidth, -1) ||
         !StepCounter(run.lastCounter, run.digits, run.fixedWidth, +1);
}

// Adds the member of that counter and every one after it, up to the first name not taken.
void AppendMembersFrom(const TRunNames& names, std::string counter, TNumberedRun* run) {
  for (;;) {
    run->names.push_back(names.Name(counter));
    run->paths.push_back(names.Path(counter));
    run->counters.push_back(counter);
    const auto next = StepCounter(counter, run->digits, run->fixedWidth, +1);
    if (!names.Exists(next)) break;
    counter = *next;
  }
  run->lastCounter = counter;
}

// Across a gap beside a run: from the counter next to the run's end (step +1 after its last
// counter, -1 before its first), the gap's counters (missing, in run order) up to the first
// taken name among the four beyond the first missing one, and that taken counter. Nothing when
// none of the four is taken.
std::optional<std::string> CounterAcrossGap(const TRunNames& names, const std::string& endCounter,
                                            bool digits, bool fixedWidth, int step,
                                            std::vector<std::string>* gap) {
  gap->clear();
  auto counter = StepCounter(endCounter, digits, fixedWidth, step);
  if (!counter) return std::nullopt;
  gap->push_back(*counter);
  for (int k = 0; k < 4; ++k) {
    counter = StepCounter(*counter, digits, fixedWidth, step);
    if (!counter) break;
    if (names.Exists(counter)) {
      if (step < 0) std::reverse(gap->begin(), gap->end());
      return counter;
    }
    gap->push_back(*counter);
  }
  if (step < 0) std::reverse(gap->begin(), gap->end());
  return std::nullopt;
}

// The run beyond a gap: its prefix, suffix and width are the run's; from the taken counter it
// goes on away from the run (step) as long as names are taken.
bool RunAcrossGap(const std::string& folder, const TNumberedRun& run, int step,
                  std::vector<std::string>* gapNames, TNumberedRun* beyond) {
  gapNames->clear();
  *beyond = TNumberedRun{};
  const TRunNames names{folder, run.prefix, run.suffix};
  std::vector<std::string> gap;
  const auto taken = CounterAcrossGap(names, step > 0 ? run.lastCounter : run.firstCounter,
                                      run.digits, run.fixedWidth, step, &gap);
  if (!taken) return false;
  for (const std::string& counter : gap) gapNames->push_back(names.Name(counter));
  beyond->prefix = run.prefix;
  beyond->suffix = run.suffix;
  beyond->digits = run.digits;
  beyond->fixedWidth = run.fixedWidth;
  std::string first = *taken;
  if (step < 0) {
    for (auto previous = StepCounter(first, run.digits, run.fixedWidth, -1);
         names.Exists(previous); previous = StepCounter(first, run.digits, run.fixedWidth, -1)) {
      first = *previous;
    }
  }
  beyond->firstCounter = first;
  AppendMembersFrom(names, first, beyond);
  return true;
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
    int64_t value = CounterNumber(counter, true);
    if (value < 0) return std::nullopt;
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
  run->lastCounter = current;
  if (names.Exists(current)) AppendMembersFrom(names, current, run);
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
  std::vector<std::string> gap;
  const auto after = CounterAcrossGap(names, lastCounter, digits, fixedWidth, +1, &gap);
  if (!gap.empty()) *missingName = names.Name(gap.front());
  if (!after) return false;
  *existingName = names.Name(*after);
  return true;
}

bool FindRunAfterGap(const std::string& folder, const TNumberedRun& run,
                     std::vector<std::string>* gapNames, TNumberedRun* next) {
  return RunAcrossGap(folder, run, +1, gapNames, next);
}

bool FindRunBeforeGap(const std::string& folder, const TNumberedRun& run,
                      std::vector<std::string>* gapNames, TNumberedRun* previous) {
  return RunAcrossGap(folder, run, -1, gapNames, previous);
}

bool IsFirstCounter(std::string_view counter, bool digits) {
  if (counter.empty()) return false;
  const char first = digits ? '0' : 'a';
  const std::string_view lead = counter.substr(0, counter.size() - 1);
  const bool leadAtBottom = std::all_of(lead.begin(), lead.end(), [&](char c) { return c == first; });
  const char last = counter.back();
  return leadAtBottom && (last == first || (digits && last == '1'));
}

int64_t CounterNumber(std::string_view counter, bool digits) {
  if (!digits || counter.empty() || counter.size() > kMaxNumericDigits) return -1;
  int64_t value = 0;
  for (const char c : counter) {
    if (!IsDigit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool IsNumberedPieceName(const std::string& folder, const std::string& name) {
  TNumberedRun run;
  if (FindNumberedRun(folder, name, 2, std::string(), &run)) return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return FindNumberedRun(folder, name.substr(0, dot), 1, name.substr(dot), &run);
}

}  // namespace kelvra
