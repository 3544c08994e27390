// The split engine: cuts one source file into a piece set in one run of Split(). It plans the
// size of each piece (fixed size, progressive first sizes, fill from the end, one piece per disk
// for a spanned set, or at text cuts through TTextCutter), writes each piece under a temporary
// name and renames it when complete, ends each piece with a V4 trailer, writes piece 1 last so
// that its trailer carries the final count and the whole file's SHA-256, and finally gives pieces
// 2 to n the same values (PatchFinalTrailers).
//
// The split preparation fills the settings below, the split worker wires the events and calls
// Split() on its own thread. The engine talks to the outside only through its events, which run
// on that thread (the worker forwards them). Only `aborted` may be set from another thread.
//
// Owns the open source, its buffers and its hashing and writing threads for the length of a run. Failures:
// a run that fails on an expected condition returns false with `errorKind` set (and a message
// through OnMessage); file-layer and trailer errors throw and leave Split() for the worker's
// guard. Either way no file carries a piece's final name before the piece is complete, and
// temporary pieces are removed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KelvraCoreNames.h"
#include "KelvraFileAPI.h"
#include "KelvraPieceV4.h"
#include "KelvraSha256.h"
#include "KelvraSplitRequest.h"  // TPieceSelection, TPieceSizeArray

namespace kelvra {

class TTextCutter;
class TBlockRing;
class TShaLane;
class TWriteLane;

// errorKind: why a run failed (0 when it did not, or when an exception ended it).
constexpr int32_t kSplitErrorNone = 0;
constexpr int32_t kSplitErrorDestination = 1;   // the destination folder is unavailable
constexpr int32_t kSplitErrorNoSpace = 2;       // not enough space (spaceFolder, missingBytes)
constexpr int32_t kSplitErrorNoRoom = 3;        // the piece size leaves no room for data
constexpr int32_t kSplitErrorNotFound = 4;      // the occurrence pattern was not found
constexpr int32_t kSplitErrorIncomplete = 5;    // a piece was not written completely
constexpr int32_t kSplitErrorVerification = 6;  // a piece failed verification
constexpr int32_t kSplitErrorSourceChanged = 7;  // the source changed during the split
constexpr int32_t kSplitErrorPieceIsSource = 8;  // a piece's name is the source file itself
constexpr int32_t kSplitErrorPiecesExist = 9;    // "refuse" and a piece's final name exists
constexpr int32_t kSplitErrorTooManyPieces = 10;  // more than kMaxSplitPieces pieces
constexpr int32_t kSplitErrorAnotherRun = 11;     // another run in the folder took a piece's name
constexpr int32_t kSplitErrorPieceNotRenamed = 12;  // a written piece could not take its name

// A set holds at most this many pieces: the trailer stores the piece number in 32 bits.
constexpr int64_t kMaxSplitPieces = 4294967295LL;

// OnPieceFailure kinds.
constexpr int32_t kPieceFailureIncomplete = 5;   // piece not fully copied
constexpr int32_t kPieceFailureNotFound = 6;     // occurrence not found
constexpr int32_t kPieceFailureFolder = 7;       // destination folder unavailable
// OnDiskRequest kinds.
constexpr int32_t kDiskRequestNext = 1;
constexpr int32_t kDiskRequestFirst = 2;
constexpr int32_t kDiskRequestNoSpace = 4;
// OnMessage levels.
constexpr int32_t kLogInfo = 0;
constexpr int32_t kLogWarning = 1;
constexpr int32_t kLogError = 2;

// The largest automatic header.
constexpr int64_t kAutoHeaderLimit = 65536;

// Empties a destination folder: removes every entry (to the trash when toTrash), never the folder
// itself, so that a mount point or a folder open elsewhere stays usable. Refuses, with a reason
// and without touching anything, "/", $HOME, a mount point, and a folder that is or contains
// any of protectedPaths (files or folders; the source, the program, the configuration folder,
// pieces already written). Every comparison is by identity (device and inode), never by the
// spelling of a path. True when the folder was emptied completely.
bool CanEmptyFolder(const std::string& folder, const std::vector<std::string>& protectedPaths,
                    std::string* reason);
bool EmptyFolderEntries(const std::string& folder, bool toTrash,
                        const std::vector<std::string>& protectedPaths, std::string* reason);

class TMoteurKelvra {
 public:
  TMoteurKelvra();
  ~TMoteurKelvra();
  TMoteurKelvra(const TMoteurKelvra&) = delete;
  TMoteurKelvra& operator=(const TMoteurKelvra&) = delete;

  // One whole run. True when at least one piece was handled and nothing failed. Run once.
  bool Split();

  // Any thread: makes every loop of the run stop at its next block.
  void Abort() { aborted.store(true); }

  // ---- Names and sizes -----------------------------------------------------------------------
  // ExpandPieceName(mask, SourceName(), n).
  std::string PieceName(int64_t n) const;
  std::string SourceName() const { return SourceNameOf(sourcePath); }
  // Trailer bytes (body + locator) of this run's pieces; builds the template on first use.
  int32_t TrailerSize(int64_t n);
  // The trailer size for those texts (split preparation): a body with the texts, the creator
  // extension when creator is not empty, the text information when encodingName is not empty,
  // plus the locator. The set id text is parsed as in BuildTrailerTemplate.
  static int32_t TrailerSizeFor(const std::string& originalName, const std::string& mask,
                                const std::string& title, const std::string& author,
                                const std::string& description, const std::string& setIdText,
                                const std::string& creator, const std::string& encodingName);
  int64_t HeaderOnFirstSize() const;
  int64_t FooterSize() const;
  // Byte order mark and header written before the data of piece n.
  int64_t PrefixSize(int64_t n) const;
  // Overhead of the current piece (of piece n): prefix, footer and, with metadata, trailer.
  int64_t PieceOverhead();
  int64_t PieceOverheadFor(int64_t n);
  // Data bytes of a full piece after piece 1.
  int64_t OtherPieceData();
  // OnFreeSpace when assigned, else the file system's free bytes (throws when it cannot say).
  int64_t FreeBytesFor(const std::string& folder);

  // ---- Progress ------------------------------------------------------------------------------
  // piecePercent < 0: computed from pieceDone / pieceData.
  void ReportProgress(int32_t piecePercent);
  void ReportBlock(int64_t n);

  // ---- Results after the run -----------------------------------------------------------------
  // Whether path names, at this moment, a piece file this run put there (by identity): what a
  // failed run may remove without touching a file of another run or of the user.
  bool IsPlacedByThisRun(const std::string& path) const;
  // Removes, after a failed run, every piece this run placed that its name still leads to (by
  // identity): never a file that stood there before, nor one another run has put there since.
  // The paths that could not be removed.
  std::vector<std::string> RemovePlacedPieces();
  // The final CRC-32 of piece n's file and its SHA-256 text (with writeManifest), as they stand
  // after PatchFinalTrailers; false when not known.
  bool FinalPieceCrc(int64_t n, uint32_t* crc) const;
  bool FinalPieceSha(int64_t n, std::string* text) const;

  // ---- Steps (public for the worker and tests) -----------------------------------------------
  void BuildTrailerTemplate();
  void AdoptExistingSetId();
  // Removes the temporary pieces of this set (any piece number) that a run killed before its
  // end left in the destination folder; never the source, never one a live run holds. Each
  // removal, and each temporary left to a live run, is logged.
  void RemoveStaleTemporaries();
  // False when another run has put its own file under the name of a piece this run placed
  // (reported, the run fails).
  bool PatchFinalTrailers();
  bool ExistingPieceMatches();
  bool VerifyPiece(const std::string& path, int64_t size, uint32_t crc);

  // ---- Events (set by the worker before Split; called on the run's thread) ---------------------
  std::function<void(int64_t bytes)> OnBlockDone;
  // Bytes piece 1 must leave free for the companion joiner (the Self-Uniting app).
  std::function<void(int64_t plannedData, int64_t& reserve)> OnFirstPieceReserve;
  std::function<void(const std::string& text, int32_t level)> OnMessage;
  // kind kPieceFailure*; answer 0 = stop (preset to 0).
  std::function<void(int32_t kind, int64_t piece, int32_t& answer)> OnPieceFailure;
  std::function<void(int32_t piecePercent, int32_t totalPercent, TMoteurKelvra& engine)> OnPercent;
  // kind kDiskRequest*; folder holds the current folder, an empty answer stops.
  std::function<void(int64_t piece, int32_t kind, int64_t size, std::string& folder)> OnDiskRequest;
  std::function<void(int64_t piece)> OnPieceWritten;
  std::function<void(int64_t piece, int64_t fileSize, const std::string& path)> OnPieceBegin;
  std::function<int64_t(const std::string& folder)> OnFreeSpace;

  // ---- Run state (engine thread; read by event handlers) -----------------------------------------
  int64_t pieceData = 0;        // data bytes planned for the current piece
  int64_t pieceNumber = 0;      // current piece, from 1
  int64_t remaining = 0;        // source bytes not yet given to a piece
  int64_t sourceSize = 0;
  int64_t pieceDone = 0;        // bytes of the current piece processed
  int64_t totalDone = 0;        // source bytes processed
  int64_t firstPieceData = 0;
  int64_t firstPieceOverhead = 0;
  std::unique_ptr<TFile> source;
  std::atomic<bool> aborted{false};

  // ---- Settings (split preparation; defaults as shown) -------------------------------------------
  std::string headerStream;     // encoded header; empty with insertHeader = automatic header
  std::string footerStream;     // encoded footer
  std::string sourcePath;
  std::string currentPath;      // path of the piece being written
  std::string destFolder;
  std::string setIdText = "none";
  std::string mask = "disk{num}.kvd";
  std::string title;
  std::string author;
  std::string description;
  bool fixedSize = true;        // false: spanned set, one piece per disk
  bool noMetadata = false;      // raw pieces without a trailer
  bool cutBefore = false;       // occurrence mode: cut before the pattern
  bool lastPiece = false;       // the current piece is the last one
  int64_t pieceSize = 500000;
  int64_t reserveFirst = 0;
  int64_t reserveOther = 0;
  int64_t splitTime = 0;        // seconds since 1970 UTC; 0: the time Split() starts
  bool textMode = false;        // occurrences or records
  int64_t recordCount = 0;
  int64_t perPiece = 1;         // occurrences or records per piece
  int64_t bufferSize = 65536;
  std::string pattern;          // occurrence pattern, 1 to 255 raw bytes
  std::string bom;              // byte order mark inserted in pieces after 1
  bool emptyDest = false;
  bool toRecycleBin = true;
  bool insertBom = false;
  bool insertHeader = false;
  bool destNotEmptied = true;   // the destination still has to be emptied
  int32_t errorKind = kSplitErrorNone;
  bool verify = false;
  int32_t recordMode = 0;       // 0, 1 lines, 2 CSV
  int64_t recordPieceCount = 0;
  int64_t recordsCounted = 0;
  int64_t recordMaxBytes = 0;
  int32_t headerLines = 1;
  bool headerOnFirst = false;
  bool autoHeader = false;      // the header comes from the source
  bool insertFooter = false;
  int32_t encoding = 3;         // kEncoding* of KelvraTextDetect.h
  TPieceSizeArray firstSizes;
  bool skipExisting = false;    // policy "skip": keep matching existing pieces
  bool refuseExisting = false;  // policy "refuse": never write over an existing name
  bool pieceSkipped = false;    // the current piece was kept rather than written
  std::string spaceFolder;      // where space was short ...
  int64_t missingBytes = 0;     // ... and by how much
  std::string setLabel;
  TV4SetId setId{};
  std::string creator = "Kelvra 4";
  std::string encodingName;     // text information of the trailer; "" for none
  uint8_t eolKind = 0;          // kV4Eol*
  TV4Body trailerTemplate;
  int32_t plannedTrailerSize = 0;
  int64_t pieceOffset = 0;      // source offset of the current piece's data
  int64_t lastBlock = 0;
  bool hashWhole = false;
  bool writeManifest = false;
  bool writeCrcFile = false;
  std::string pieceShaText;     // SHA-256 of the piece just written (writeManifest)
  std::string fileShaText;      // SHA-256 of the whole source (after a good run with hashWhole)
  uint32_t fileCrcRunning = 0;  // CRC-32 of the whole source; final (inverted) after Split
  TPieceSelection selection;    // empty: every piece
  int64_t selectedWritten = 0;  // selected pieces written or kept
  bool fillFromEnd = false;
  std::string separatorExpr;
  int32_t separatorGroup = 0;
  bool separatorCutBefore = false;
  int64_t piecesDone = 0;       // pieces handled: written, kept or not selected
  uint32_t pieceCrcRunning = 0;  // over the bytes written to the piece file
  uint32_t pieceCrc = 0;         // its final value
  int64_t pieceFileSize = 0;     // bytes written to the piece file
  uint32_t dataCrcRunning = 0;   // over the current piece's data only
  // What the source looked like when the run began.
  TV4SourceMetadata sourceMeta;
  bool sourceTimeKnown = false;
  timespec sourceMtime{};
  dev_t sourceDev = 0;
  ino_t sourceIno = 0;

 private:
  // What the patch and the worker need of each piece handled in this run (index = number).
  struct TPieceRecord {
    std::string path;                 // where it was written or kept
    bool trailerWritten = false;      // this run wrote its trailer
    uint32_t crcBeforeTrailer = 0;    // pieceCrcRunning before the trailer
    std::unique_ptr<TSHA256Context> shaBeforeTrailer;  // with writeManifest
    bool finalKnown = false;
    uint32_t finalCrc = 0;
    std::string finalSha;
  };

  // KelvraCore.cpp: planning and the run.
  void RunPieces();
  bool PlanPiece();
  bool PrepareDestination();
  bool AskDiskAfterShortage(int64_t planned);
  int64_t PlannedFixedData() const;
  int64_t SubtractOverheads(int64_t planned);
  bool MeasureAutoHeader();
  void AskFirstDiskBack(std::string* piece1Path, std::string* piece1Folder);
  bool SourceChanged();
  void SyncPlacedPieces();
  void Log(const std::string& text, int32_t level);
  void Fail(int32_t kind);
  bool IsSelected(int64_t n) const;
  TPieceRecord& Record(int64_t n);
  bool EnsurePieceLimit();
  void StartPipeline();
  // KelvraCoreText.cpp: the text searches.
  int64_t TextCut();
  void CreateTextCutter();
  bool PrepareTextRun();

  // KelvraCoreWrite.cpp: writing one piece.
  void WritePiece(bool final);
  void WritePlannedPiece(bool final);
  void SkipExistingPiece(bool final);
  void WriteToPiece(TFile& file, const void* data, std::size_t length, int blockIndex);
  int64_t CopyPieceData(TFile& file, bool final);
  void HashFirstPieceData();
  int64_t PassOverData(bool final);
  void HashSourceBlock(const uint8_t* data, std::size_t length, int blockIndex);
  // Reads the next length bytes of the source into block. A source that ends before them has
  // shrunk since the run measured it: the source changed during the split (logged, the run
  // fails with kSplitErrorSourceChanged), and false. A failed read throws as the file layer does.
  bool ReadSourceBlock(uint8_t* block, std::size_t length);
  void StopPipeline();
  void WriteV4Trailer(TFile& file, int64_t dataBytes, bool final);
  bool IsSourceFile(const std::string& path) const;
  bool IsTemporaryPieceName(const std::string& name) const;
  bool GuardAgainstSource(const std::string& path);
  bool CheckRefused(const std::string& path);
  // A piece file this run put under its final name, and its identity there.
  struct TPlacedPiece {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  // The piece's temporary, created exclusively and held (see CreateHeldTemporary); null when
  // another run has the name, which the run then reports (LoseToAnotherRun). Throws
  // std::system_error when it cannot be created.
  std::unique_ptr<TFile> CreatePieceTemporary(const std::string& temp, const std::string& path);
  // Ends the run because another run in the folder took the name of piece path.
  void LoseToAnotherRun(const std::string& text, const std::string& path);
  // Renames the temporary still open on tempFd to path; placed receives what path names then.
  bool CommitPiece(const std::string& temp, const std::string& path, int tempFd,
                   TPlacedPiece* placed);
  // Whether the piece's name still leads to the file this run placed there.
  static bool StillNamesPiece(const TPlacedPiece& piece);
  // Whether every piece this run placed is still its own; reports the first that is not.
  // Requires: a fixed-size set (all its pieces stay reachable).
  bool PlacedPiecesStayed();
  TSHA256Digest WholeFileDigest();

  struct TTextCutterDeleter {
    void operator()(TTextCutter* cutter) const;
  };
  std::unique_ptr<TTextCutter, TTextCutterDeleter> textCutter;
  // The copy pipeline: the engine's thread reads and computes the CRC-32s; the SHA-256s and the
  // writing of the data run on lanes of their own (see KelvraBlockPipe.h).
  std::unique_ptr<TBlockRing> ring;
  std::unique_ptr<TShaLane> wholeLane;  // whole-file SHA-256 (hashWhole)
  std::unique_ptr<TShaLane> pieceLane;  // piece SHA-256 (writeManifest)
  std::unique_ptr<TWriteLane> writer;   // the data blocks of the piece being written
  std::vector<TPieceRecord> pieceTable;
  bool templateBuilt = false;
  bool setIdParsed = false;
  bool fileCrcFinal = false;
  bool pieceCrcFollowsData = false;  // the piece has no prefix: its CRC is the data CRC
  std::vector<TPlacedPiece> placedPieces;  // pieces this run put under their names, synced before success
};

}  // namespace kelvra
