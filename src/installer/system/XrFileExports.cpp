#include "XrFileExports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "XrFileSystem.h"

namespace kelvra::xr {

namespace {

constexpr std::size_t kCrcBlockBytes = 1048576;
constexpr char16_t kBackslashMarker[] = u"|VXR#|";

// Windows-1252 at 0x80..0x9F (the rest of the code page is Latin-1); 0 where it has no character.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

std::u16string DecodeAnsi(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char b : bytes) {
    const char16_t mapped = (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : b;
    out += mapped ? mapped : static_cast<char16_t>(b);
  }
  return out;
}

constexpr std::size_t kTextReadBlockBytes = 65536;

// Decodes the bytes of one block in the encoding the read flags select.
std::u16string DecodeTextBlock(std::string_view bytes, std::int64_t encoding) {
  if (encoding == 0 || encoding == 2) return ToUtf16(bytes);
  if (encoding == kReadUtf16Le) return DecodeUtf16Bytes(bytes, false);
  return DecodeAnsi(bytes);
}

// Bytes at the end of a UTF-8 block that start a character the block does not finish: they wait
// for the next block, so that decoding block by block gives what decoding the whole would.
std::size_t UnfinishedUtf8Tail(std::string_view bytes) {
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto lead = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// The text read from fd from its start, in units of the encoding (bytes, or two-byte units of
// UTF-16 little-endian), up to the end of the file or the first zero unit (where any text handed
// across the library's boundary ends anyway), and with stopAtLineEnd up to the first CR or LF:
// only as much of the file is read as the text needs. It is decoded block by block as it is read
// and handed to sink in parts, so that no copy of the file's bytes is kept beside the text. False
// when reading fails.
template <typename TSink>
bool ReadText(int fd, std::int64_t encoding, bool stopAtLineEnd, TSink&& sink) {
  const std::size_t unitBytes = encoding == kReadUtf16Le ? 2 : 1;
  const bool isUtf8 = encoding == 0 || encoding == 2;
  std::string block;
  std::vector<char> buffer(kTextReadBlockBytes);
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    offset += got;
    const std::size_t scanFrom = block.size() - block.size() % unitBytes;
    block.append(buffer.data(), static_cast<std::size_t>(got));
    for (std::size_t at = scanFrom; at + unitBytes <= block.size(); at += unitBytes) {
      unsigned unit = static_cast<unsigned char>(block[at]);
      if (unitBytes == 2) unit |= static_cast<unsigned>(static_cast<unsigned char>(block[at + 1])) << 8;
      if (unit == 0 || (stopAtLineEnd && (unit == '\r' || unit == '\n'))) {
        block.resize(at);
        sink(DecodeTextBlock(block, encoding));
        return true;
      }
    }
    // A UTF-16 unit or a UTF-8 character cut by the block's end waits for the rest.
    const std::size_t keep = isUtf8 ? UnfinishedUtf8Tail(block) : block.size() % unitBytes;
    sink(DecodeTextBlock(std::string_view(block).substr(0, block.size() - keep), encoding));
    block.erase(0, block.size() - keep);
  }
  sink(DecodeTextBlock(block, encoding));
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return StatLongPath(a, &sa) == 0 && StatLongPath(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes bytes into a regular file (created when missing) opened with O_TRUNC or O_APPEND.
bool WriteToRegularFile(const std::string& path, int truncOrAppend, const std::string& bytes) {
  const int fd = OpenLongPath(path, O_WRONLY | O_CREAT | truncOrAppend | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && WriteAll(fd, bytes);
  return (::close(fd) == 0) && ok;
}

}  // namespace

bool ReadDataFromFile(TXrContext& context, std::u16string_view file, std::u16string_view variable,
                      std::int64_t flags) {
  std::string err;
  const TFd held(OpenRegularFileForReading(context.ExpandUtf8(file), &err));
  const int fd = held.Get();
  if (fd < 0) return false;
  const std::int64_t encoding = flags & kReadEncodingMask;
  const bool stopAtLineEnd = (flags & kReadWholeRest) == 0;
  // Read twice: once to count the text's units, once to decode it into a text of exactly that
  // size, so that a long text is held once, never beside a copy of it or of the file's bytes.
  std::size_t units = 0;
  bool isRead = ReadText(fd, encoding, stopAtLineEnd,
                         [&](const std::u16string& part) { units += part.size(); });
  std::u16string text;
  if (isRead) {
    text.reserve(units);
    isRead = ReadText(fd, encoding, stopAtLineEnd, [&](const std::u16string& part) { text += part; });
  }
  if (!isRead) return false;
  context.variables.SetOwned(variable, std::move(text));
  return true;
}

bool WriteDataToFile(TXrContext& context, std::u16string_view file, std::u16string_view text,
                     std::int64_t newLine) {
  std::string bytes = context.ExpandUtf8(text);
  if (newLine == 1) bytes += "\r\n";
  return WriteToRegularFile(context.ExpandUtf8(file), O_APPEND, bytes);
}

void GetFileInfo(TXrContext& context, std::u16string_view path, std::int64_t mode,
                 std::u16string_view variable) {
  const std::string name = ToUtf8(path);
  if (mode == 1) {
    context.variables.Set(variable, DecimalText(FileSizeOrCode(name)));
    return;
  }
  if (mode != 0) return;
  const TFd held(OpenLongPath(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = held.Get();
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    context.variables.Set(variable, u"");
    return;
  }
  std::vector<unsigned char> block(kCrcBlockBytes);
  uLong crc = crc32(0L, Z_NULL, 0);
  bool ok = true;
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    crc = crc32(crc, block.data(), static_cast<uInt>(got));
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(crc & 0xFFFFFFFFu));
  context.variables.Set(variable, ok ? ToUtf16(hex) : u"");
}

std::u16string RelativeToInstallFolder(const TXrContext& context, std::u16string_view path) {
  const std::u16string destination = ToUtf16(AddSeparator(context.ExpandUtf8(u"%DESTPATH%")));
  if (path.size() >= destination.size() && path.substr(0, destination.size()) == destination) {
    return std::u16string(path.substr(destination.size()));
  }
  return std::u16string(path);
}

std::int64_t CheckFileProp(TXrContext& context, char16_t* buffer, std::int64_t sizeBytes) {
  const std::u16string target = TextInBuffer(buffer, sizeBytes);
  const TXrFileProp* prop = context.fileProps.Find(RelativeToInstallFolder(context, target));
  if (prop == nullptr) return 1;
  auto says0 = [&](const std::u16string& condition) {
    return !condition.empty() && context.variables.Expand(condition) == u"0";
  };
  if (says0(prop->firstCondition) || says0(prop->secondCondition)) return 0;
  if (prop->targetFolder.empty()) return 1;
  const std::string folder = context.ExpandUtf8(prop->targetFolder);
  if (folder.empty()) return 1;
  const std::u16string newPath = ToUtf16(AddSeparator(folder) + FileNamePart(ToUtf8(target)));
  CopyToBuffer(newPath, buffer, sizeBytes);
  return 2;
}

void ReplaceVarInFile(TXrContext& context, std::u16string_view source, std::u16string_view target,
                      std::int64_t mode) {
  const std::string sourcePath = context.ExpandUtf8(source);
  const std::string targetPath = context.ExpandUtf8(target);
  std::string bytes;
  std::string err;
  if (!ReadWholeFile(sourcePath, &bytes, &err)) return;
  std::string out;
  const std::u16string text = DecodeUtf8SkippingBom(bytes);
  for (const std::u16string_view line : SplitLines(text)) {
    std::u16string expanded;
    if (mode == 1) {
      expanded = context.variables.Expand(ReplaceAll(line, u"\\", kBackslashMarker));
      expanded = ReplaceAll(ReplaceAll(expanded, u"\\", u"\\\\"), kBackslashMarker, u"\\");
    } else {
      expanded = context.variables.Expand(line);
    }
    out += ToUtf8(expanded) + "\r\n";
  }
  if (SameFile(sourcePath, targetPath)) {
    WriteFileReplacing(targetPath, out, 0644, &err);
  } else {
    WriteToRegularFile(targetPath, O_TRUNC, out);
  }
}

}  // namespace kelvra::xr
