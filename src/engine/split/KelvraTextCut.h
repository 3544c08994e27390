// The text-mode searches of the split engine: where a piece ends when pieces end at the n-th
// occurrence of a byte pattern, after a number of text records (lines or CSV records, in the
// source's own code units), or at the separators found by a regular expression, optionally
// bounded by a maximum piece size. Also takes the automatic header from the source's first
// records and counts records when the caller asks for a number of pieces.
//
// What the engine gives it (all fixed for one run):
// - the open source (borrowed TFile; it must stay open while the cutter lives). Every search
//   starts at the source's current position (the start of the piece's data) and leaves the
//   position where it found it, also on abort and when it throws;
// - the source size taken when the run began (reads that meet an earlier end of file stop there);
// - TTextCutSettings below (copied);
// - the header stream (borrowed byte string owned by the engine): an empty stream with
//   insertHeader on means "automatic header"; the cutter fills it once, at the first piece;
// - TTextCutEvents below: ReportBlock, the abort flag, piece progress, the log, PieceOverhead
//   and the error kind of a failed run.
// The engine owns one cutter per run and calls it on the run's thread only; the abort flag may
// be set from another thread (the events read it).
//
// Failures: an abort makes every search return 0. An automatic header above 65536 bytes (in
// occurrence mode too) logs at level 2, calls failRun(3) and the search returns 0. File-layer
// errors throw std::system_error; a separator expression that does not compile, or that hits
// its match, depth or heap limit while matching, throws TTextCutError with a message: both
// leave the engine's Split for the worker's guard (a failure with that message, never a hang).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraSplitRequest.h"  // kRecordModeNone (occurrences), kRecordModeLines, kRecordModeCsv

namespace kelvra {

constexpr int64_t kTextCutBlockBytes = 65536;    // every search reads blocks of this size
constexpr int64_t kMaxAutoHeaderBytes = 65536;   // an automatic header may not be longer
constexpr std::size_t kMaxPatternBytes = 255;    // occurrence patterns hold 1 to 255 bytes
constexpr int32_t kErrorKindNoRoomForData = 3;   // the engine's errorKind for a refused header

// The settings of one run, as the engine holds them.
struct TTextCutSettings {
  // Occurrence mode (recordMode 0): the raw pattern bytes and where to cut.
  std::string pattern;
  bool cutBefore = false;
  // Occurrences or records per piece (below 1 counts as 1). CountRecords replaces it when
  // recordPieceCount is above 0.
  int64_t perPiece = 1;
  int32_t recordMode = kRecordModeNone;
  int64_t recordMaxBytes = 0;      // >= 1: maximum piece size, overhead included
  int64_t recordPieceCount = 0;    // >= 1: cut into that many pieces (records counted first)
  // Lines mode only: records end at the separators this expression finds.
  std::string separatorExpr;
  int32_t separatorGroup = 0;      // 0 = the whole match
  bool separatorCutBefore = false;
  // The header switch (insertHeader) and, for an automatic header, how many records it takes.
  bool insertHeader = false;
  int32_t headerLines = 1;
  // Length of the byte order mark the engine inserts in each piece (0 when none is inserted):
  // the automatic header then leaves out the source's own mark.
  int32_t insertedBomBytes = 0;
  // The source's encoding kind (KelvraTextDetect.h): its code-unit size decides where lines end.
  int32_t encoding = 0;
};

// The engine's side. A member left empty does nothing (never aborted, no overhead).
struct TTextCutEvents {
  std::function<void(int64_t bytes)> reportBlock;  // the engine's ReportBlock: after every read
  std::function<bool()> isAborted;                 // the engine's abort flag, read after each block
  std::function<void(int32_t piecePercent)> progress;  // the engine's ReportProgress(piecePercent)
  std::function<void(const std::string& text, int32_t level)> log;  // 0 info, 1 warning, 2 error
  std::function<int64_t(int32_t piece)> pieceOverhead;  // PieceOverhead of that piece
  std::function<void(int32_t errorKind)> failRun;  // set errorKind and end the run
};

// A separator expression that could not be compiled or gave up while matching (limit reached).
class TTextCutError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSeparatorRegex;  // the compiled expression (PCRE2, KelvraTextCutRegex.h, internal)

class TTextCutter {
 public:
  // Requires: source stays open and headerStream stays alive while the cutter lives.
  TTextCutter(TFile& sourceFile, int64_t size, TTextCutSettings runSettings,
              std::string& header, TTextCutEvents engineEvents);
  ~TTextCutter();
  TTextCutter(const TTextCutter&) = delete;
  TTextCutter& operator=(const TTextCutter&) = delete;

  // Compiles the separator expression once per run (lines mode with a non-empty expression;
  // otherwise does nothing). Multi-line, the dot not matching line breaks, CR, LF and CR LF as
  // line ends, case-sensitive, bytes (no UTF-8 checks). Throws TTextCutError when the expression
  // does not compile, has fewer groups than separatorGroup, or the source has 2- or 4-byte code
  // units (the expression reads bytes).
  void CompileSeparator();

  // The text-mode preparations before the first piece: the warning for a binary source in
  // record mode, then CountRecords when recordPieceCount is above 0 in record mode.
  // False when the run was aborted meanwhile.
  bool PrepareRun();
  void WarnIfBinarySource();
  // Counts the records of the whole source (without the automatic header's) and sets perPiece
  // to ceiling(count / recordPieceCount), at least 1. Returns the count, -1 on abort.
  int64_t CountRecords();

  // The data bytes of the piece that starts at the source's current position: recordMode 0
  // searches occurrences; lines mode with a non-empty expression searches separators; other
  // record modes (CSV ignores an expression) search record ends.
  int64_t FindCut(int32_t piece);
  // Each returns the piece's data bytes; the rest of the source when the pattern, records or
  // separators run out (for piece 1 of an occurrence search: "pattern not found"); 0 on abort,
  // on a refused automatic header, and when nothing remains.
  int64_t FindOccurrenceCut(int32_t piece);
  int64_t FindRecordCut(int32_t piece);
  int64_t FindSeparatorCut(int32_t piece);

  // The automatic header when the piece starts at offset 0, the switch is on and the header
  // stream is empty: measured, refused above kMaxAutoHeaderBytes (log, failRun(3), -1), else
  // copied into the header stream. Returns its size in the source (0 in every other case).
  int64_t EnsureAutoHeader(int64_t pieceStart);
  // Source offset just past the headerLines-th record (CSV records in CSV mode); the source
  // size when it has fewer; 0 when headerLines < 1. Scans no further than stopAfter bytes when
  // that is >= 0 (a longer header then measures stopAfter + 1 or more).
  int64_t MeasureHeaderInSource(int64_t stopAfter = -1);
  // The header stream receives the source's bytes [s, size), s being the inserted mark's length
  // when it is shorter than size, else 0. Reported block by block.
  void CopyHeaderFromSource(int64_t size);

  int64_t PerPiece() const { return settings.perPiece; }
  int64_t RecordsCounted() const { return recordsCounted; }

  // For the split preparation: compiles the expression with the options above and gives its
  // number of capture groups. False with the compiler's message (and where) in *err.
  static bool CheckSeparatorExpression(const std::string& expr, int32_t* groupCount,
                                       std::string* err);

 private:
  // Window of the separator search (lives across pieces of one run).
  struct TSeparatorWindow {
    std::vector<uint8_t> text;   // at most 1 + kTextCutBlockBytes bytes
    int64_t start = 0;           // source offset of text[0]
    int64_t searchFrom = 0;      // index in text where the next search starts
    int64_t loadedScan = -1;     // scan position the window was loaded for
    int64_t scanPos = 0;         // source offset where the next search starts
    int64_t lastCut = 0;         // source offset of the last cut returned
    bool reachesEnd = false;     // text ends at the end of the source
    bool mustRefill = true;
    int64_t pieceBegin = 0;      // source offset where the current piece began (progress)
  };
  enum class TNext { Found, None, Aborted };

  TNext NextSeparator(int64_t limit, int64_t* cut);
  void ResetSeparatorScan(int64_t offset);
  bool LoadWindow();
  std::size_t ReadAt(int64_t offset, uint8_t* buffer, std::size_t count);
  bool BlockDone(int64_t bytes, int32_t percent);
  void WarnSingleRecord(int32_t piece, int64_t bytesWithOverhead);
  int64_t EffectivePerPiece() const { return settings.perPiece < 1 ? 1 : settings.perPiece; }
  bool AutoHeaderPending(int64_t pieceStart) const;

  // Fixed for the run.
  TFile& source;
  const int64_t sourceSize;
  TTextCutSettings settings;
  std::string& headerStream;
  TTextCutEvents events;
  // Run state, on the engine's thread.
  std::vector<uint8_t> block;
  std::unique_ptr<TSeparatorRegex> regex;
  TSeparatorWindow window;
  int64_t recordsCounted = 0;
};

}  // namespace kelvra
