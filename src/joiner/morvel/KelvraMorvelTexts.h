// The texts the companion joiner's windows show while a job runs: sizes, durations, the progress
// line and the names of set formats. Every template goes through Translate; "{name}" placeholders
// are filled after translation, so a catalogue may move them.
// Stateless; any thread may call.
#pragma once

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

}  // namespace kelvra
