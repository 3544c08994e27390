// Whole-process measure of ComputeChecksums, for timing against md5sum on the same file:
//   checksum_file FILE [BUFFER_BYTES]
// prints "CRC32 MD5 SHA256 FILE" (CRC-32 in uppercase) and exits 0, or the message and 1.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "KelvraChecksum.h"
#include "KelvraCrc32.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: checksum_file FILE [BUFFER_BYTES]\n");
    return 2;
  }
  const long long bufferBytes = argc == 3 ? std::atoll(argv[2]) : 1048576;
  kelvra::TChecksumResult result;
  if (!kelvra::ComputeChecksums(argv[1], bufferBytes, result)) {
    std::fprintf(stderr, "%s (%d)\n", result.message.c_str(), result.code);
    return 1;
  }
  std::printf("%s %s %s %s\n", kelvra::Crc32ToHex(result.crc32).c_str(), result.md5.c_str(),
              result.sha256.c_str(), argv[1]);
  return 0;
}
