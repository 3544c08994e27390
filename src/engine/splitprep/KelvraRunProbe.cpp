// What the preparation learns from the source before it plans: byte order mark, encoding, line
// endings, header, footer and trailer sizes; and the overhead sums the front ends use for a
// piece-count calculation.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <limits>
#include <vector>

#include "KelvraCore.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraPieceV4.h"
#include "KelvraRun.h"
#include "KelvraRunInternal.h"
#include "KelvraRunRegex.h"
#include "KelvraTextDetect.h"

namespace kelvra {

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();

// Reads up to count bytes from the start of a regular file (never waiting on a FIFO); false when
// it cannot be opened or read. *fileSize receives its size.
bool ReadFileStart(const std::string& path, std::size_t count, std::vector<uint8_t>* bytes,
                   int64_t* fileSize) {
  bytes->clear();
  const int fd = OpenRegularFileForRead(path);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) {
    *fileSize = st.st_size;
    bytes->resize(count);
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::read(fd, bytes->data() + got, count - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
  }
  ::close(fd);
  return ok;
}

// The source's own byte order mark as raw bytes, or empty.
std::string ReadBom(const std::string& path) {
  struct TMark {
    const char* bytes;
    std::size_t length;
  };
  static constexpr TMark kMarks[] = {{"\xFF\xFE\x00\x00", 4},
                                     {"\x00\x00\xFE\xFF", 4},
                                     {"\xEF\xBB\xBF", 3},
                                     {"\xFF\xFE", 2},
                                     {"\xFE\xFF", 2}};
  std::vector<uint8_t> start;
  int64_t size = 0;
  if (!ReadFileStart(path, 4, &start, &size)) return std::string();
  const std::string head(start.begin(), start.end());
  for (const TMark& mark : kMarks) {
    if (head.size() >= mark.length && head.compare(0, mark.length, mark.bytes, mark.length) == 0) {
      return std::string(mark.bytes, mark.length);
    }
  }
  return std::string();
}

int64_t SatAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kInt64Max : std::numeric_limits<int64_t>::min();
  return sum;
}

}  // namespace

namespace run_detail {

TRefusal InvalidParams(const std::string& item) {
  return {kSplitCodeInvalidParams, FormatText(Translate("Invalid params: %s"), {item}), ""};
}

bool ProbeSource(const TSplitRequest& request, const std::string& sourcePath, bool checkSeparator,
                 bool checkSourceMark, TSourceProbe* probe, TRefusal* refusal) {
  const bool hasMetadata = !request.noPieceHeaders;
  // 19. Read access to the source (others may go on reading and writing it).
  try {
    TFile source(sourcePath, TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::ReadWrite);
    probe->sourceSize = source.Size();
  } catch (const std::exception& e) {
    *refusal = {kSplitCodeSourceUnreadable,
                FormatText(Translate("Source file not readable: %s"), {e.what()}), sourcePath};
    return false;
  }
  // 20.
  probe->ownBom = ReadBom(sourcePath);
  probe->insertedBom = request.insertBOM ? static_cast<int64_t>(probe->ownBom.size()) : 0;
  // 21. The expression reads bytes: a 2- or 4-byte code unit would hide every separator.
  if (checkSeparator && !request.recordSeparatorRegex.empty() &&
      CodeUnitLayout(SourceEncoding(sourcePath)).unitSize > 1) {
    *refusal = InvalidParams(Translate(
        "recordSeparatorRegex needs an 8-bit text encoding (the source is UTF-16 or UTF-32)"));
    return false;
  }
  // 22.
  const bool usesEncoding = request.recordMode != kRecordModeNone || request.insertCustomHeader ||
                            request.insertFooter || (hasMetadata && request.useOccurrence);
  probe->encoding = usesEncoding ? SourceEncoding(sourcePath) : kEncodingUtf8;
  probe->encodingName.clear();
  probe->eolKind = 0;
  if (hasMetadata && (request.useOccurrence || request.recordMode != kRecordModeNone) &&
      probe->encoding != kEncodingBinary) {
    probe->encodingName = EncodingName(probe->encoding);
    probe->eolKind = static_cast<uint8_t>(SourceEolKind(sourcePath));
  }
  // 23.
  probe->header.clear();
  probe->footer.clear();
  probe->headerBytes = 0;
  probe->footerBytes = 0;
  std::string err;
  if (request.insertCustomHeader && !request.customHeader.empty()) {
    if (!EncodeEscapedText(request.customHeader, probe->encoding, probe->header, &err)) {
      *refusal = InvalidParams("customHeader");
      return false;
    }
    probe->headerBytes = static_cast<int64_t>(probe->header.size());
    if (probe->headerBytes > kMaxHeaderBytes) {
      *refusal = InvalidParams(
          Translate("customHeader exceeds 65536 bytes once written in the source encoding"));
      return false;
    }
  }
  if (request.insertFooter) {
    if (!EncodeEscapedText(request.footer, probe->encoding, probe->footer, &err)) {
      *refusal = InvalidParams("footer");
      return false;
    }
    probe->footerBytes = static_cast<int64_t>(probe->footer.size());
    if (probe->footerBytes > kMaxHeaderBytes) {
      *refusal = InvalidParams(
          Translate("footer exceeds 65536 bytes once written in the source encoding"));
      return false;
    }
  }
  // 24.
  if (request.insertCustomHeader && request.customHeader.empty() && !request.useOccurrence) {
    int64_t size = 0;
    if (!MeasureAutoHeader(sourcePath, request.headerLines,
                           request.recordMode == kRecordModeCsv, &size)) {
      *refusal = InvalidParams(FormatText(Translate("The automatic header (%d lines) exceeds %d bytes"),
                                          {request.headerLines, kMaxHeaderBytes}));
      return false;
    }
    if (request.insertBOM && size >= probe->insertedBom) size -= probe->insertedBom;
    probe->headerBytes = size;
  }
  // 25.
  const bool headerOnFirst = request.headerOnFirstPiece && request.insertCustomHeader &&
                             !request.customHeader.empty();
  probe->headerOnFirst = headerOnFirst ? probe->headerBytes : 0;
  if (checkSourceMark && headerOnFirst && !probe->ownBom.empty()) {
    *refusal = InvalidParams(Translate("headerOnFirstPiece needs a source without a byte order "
                                       "mark (the header would precede it)"));
    return false;
  }
  // 26.
  probe->trailerBytes =
      hasMetadata ? PlannedTrailerSize(request, SourceNameOf(sourcePath), probe->encodingName) : 0;
  return true;
}

}  // namespace run_detail

void DetectBom(const std::string& path, std::string* bomText, int32_t* bomSize) {
  const std::string mark = ReadBom(path);
  bomText->clear();
  for (const char c : mark) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "0x%02X", static_cast<unsigned>(static_cast<uint8_t>(c)));
    *bomText += escaped;
  }
  *bomSize = static_cast<int32_t>(mark.size());
}

int32_t SourceEncoding(const std::string& path) {
  TTextDetectInfo info;
  if (!DetectTextFile(path, kDefaultTextSampleBytes, info)) return kEncodingBinary;
  return info.encoding;
}

int32_t SourceEolKind(const std::string& path) {
  TTextDetectInfo info;
  if (!DetectTextFile(path, kDefaultTextSampleBytes, info)) return kV4EolNone;
  return V4EolFromLineEnding(info.lineEnding);
}

bool MeasureAutoHeader(const std::string& path, int32_t lines, bool csv, int64_t* size) {
  std::vector<uint8_t> sample;
  int64_t fileSize = 0;
  if (!ReadFileStart(path, static_cast<std::size_t>(kMaxHeaderBytes + 1), &sample, &fileSize)) {
    return false;
  }
  const TCodeUnitLayout layout = CodeUnitLayout(SourceEncoding(path));
  const auto got = static_cast<int64_t>(sample.size());
  bool inQuotes = false;
  int64_t end = 0;
  int32_t records = 0;
  while (records < lines) {
    const int64_t next = FindRecordEnd(sample.data(), end, got, layout, csv, inQuotes);
    if (next < 0) break;
    end = next;
    ++records;
  }
  if (records < lines) {
    if (fileSize > kMaxHeaderBytes) return false;
    end = fileSize;
  }
  // The engine refuses a longer header; saying yes here would only move the refusal.
  if (end > kMaxHeaderBytes) return false;
  *size = end;
  return true;
}

int32_t PlannedTrailerSize(const TSplitRequest& request, const std::string& originalName,
                           const std::string& encodingName) {
  return TMoteurKelvra::TrailerSizeFor(originalName, request.pieceNameMask, request.pieceSetTitle,
                                       request.pieceSetAuthor, request.pieceSetDesc,
                                       request.pieceSetID, std::string(kV4CreatorText),
                                       encodingName);
}

void CombinePieceOverheads(const TSplitRequest& request, int64_t headerBytes, int64_t bomBytes,
                           int64_t footerBytes, int64_t trailerBytes, int64_t* first,
                           int64_t* other) {
  const int64_t trailer = request.noPieceHeaders ? 0 : trailerBytes;
  int64_t one = SatAdd(SatAdd(request.reserveFirstPiece, footerBytes), trailer);
  if (request.headerOnFirstPiece && !request.customHeader.empty()) one = SatAdd(one, headerBytes);
  *first = one;
  *other = SatAdd(SatAdd(SatAdd(SatAdd(request.reserveOtherPieces, headerBytes), bomBytes),
                         footerBytes),
                  trailer);
}

int64_t PieceSizeForCount(int64_t sourceSize, int64_t count, int64_t first, int64_t other) {
  if (count < 1) count = 1;
  int64_t others = 0;
  if (__builtin_mul_overflow(count - 1, other, &others)) others = other > 0 ? kInt64Max : 0;
  const int64_t total = SatAdd(SatAdd(sourceSize, first), others);
  return total / count + (total % count > 0 ? 1 : 0);
}

bool ComputePieceOverhead(const TSplitRequest& request, int64_t* first, int64_t* other,
                          int32_t* code, std::string* message) {
  run_detail::TSourceProbe probe;
  run_detail::TRefusal refusal;
  if (!run_detail::ProbeSource(request, AbsolutePath(request.source), false, false, &probe,
                               &refusal)) {
    *code = refusal.code;
    *message = refusal.message;
    return false;
  }
  *first = probe.footerBytes + probe.headerOnFirst + probe.trailerBytes;
  *other = probe.headerBytes + probe.insertedBom + probe.footerBytes + probe.trailerBytes;
  *code = 0;
  message->clear();
  return true;
}

}  // namespace kelvra
