// The split preparation: the one entry through which every front end starts a split.
// PrepareSplit checks a TSplitRequest in a fixed order (the first failure wins, with its job code
// and exact message), probes the source and the destination, plans the number of pieces, and
// creates the split worker suspended with its engine and settings filled in. The caller then sets
// the worker's events, starts it and pumps its queue (KelvraThread.h).
//
// Also the small routines the front ends use before a split: the per-piece overhead for a
// piece-count calculation, the piece size for a count, the byte order mark probe, the source's
// encoding and line endings, the automatic header's size and the planned trailer size.
//
// Refusals leave no worker and no file behind (the write test's file is removed at once). The
// source is only read. Exceptions other than the source's open error reach the caller.
// Threads: the caller's (nothing is shared before the worker starts); routines are stateless.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KelvraSplitRequest.h"
#include "KelvraThread.h"

namespace kelvra {

// A set with metadata holds at most this many pieces.
constexpr int64_t kMaxPlannedPieces = 1000000;
// Pieces compared with the source's name when the destination is the source's folder.
constexpr int64_t kSourceInSetCheckPieces = 100000;
// Longest custom header or footer, and the longest automatic header.
constexpr int64_t kMaxHeaderBytes = 65536;

struct TSplitPrepareResult {
  int32_t code = 0;              // 0, or the job code of the refusal (kSplitCode*)
  std::string message;           // translated message of the refusal
  std::string path;              // the file that caused it, when there is one
  int64_t sourceSize = 0;        // once the source was opened
  bool freeBytesHookSet = false; // KELVRA_TEST_FREE_BYTES is in force
  std::string pieceNameMask;     // the mask the split will use (after a rename)
  bool renamed = false;          // the "rename" policy prefixed the mask
  int64_t plannedPieces = 0;     // fixed size: computed; spanned: 1; occurrences, records: 0
  int64_t companionBytes = 0;    // bytes the Self-Uniting app needs in piece 1 (with that refusal)
};

// Validates the request, probes, plans, and creates the worker (suspended, reporting to
// ownerQueue, which must outlive it). selfUnitingProgram: the companion joiner found beside the
// calling program (FindSelfUnitingProgram). True: *worker is set and belongs to the caller. False:
// *worker is null and result holds code, message and path. createNothing: a check only — the
// destination is tested without making its folders or a write-test file.
bool PrepareSplit(const TSplitRequest& request, const std::string& selfUnitingProgram,
                  TSyncQueue& ownerQueue, std::unique_ptr<TKelvraThread>* worker,
                  TSplitPrepareResult* result, bool createNothing = false);

// The overhead of piece 1 and of the other pieces, for a piece-count calculation: first = F + HF
// + T, other = H + B + F + T (no reserves, no companion). Opens the source (-32001 "Source file
// not readable: %s") and refuses as PrepareSplit does (-32602) for the header, the footer and the
// automatic header.
bool ComputePieceOverhead(const TSplitRequest& request, int64_t* first, int64_t* other,
                          int32_t* code, std::string* message);
// The same sums from sizes the caller measured (command line): first = RF + F + T, plus H with
// headerOnFirstPiece and a custom header; other = RO + H + B + F + T; T only with metadata.
void CombinePieceOverheads(const TSplitRequest& request, int64_t headerBytes, int64_t bomBytes,
                           int64_t footerBytes, int64_t trailerBytes, int64_t* first,
                           int64_t* other);
// The piece size that cuts sourceSize into count pieces with these overheads: ceiling of
// (S + first + (count - 1) x other) / count; a count below 1 counts as 1. Saturates at the
// largest Int64.
int64_t PieceSizeForCount(int64_t sourceSize, int64_t count, int64_t first, int64_t other);

// The byte order mark the file starts with, as escaped text ("0xEF0xBB0xBF") and its size;
// "" and 0 for none or an unreadable file. UTF-32 marks are tested before UTF-16 ones.
void DetectBom(const std::string& path, std::string* bomText, int32_t* bomSize);
// The encoding kind (KelvraTextDetect.h) of a 64 KiB sample; 0 when no sample can be taken.
int32_t SourceEncoding(const std::string& path);
// The line-ending byte of the trailer's text information (kV4Eol*: 1 LF, 2 CR LF, 3 CR, 0 none).
int32_t SourceEolKind(const std::string& path);
// The size of the source's first `lines` records (CSV records when csv) in its own code units,
// from a sample of 65537 bytes: true with the offset after the last of them; a file of at most
// 65536 bytes with fewer records counts whole; otherwise (or above 65536 bytes) false.
bool MeasureAutoHeader(const std::string& path, int32_t lines, bool csv, int64_t* size);
// The trailer bytes (body and locator) of a set with this request's texts, the original name and,
// when encodingName is not empty, the text information; measured as the engine writes it (the
// strings cut to their limits first).
int32_t PlannedTrailerSize(const TSplitRequest& request, const std::string& originalName,
                           const std::string& encodingName);

}  // namespace kelvra
