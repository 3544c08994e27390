// Decides from a sample of a file whether it is text, in which encoding, with which byte order
// mark and which line endings. The encoding and line-ending numbers and names below are the
// vocabulary the whole system speaks (bridge, MCP server, console, split preparation, V4 trailer
// text information). Also gives the code-unit layout of each encoding and the record scanner
// with which the split engine finds the ends of lines and CSV records in the source's encoding.
//
// Everything here is stateless: any thread may call any routine at any time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra {

// ---- Encoding kinds (stored as numbers; EncodingName gives the text) -------------------------
constexpr int32_t kEncodingBinary = 0;   // "binary": not text (also any unknown number)
constexpr int32_t kEncodingAscii = 1;    // "ascii": only bytes below 0x80
constexpr int32_t kEncodingAnsi = 2;     // "ansi": 8-bit text that is not valid UTF-8
constexpr int32_t kEncodingUtf8 = 3;     // "utf-8": valid, at least one byte >= 0x80, no mark
constexpr int32_t kEncodingUtf8Bom = 4;  // "utf-8-bom": EF BB BF
constexpr int32_t kEncodingUtf16Le = 5;  // "utf-16-le"
constexpr int32_t kEncodingUtf16Be = 6;  // "utf-16-be"
constexpr int32_t kEncodingUtf32Le = 7;  // "utf-32-le"
constexpr int32_t kEncodingUtf32Be = 8;  // "utf-32-be"

// ---- Line-ending kinds of the detector (the V4 trailer has a numbering of its own) ----------
constexpr int32_t kLineEndingNone = 0;  // "none" (also any unknown number)
constexpr int32_t kLineEndingCrLf = 1;  // "crlf"
constexpr int32_t kLineEndingLf = 2;    // "lf"
constexpr int32_t kLineEndingCr = 3;    // "cr"

// Sample size used when a caller asks for 0 or less.
constexpr int32_t kDefaultTextSampleBytes = 65536;

// The result of a detection. Field names are the bridge's JSON keys.
struct TTextDetectInfo {
  bool isText = false;
  int32_t encoding = kEncodingBinary;  // 0 when not text
  int32_t bomBytes = 0;                // 0, 2, 3 or 4
  int64_t sampleBytes = 0;             // bytes analysed
  int32_t lineEnding = kLineEndingNone;  // 0 when none was found or not text
  int64_t sampleLines = 0;             // CR LF pairs + lone LF + lone CR in the sample
};

// How an encoding lays out its code units: the unit size in bytes and the index inside a unit of
// the byte that carries an ASCII character. A unit is "clean" when every other byte of it is 0;
// only clean units count as line feeds, carriage returns or quotes.
struct TCodeUnitLayout {
  int unitSize = 1;   // 1, 2 or 4
  int asciiByte = 0;  // 0 .. unitSize-1
};

// "binary", "ascii", ... as in the table above; "binary" for an unknown number.
std::string EncodingName(int32_t kind);
// "crlf", "lf", "cr"; "none" for 0 and any unknown number.
std::string LineEndingName(int32_t kind);
// utf-16-le (2,0), utf-16-be (2,1), utf-32-le (4,0), utf-32-be (4,3), any other (1,0).
TCodeUnitLayout CodeUnitLayout(int32_t encoding);

// Analyses length bytes taken from the start of a file of fileSize bytes. fileSize decides
// whether the sample may end inside a character (a sample shorter than its file may). Fills the
// whole of info. Requires: bytes points at length readable bytes (may be null when length is 0).
void AnalyseTextSample(const uint8_t* bytes, int64_t length, int64_t fileSize,
                       TTextDetectInfo& info);

// Reads the first sampleSize bytes (kDefaultTextSampleBytes when below 1) of the file and
// analyses them. Returns false, with a cleared info ("binary", zero counts), when the path is
// empty, names no regular file (a FIFO or device is refused, never waited on), or the file cannot
// be opened or read. Never throws.
bool DetectTextFile(const std::string& path, int32_t sampleSize, TTextDetectInfo& info);

// The record scanner. Looks at the code units of buffer[start, end) in steps of the unit size
// while a whole unit remains, and returns the offset just past the first clean LF unit met while
// inQuotes is clear, or -1 when the range holds none. When quoteAware (CSV records), each clean
// double-quote unit flips inQuotes; the flag keeps its state across calls, so a record (and a
// quoted field) may run over several buffers: call again on the next buffer with the same flag.
// A CR before the LF stays part of the record; a lone CR never ends one.
// Requires: 0 <= start, end <= the buffer's length.
int64_t FindRecordEnd(const uint8_t* buffer, int64_t start, int64_t end, TCodeUnitLayout layout,
                      bool quoteAware, bool& inQuotes);

}  // namespace kelvra
