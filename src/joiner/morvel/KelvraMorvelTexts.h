// The texts the companion joiner's windows show while a job runs: sizes, durations, the progress
// line and the names of set formats. Every template goes through Translate; "{name}" placeholders
// are filled after translation, so a catalogue may move them.
// Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "KelvraWorkerProgress.h"

namespace kelvra {

// Replaces every "{name}" in templateText by value.
std::string FillPlaceholder(std::string templateText, const std::string& name,
                            const std::string& value);
// "Unknown" below 0; "1,536 bytes" below 1024; else "1.5 KB (1,536 bytes)" (KB, MB or GB).
std::string SizeText(int64_t bytes);
// "512 bytes", "1.5 KB", "1.50 MB", "1.50 GB".
std::string ShortSize(int64_t bytes);
// Rounded to the second: "59 s", "1 min 0 s", "1 h 0 min".
std::string DurationText(int64_t ms);
// "1.00 MB of 3.00 MB · 1.50 MB/s · 2 s elapsed · about 1 s left"; "" when bytesDone < 0.
std::string ProgressText(const TSplitProgress& progress);
// The set format (kSetFormat*) as the window names it.
std::string SetFormatName(int32_t format);

// The most characters of a path or file name that a window line shows; a longer one is shortened
// in the middle (the whole line goes to the tooltip), so the windows keep their width.
constexpr std::size_t kShownPathChars = 60;
// text when it has at most maxChars characters (UTF-8); otherwise its start and its end around
// "\u2026", maxChars characters in all, the end getting the larger half (it holds the file name).
// A character is never cut in two. Requires: maxChars >= 3.
std::string MiddleShortened(const std::string& text, std::size_t maxChars = kShownPathChars);

// A window line that names a path: text with the path shortened in the middle, and whole, the
// line with the path in full when it was shortened, else "".
struct TPathLine {
  std::string text;
  std::string whole;
};
// before, then templateText with its "%s" filled by path.
TPathLine LineWithPath(const std::string& before, const std::string& templateText,
                       const std::string& path);

}  // namespace kelvra
