/*
 * Turns byte counts, milliseconds and a job's progress record into translated text. Size, duration
 * and progress templates are translated first and filled by FillPlaceholder afterwards, so a
 * translation may reorder words and numbers. ProgressText assembles its line from ShortSize and
 * DurationText, while SizeText adds the exact byte count in brackets to a rounded figure. Nothing
 * is kept between calls.
 */
#include "KelvraMorvelTexts.h"

#include <cstddef>

#include "KelvraI18n.h"
#include "KelvraInspect.h"

namespace kelvra {

namespace {

// The units are binary, each 1024 times the one before, so 1536 bytes come out as 1.5 KB.
constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1073741824;

std::string Grouped(int64_t value) { return FormatText("%.0n", {value}); }

// Any value of decimals other than 1 gives two places.
std::string Fixed(double value, int decimals) {
  return FormatText(decimals == 1 ? "%.1f" : "%.2f", {value});
}

}  // namespace

std::string FillPlaceholder(std::string templateText, const std::string& name,
                            const std::string& value) {
  const std::string key = "{" + name + "}";
  std::size_t at = 0;
  while ((at = templateText.find(key, at)) != std::string::npos) {
    templateText.replace(at, key.size(), value);
    // The search goes on behind the inserted value. Without this step a value that itself contains
    // the placeholder would be replaced again without end.
    at += value.size();
  }
  return templateText;
}

std::string SizeText(int64_t bytes) {
  if (bytes < 0) return Translate("Unknown");
  const std::string exact = FillPlaceholder(Translate("{size} bytes"), "size", Grouped(bytes));
  if (bytes < kKiB) return exact;
  const char* templateText = "{size} KB";
  int64_t unit = kKiB;
  // The largest unit is tested first: 3 MiB fails the GB test and passes the MB one, and what
  // passes neither stays in KB.
  if (bytes >= kGiB) {
    templateText = "{size} GB";
    unit = kGiB;
  } else if (bytes >= kMiB) {
    templateText = "{size} MB";
    unit = kMiB;
  }
  const double value = static_cast<double>(bytes) / static_cast<double>(unit);
  return FillPlaceholder(Translate(templateText), "size", Fixed(value, 1)) + " (" + exact + ")";
}

std::string ShortSize(int64_t bytes) {
  if (bytes < kKiB) {
    return FillPlaceholder(Translate("{size} bytes"), "size", std::to_string(bytes));
  }
  const auto scaled = [bytes](int64_t unit) {
    return static_cast<double>(bytes) / static_cast<double>(unit);
  };
  if (bytes < kMiB) return FillPlaceholder(Translate("{size} KB"), "size", Fixed(scaled(kKiB), 1));
  if (bytes < kGiB) return FillPlaceholder(Translate("{size} MB"), "size", Fixed(scaled(kMiB), 2));
  return FillPlaceholder(Translate("{size} GB"), "size", Fixed(scaled(kGiB), 2));
}

std::string DurationText(int64_t ms) {
  // Adding half a second makes the division round to the nearest second. Minutes and hours use the
  // same rounded value, so carries agree: 59499 ms gives "59 s", 59500 ms becomes 60000 and gives
  // "1 min 0 s".
  const int64_t rounded = ms + 500;
  const int64_t s = rounded / 1000;
  if (s < 60) return FillPlaceholder(Translate("{s} s"), "s", std::to_string(s));
  if (s < 3600) {
    std::string text = Translate("{m} min {s} s");
    text = FillPlaceholder(text, "m", std::to_string(rounded / 60000));
    return FillPlaceholder(text, "s", std::to_string(s % 60));
  }
  std::string text = Translate("{h} h {m} min");
  text = FillPlaceholder(text, "h", std::to_string(rounded / 3600000));
  return FillPlaceholder(text, "m", std::to_string((s % 3600) / 60));
}

std::string ProgressText(const TSplitProgress& progress) {
  if (progress.bytesDone < 0) return std::string();
  std::string text;
  // Without a known total only the amount done is shown.
  if (progress.totalBytes < 1) {
    text = ShortSize(progress.bytesDone);
  } else {
    text = FillPlaceholder(Translate("{done} of {total}"), "done", ShortSize(progress.bytesDone));
    text = FillPlaceholder(text, "total", ShortSize(progress.totalBytes));
  }
  const std::string separator = " \u00B7 ";
  if (progress.bytesPerSec > 0) {
    text += separator + FillPlaceholder(Translate("{size}/s"), "size",
                                        ShortSize(progress.bytesPerSec));
  }
  if (progress.elapsedMs > 999) {
    text += separator + FillPlaceholder(Translate("{elapsed} elapsed"), "elapsed",
                                        DurationText(progress.elapsedMs));
  }
  // An estimate is shown only beside a known rate; 0 counts as an estimate, a negative value means
  // there is none.
  if (progress.etaMs >= 0 && progress.bytesPerSec > 0) {
    text += separator +
            FillPlaceholder(Translate("about {eta} left"), "eta", DurationText(progress.etaMs));
  }
  return text;
}

std::string SetFormatName(int32_t format) {
  switch (format) {
    case kSetFormatKelvra: return Translate("Kelvra pieces with metadata");
    case kSetFormatKelvra18: return Translate("Kelvra 1.x pieces");
    case kSetFormatRaw: return Translate("Pieces without metadata, joined end to end");
    default: return Translate("Unknown");
  }
}

}  // namespace kelvra
