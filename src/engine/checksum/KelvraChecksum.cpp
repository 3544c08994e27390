// ComputeChecksums: one read pass over a file feeding CRC-32, MD5 and SHA-256, either in a plain
// loop or with the digests spread over threads (see the header for when each is used).

#include "KelvraChecksum.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "KelvraChecksumRing.h"
#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraSha256.h"

namespace kelvra {

namespace {

using checksum_detail::TBlockRing;

// The hand-over costs a few microseconds a block and two threads a run: worth it only when each
// block takes far longer to hash and the file holds more than a few blocks.
constexpr std::size_t kParallelMinBlockBytes = std::size_t{64} << 10;
constexpr int64_t kParallelMinFileBytes = int64_t{1} << 20;
// Buffers in the ring: enough for the reader to run ahead of the hash threads and for the
// threads to sleep and wake in batches of half a ring, within about this much memory (never
// fewer than two buffers, never more than sixteen).
constexpr std::size_t kRingTargetBytes = std::size_t{8} << 20;
constexpr int kRingMinBlocks = 2;
constexpr int kRingMaxBlocks = 16;

constexpr uint32_t kCrcStart = 0xFFFFFFFFu;

std::string HexLower(const unsigned char* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string OpenSslErrorText() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// MD5 through libcrypto's digest interface; one per run, used by one thread at a time.
class TMd5 {
 public:
  // Throws std::runtime_error when libcrypto offers no MD5 (a FIPS-only configuration).
  TMd5() : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
      throw std::runtime_error(Translate("MD5 is not available") + ": " + OpenSslErrorText());
    }
  }
  // False when libcrypto refused the data; the digest is then worthless.
  bool Update(const void* data, std::size_t length) {
    return EVP_DigestUpdate(ctx.get(), data, length) == 1;
  }
  // 32 lowercase hexadecimal digits, or "" when libcrypto failed.
  std::string FinalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return {};
    return HexLower(digest, length);
  }

 private:
  struct TFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, TFree> ctx;
};

// The running state of the three digests of one run.
struct TDigests {
  uint32_t crc = kCrcStart;
  TMd5 md5;
  TSHA256Context sha{};
  bool isMd5Failed = false;

  TDigests() { Sha256Init(sha); }
};

// The MD5 and SHA-256 threads of a parallel run, each reading the ring's blocks in order.
// Freeing it cancels the ring and joins both, so an early return of the reader (abort, a failed
// read, a throwing handler) never leaves a thread behind.
class THashLanes {
 public:
  static constexpr int kLaneCount = 2;

  THashLanes(TBlockRing& blockRing, TDigests& runDigests) : ring(blockRing), digests(runDigests) {
    try {
      md5Thread = std::thread([this] { RunMd5(); });
      shaThread = std::thread([this] { RunSha256(); });
    } catch (...) {
      ring.Cancel();
      JoinAll();
      throw;
    }
  }
  ~THashLanes() {
    ring.Cancel();
    JoinAll();
  }
  THashLanes(const THashLanes&) = delete;
  THashLanes& operator=(const THashLanes&) = delete;

  // Reader, after the last block: waits until both digests have taken every published block.
  void Finish() {
    ring.Close();
    JoinAll();
  }

 private:
  static constexpr int kMd5Lane = 0;
  static constexpr int kShaLane = 1;

  void RunMd5() {
    const uint8_t* data = nullptr;
    std::size_t length = 0;
    while (ring.Next(kMd5Lane, data, length)) {
      // After a refusal the blocks are still released, so the reader never waits on this lane.
      if (!digests.isMd5Failed && !digests.md5.Update(data, length)) digests.isMd5Failed = true;
      ring.Release(kMd5Lane);
    }
  }
  void RunSha256() {
    const uint8_t* data = nullptr;
    std::size_t length = 0;
    while (ring.Next(kShaLane, data, length)) {
      Sha256Update(digests.sha, data, length);
      ring.Release(kShaLane);
    }
  }
  void JoinAll() {
    if (md5Thread.joinable()) md5Thread.join();
    if (shaThread.joinable()) shaThread.join();
  }

  TBlockRing& ring;
  TDigests& digests;  // md5 and sha belong to their lane until Finish() or the destructor
  std::thread md5Thread;
  std::thread shaThread;
};

// A failed run carries no values, only how far it came.
bool Fail(TChecksumResult& result, int32_t code, std::string message) {
  result.ok = false;
  result.crc32 = 0;
  result.md5.clear();
  result.sha256.clear();
  result.code = code;
  result.message = std::move(message);
  return false;
}

bool IsAborted(const std::atomic<bool>* abortFlag) {
  return abortFlag != nullptr && abortFlag->load(std::memory_order_relaxed);
}

bool FailAborted(TChecksumResult& result) {
  return Fail(result, kChecksumCodeAborted, Translate("Checksum aborted"));
}

bool FailShortRead(TChecksumResult& result) {
  return Fail(result, kChecksumCodeCannotRead,
              FormatText(Translate("Read stopped at byte %d of %d"),
                         {result.bytesDone, result.size}));
}

std::size_t BlockLength(std::size_t blockBytes, const TChecksumResult& result) {
  return static_cast<std::size_t>(
      std::min<int64_t>(static_cast<int64_t>(blockBytes), result.size - result.bytesDone));
}

// The plain loop: every digest on the calling thread. False with the result filled on an abort or
// a file that ended early; throws what the read or the handler threw.
bool ReadSequential(TStream& file, std::size_t blockBytes, TDigests& digests,
                    TChecksumResult& result, const std::atomic<bool>* abortFlag,
                    const TChecksumProgress& progress) {
  // A small file needs no buffer larger than itself.
  const std::size_t bufferBytes = std::max<std::size_t>(1, BlockLength(blockBytes, result));
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(bufferBytes);
  while (result.bytesDone < result.size) {
    if (IsAborted(abortFlag)) return FailAborted(result);
    const std::size_t got = file.Read(buffer.get(), BlockLength(blockBytes, result));
    if (got == 0) return FailShortRead(result);
    digests.crc = Crc32Update(buffer.get(), got, digests.crc);
    if (!digests.isMd5Failed && !digests.md5.Update(buffer.get(), got)) digests.isMd5Failed = true;
    Sha256Update(digests.sha, buffer.get(), got);
    result.bytesDone += static_cast<int64_t>(got);
    if (progress) progress(result.bytesDone, result.size);
  }
  return true;
}

// The parallel loop: this thread reads and keeps the CRC-32 (far cheaper than either hash), two
// threads hash. Same contract as ReadSequential.
bool ReadParallel(TStream& file, std::size_t blockBytes, TDigests& digests,
                  TChecksumResult& result, const std::atomic<bool>* abortFlag,
                  const TChecksumProgress& progress) {
  const int blockCount = static_cast<int>(std::clamp<std::size_t>(
      kRingTargetBytes / blockBytes, kRingMinBlocks, kRingMaxBlocks));
  TBlockRing ring(blockBytes, blockCount, THashLanes::kLaneCount);
  THashLanes lanes(ring, digests);
  while (result.bytesDone < result.size) {
    if (IsAborted(abortFlag)) return FailAborted(result);
    uint8_t* buffer = ring.AcquireFree();  // only this thread cancels the ring
    const std::size_t got = file.Read(buffer, BlockLength(blockBytes, result));
    if (got == 0) return FailShortRead(result);
    ring.Publish(got);
    // The lanes only read the buffer, and it is not reused before this thread asks for it.
    digests.crc = Crc32Update(buffer, got, digests.crc);
    result.bytesDone += static_cast<int64_t>(got);
    if (progress) progress(result.bytesDone, result.size);
  }
  lanes.Finish();
  return true;
}

// Sets elapsedMs when the run ends, whichever way it ends (after the file is closed).
class TElapsedStamp {
 public:
  explicit TElapsedStamp(TChecksumResult& runResult)
      : result(runResult), start(std::chrono::steady_clock::now()) {}
  ~TElapsedStamp() {
    result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
  }
  TElapsedStamp(const TElapsedStamp&) = delete;
  TElapsedStamp& operator=(const TElapsedStamp&) = delete;

 private:
  TChecksumResult& result;
  const std::chrono::steady_clock::time_point start;
};

}  // namespace

std::size_t ClampChecksumBufferSize(int64_t bufferBytes) {
  return static_cast<std::size_t>(
      std::clamp(bufferBytes, kChecksumMinBufferBytes, kChecksumMaxBufferBytes));
}

bool ComputeChecksums(const std::string& path, int64_t bufferBytes, TChecksumResult& result,
                      const std::atomic<bool>* abortFlag, const TChecksumProgress& progress) {
  result = TChecksumResult{};
  const TElapsedStamp stamp(result);
  const std::size_t blockBytes = ClampChecksumBufferSize(bufferBytes);

  std::optional<TKVSequentialReadStream> file;
  try {
    file.emplace(path);
  } catch (const std::exception& error) {
    return Fail(result, kChecksumCodeCannotRead, error.what());
  }

  try {
    result.size = file->Size();
    TDigests digests;
    const bool isParallel =
        blockBytes >= kParallelMinBlockBytes && result.size >= kParallelMinFileBytes;
    const bool isComplete =
        isParallel ? ReadParallel(*file, blockBytes, digests, result, abortFlag, progress)
                   : ReadSequential(*file, blockBytes, digests, result, abortFlag, progress);
    if (!isComplete) return false;
    if (IsAborted(abortFlag)) return FailAborted(result);

    result.crc32 = ~digests.crc;
    result.md5 = digests.md5.FinalHex();
    if (digests.isMd5Failed || result.md5.empty()) {
      return Fail(result, kChecksumCodeCannotRead,
                  Translate("MD5 computation failed") + ": " + OpenSslErrorText());
    }
    TSHA256Digest sha{};
    Sha256Final(digests.sha, sha);
    result.sha256 = Sha256DigestToHex(sha);
    if (result.size == 0 && progress) progress(0, 0);
  } catch (const std::exception& error) {
    return Fail(result, kChecksumCodeCannotRead, error.what());
  } catch (...) {
    return Fail(result, kChecksumCodeCannotRead,
                TWorkerThread::DescribeException(std::current_exception()));
  }
  result.ok = true;
  result.code = kChecksumCodeOk;
  result.message.clear();
  return true;
}

}  // namespace kelvra
