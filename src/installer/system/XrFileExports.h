// The exports that read and write the installer's files: a line into a variable, text appended
// to a file, a file's CRC-32 or size, the file property decision, and a file whose variables are
// expanded into another.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "XrContext.h"

namespace kelvra::xr {

// Line reader flags: the low five bits choose the encoding, kReadWholeRest reads the rest of the
// file as one text.
constexpr std::int64_t kReadEncodingMask = 0x1F;
constexpr std::int64_t kReadUtf16Le = 25;
constexpr std::int64_t kReadWholeRest = 65536;

// Reads one line (or, with kReadWholeRest, the whole file) into the variable. The file opens
// read-only and is never created. False, with the variable unchanged, when it cannot be read.
bool ReadDataFromFile(TXrContext& context, std::u16string_view file, std::u16string_view variable,
                      std::int64_t flags);
// Appends the expansion of text (UTF-8), and CR LF when newLine is 1; creates a missing file.
bool WriteDataToFile(TXrContext& context, std::u16string_view file, std::u16string_view text,
                     std::int64_t newLine);
// Mode 0: CRC-32 of the file as eight upper-case hexadecimal digits ("" when unreadable);
// mode 1: the size in bytes, "-1" for no file, "-2" for a folder. The path is not expanded.
void GetFileInfo(TXrContext& context, std::u16string_view path, std::int64_t mode,
                 std::u16string_view variable);

// The path relative to the installation folder: the expansion of %DESTPATH% and "/" removed from
// its start (with case); other paths unchanged.
std::u16string RelativeToInstallFolder(const TXrContext& context, std::u16string_view path);

// 1 install normally, 0 do not install, 2 install to the path now in the buffer.
std::int64_t CheckFileProp(TXrContext& context, char16_t* buffer, std::int64_t sizeBytes);

// Expands the source file line by line into the target (UTF-8, CR LF line ends). Mode 1 doubles
// the backslashes that expansions bring in. Nothing is written when either file cannot be
// opened; a source that is also the target is read first and replaced through a temporary file.
void ReplaceVarInFile(TXrContext& context, std::u16string_view source, std::u16string_view target,
                      std::int64_t mode);

}  // namespace kelvra::xr
