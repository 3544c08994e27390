// The join engine: rebuilds the original file from a piece set, or only checks the set, in one
// run of Unite(). It loads the set (set inspection) unless LoadSet() did already, checks every
// piece of a V4 set before writing anything (PreflightPieces), checks and prepares the output,
// copies the pieces' data one piece at a time (JoinPiece) while computing their CRC-32 and the
// SHA-256s the set can be verified against, verifies the result, gives the temporary output its
// final name and restores the original's date and mode.
//
// Owners: the join worker (on its own thread, forwarding the events as synchronised calls) and
// the console joiner (on its main thread). The owner fills the settings and events, calls
// Unite() once and reads the run state afterwards. The events run on the thread that runs
// Unite(); only Abort() may be called from another thread.
//
// What a run leaves: the rebuilt file under its final name only when every check passed or the
// user agreed to skip, short or damaged pieces (result kind 10 in that case); a file that
// differs after a clean run stays under its temporary ".kvpart" name (kind 10, OutputPath()
// names it); any other failure removes the temporary file, and an existing file under the
// final name is never touched by a failed run.
//
// The output name is examined by the file layer's rule (ExamineTarget): a link is written
// through to its file (one planted by someone else in a shared sticky folder is replaced
// instead); a character device or a FIFO is a stream, written in order as the shell's ">"
// writes, with no temporary, no overwrite needed (nothing stored is replaced) and no date or
// mode given; a folder, a block device or a socket is refused (kind 2). A stream cannot wait
// for the verdict before its bytes go out: like an output stream set by the owner, it receives
// the data as it is rebuilt, the SHA-256 and CRC checks run all the same, and a mismatch ends
// the run as the failure (kind 10) once the last byte was written.
//
// Pieces are outside input: V4 offsets and sizes are checked against the file size with
// overflow-safe arithmetic and the pieces must tile the file, so no piece is ever written
// where it does not belong; a piece that fails is "not of this set".
//
// Failures: expected ones end Unite() with false, resultKind and resultMessage (the first
// failure wins). Errors of the system that are no piece's own and happen outside the guarded
// steps leave Unite() as exceptions for the owner's guard; the temporary output is removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraInspect.h"
#include "KelvraSha256.h"

namespace kelvra {

namespace join_detail {
class TUnitePipeline;
}

// resultKind: how a run ended.
constexpr int32_t kUniteOk = 0;
constexpr int32_t kUniteSetUnreadable = 1;
constexpr int32_t kUniteOutputUnusable = 2;  // a piece, the folder, creating, writing, renaming
constexpr int32_t kUniteOutputExists = 3;    // and overwrite is off
constexpr int32_t kUniteNoSpace = 4;
constexpr int32_t kUnitePieceMissing = 5;    // or cannot be opened
constexpr int32_t kUnitePieceInvalid = 6;    // not the expected piece of this set
constexpr int32_t kUnitePieceDamaged = 7;    // its CRC-32 or SHA-256 differs
constexpr int32_t kUnitePieceShort = 8;      // shorter than announced
constexpr int32_t kUnitePieceUnreadable = 9;
constexpr int32_t kUniteResultDiffers = 10;  // the rebuilt file does not match the original
constexpr int32_t kUniteAborted = 11;

// OnPieceDone status.
constexpr int32_t kUnitePieceStatusOk = 0;
constexpr int32_t kUnitePieceStatusSkipped = 1;
constexpr int32_t kUnitePieceStatusShort = 2;
constexpr int32_t kUnitePieceStatusDamaged = 3;

// CheckPiece results.
constexpr int32_t kPieceCheckUsable = 0;
constexpr int32_t kPieceCheckMissing = 1;
constexpr int32_t kPieceCheckForeign = 2;  // damaged metadata or not of this set
constexpr int32_t kPieceCheckShort = 3;

// OnMessage levels of the join engine.
constexpr int32_t kUniteLogInfo = 0;
constexpr int32_t kUniteLogProblem = 1;

// Answers to OnQuestion; any other value stops.
constexpr int32_t kUniteAnswerStop = 0;
constexpr int32_t kUniteAnswerGoOn = 1;  // retry, with the answer path when one is given
constexpr int32_t kUniteAnswerSkip = 2;  // missing and foreign pieces only

// verified.
constexpr int32_t kUniteUnverifiable = 0;
constexpr int32_t kUniteVerifiedSoFar = 1;
constexpr int32_t kUniteProblemSeen = 2;

// Raised by CopyPieceData and HashFileRange when a read of the piece fails, so that the join can
// tell a piece it cannot read (kind 9) from an output it cannot write (kind 2).
class EUniteReadError : public std::system_error {
 public:
  using std::system_error::system_error;
};

// A write-only stream over a descriptor, for an output that is no file of ours: the console
// joiner's standard output, a pipe, a device or FIFO the user named. Writes go through the file
// layer's TStreamWriter (a reader that stalls is waited for in slices, and stopRequested, asked
// between them, ends the wait) and throw std::system_error (ECANCELED once stopped); everything
// else throws ESPIPE. The constructor borrows the descriptor (keep it open while in use); Owning
// takes it over and closes it. Either way the stream is held open for writing until this object
// ends. stopRequested runs on the writing thread.
class TUniteFdOutput : public TStream {
 public:
  TUniteFdOutput(int borrowedFd, std::string name, std::function<bool()> stopRequested = nullptr)
      : fd(borrowedFd), fileName(std::move(name)), writer(borrowedFd, std::move(stopRequested)) {}
  static std::unique_ptr<TUniteFdOutput> Owning(int ownedFd, std::string name,
                                                std::function<bool()> stopRequested);
  TUniteFdOutput(const TUniteFdOutput&) = delete;
  TUniteFdOutput& operator=(const TUniteFdOutput&) = delete;
  ~TUniteFdOutput() override;
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

 private:
  int fd;
  std::string fileName;
  bool owned = false;
  TStreamWriter writer;
};

class TMoteurMorvel {
 public:
  // Everything zeroed, then bufferSize 65536, restoreMetadata and checkSha256 on, setInfo's
  // fileSize -1.
  TMoteurMorvel();
  ~TMoteurMorvel();
  TMoteurMorvel(const TMoteurMorvel&) = delete;
  TMoteurMorvel& operator=(const TMoteurMorvel&) = delete;

  // Inspects firstPiece into setInfo (and reads checksumFile for a raw set). false with kind 1.
  bool LoadSet();
  // The kept output when there is one; "" for a verify-only run; dest made absolute; else the
  // pieces' folder and the original's name.
  std::string OutputPath() const;
  // One whole run. true when the file was rebuilt (or the set verified) and nothing disagreed.
  bool Unite();

  // Any thread: the run stops at its next block or piece with kind 11.
  void Abort() { aborted.store(true); }

  // ---- Settings: the owner's, before Unite(). ------------------------------------------------
  std::string firstPiece;         // any piece of the set
  std::string dest;               // empty: the pieces' folder + originalName
  std::string checksumFile;       // a CRC file to verify a raw set against
  bool verifyOnly = false;        // read and check, write nothing
  bool overwrite = false;         // an existing output file may be replaced
  bool skipBadPieces = false;     // foreign, short and damaged pieces are skipped unasked
  bool restoreMetadata = true;    // the original's date and mode
  int32_t bufferSize = 65536;     // I/O block; below 1024 taken as 65536
  bool checkSha256 = true;        // compare with a V4 set's fileSha256
  TStream* outputStream = nullptr;  // borrowed: receives the data instead of a file

  // ---- Events: set before Unite(); called on the run's thread; any may be unset. ------------
  // After every block read: percentages of the current piece and of the whole (0 to 100).
  std::function<void(int32_t piecePercent, int32_t totalPercent)> OnPercent;
  // After every block; a worker pauses here.
  std::function<void()> OnBlockDone;
  std::function<void(int64_t number, int64_t dataBytes, const std::string& path)> OnPieceBegin;
  // status kUnitePieceStatus*; crc32 is the CRC-32 of the bytes read.
  std::function<void(int64_t number, const std::string& path, int64_t bytesRead, uint32_t crc32,
                     int32_t status)>
      OnPieceDone;
  std::function<void(const std::string& text, int32_t level)> OnMessage;
  // param: the piece number, or the missing bytes for uaqNotEnoughSpace. answer comes in as 0;
  // an answer path replaces the piece's path (answer 1).
  std::function<void(TUniteAskQuery kind, int64_t param, const std::string& path,
                     int32_t& answer, std::string& answerPath)>
      OnQuestion;
  // Free bytes of a folder, -1 when unknown. Unset: the file system's.
  std::function<int64_t(const std::string& folder)> OnFreeSpace;

  // ---- Run state: written by the run; read by the owner in events and after Unite(). --------
  TUniteSetInfo setInfo;
  std::atomic<bool> aborted{false};
  int32_t resultKind = kUniteOk;
  std::string resultMessage;
  int32_t verified = kUniteUnverifiable;
  bool outputKept = false;
  std::string keptAsPath;
  int64_t bytesDone = 0;       // data bytes read
  int64_t bytesTotal = 0;
  int64_t pieceBytesDone = 0;
  int64_t pieceBytes = 0;
  int64_t currentPiece = 0;
  int64_t piecesDone = 0;
  uint32_t runningCrc = 0xFFFFFFFFu;  // register over all data (older sets)
  bool legacyCrcMode = false;
  TSHA256Context outputHash{};         // over all data, final state after the run (hashOutput)
  bool hashOutput = false;
  std::string outputSha256;            // its text after the run, "" when not computed
  bool damageSeen = false;
  bool lastPieceSeen = false;
  std::string outputPath;              // "-" for an external stream
  int64_t outputPosition = 0;
  std::vector<bool> skipPiece;         // by piece number, from the preflight
  std::vector<bool> acceptShort;
  std::string altFolder;               // folder of a piece given in an answer
  // The companions in use, kept apart so that each message names its own file.
  std::string manifestPath;            // SHA-256 manifest, or ""
  std::string crcFilePath;             // CRC file, or ""

  // ---- Routines shared by the engine's two halves (public for the worker and tests). --------
  // Records the first failure (kind and text) and logs a non-empty text as a problem.
  void Fail(int32_t kind, const std::string& text);
  void Log(const std::string& text, int32_t level);
  // The answer; 0 when aborted or nobody answers.
  int32_t Ask(TUniteAskQuery kind, int64_t param, const std::string& path,
              std::string* answerPath);
  void ReportPercent();
  // OnFreeSpace, else the file system's; -1 when unknown.
  int64_t FreeBytesFor(const std::string& folder);
  // count zero bytes to the stream (not when verifying only), block by block.
  void WriteZeros(TStream& stream, int64_t count);
  // Gives the file the original's modification time and mode (format 1 and 2 sets).
  void RestoreMetadata(const std::string& path);

  // ---- Piece checks (MorvelCorePieces.cpp). ----------------------------------------------------
  // V4 sets: every piece before anything is written; false with the failure recorded.
  bool PreflightPieces();
  // kPieceCheck* with the text that says why a piece cannot be used.
  int32_t CheckPiece(uint32_t n, const std::string& path, std::string* text);
  // Finds, matches and copies piece n to output (null: verify only). false ends the run.
  bool JoinPiece(uint32_t n, TStream* output);
  // count bytes from offset of the piece to output, updating the CRCs and hashes. Bytes read.
  // Throws EUniteReadError when the piece cannot be read.
  int64_t CopyPieceData(TStream& piece, int64_t offset, int64_t count, TStream* output,
                        uint32_t& pieceCrc, bool hashPiece);
  // count bytes from offset into the piece's SHA-256 only.
  void HashFileRange(TStream& stream, int64_t offset, int64_t count);

 private:
  // Where the tiling of a V4 set stands: the end of the last piece written, and whether the
  // next piece must start exactly there (false after a skipped or missing piece).
  struct TTiling {
    int64_t end = 0;
    bool exact = true;
  };
  bool V4PieceFits(const TV4Body& body, const TTiling* tiling) const;
  int32_t CheckPieceAt(uint32_t n, const std::string& path, const TTiling* tiling,
                       TV4Body* body, std::string* text);
  std::string PiecePathFor(uint32_t n) const;
  void UsePiecePath(uint32_t n, const std::string& path);
  // Checks the output path and opens the run's output: a temporary file into *file, or, when
  // the path names a device or FIFO, that stream into *namedStream. false with the failure
  // recorded.
  bool PrepareOutput(std::unique_ptr<TFdStream>* file, std::unique_ptr<TStream>* namedStream);
  // The most bytes the output file can receive, for its space check: the size the set claims,
  // but for a set of an older format (whose metadata nothing else checks) no more than its
  // piece files hold together, so that a damaged size field never asks for space the pieces
  // cannot fill. A V4 set's pieces were checked to tile its size before anything is written.
  int64_t OutputBytesBound() const;
  bool IsOneOfThePieces(const std::string& path) const;
  // file: the temporary output, still open (null without one).
  bool FinishRun(int64_t written, const TFdStream* file);
  void ResetRun();
  // A read of the piece at position; a failure becomes EUniteReadError.
  std::size_t ReadPiece(TStream& piece, void* buffer, std::size_t count, int64_t position);
  // The copy pipeline, made on first use (MorvelCorePipeline.h).
  join_detail::TUnitePipeline& Pipeline();

  std::unique_ptr<join_detail::TUnitePipeline> pipeline;
  // The run writes into a stream (outputStream, or a device or FIFO the output path names)
  // rather than a file of its own: no seeking, no temporary, no final name.
  bool streamOutput = false;
  std::string tempPath;  // of the file output
  TTiling tiling;        // of the join
  bool pieceHashWanted = false;
  bool keepTemp = false;  // the temporary output is the kept result
};

}  // namespace kelvra
