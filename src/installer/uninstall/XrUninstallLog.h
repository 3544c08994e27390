// The uninstall log: what the installer created, written while it installs and read back by the
// uninstaller.
//
// UTF-8 without byte order mark, every line ended by CR LF. One or more sections, the newest
// first; each section is:
//   [XRUninst]
//   200000                      format version
//   <application title>
//   <language id>               decimal, 0 when none was set
//   <installation folder>
//   #INSTALLSCOPE=<scope>       "1" for an installation for all users
//   <tag>                       then records of two lines: a tag line and a value line
//   <value>
// Tags: "#file", "#folder", "#regkey", "#regval" (quoted fields: key path, value name),
// "#sharedfile", "#selfregfile", "#inikey" (quoted fields: file, section, key) and "#destpath".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "XrContext.h"

namespace kelvra::xr {

constexpr char kLogSectionTag[] = "[XRUninst]";
constexpr char kLogFormatVersion[] = "200000";
constexpr std::int64_t kLogCurrentVersion = 200000;
constexpr char kLogScopePrefix[] = "#INSTALLSCOPE=";
constexpr char kLogDestPathTag[] = "#destpath";

// Record types of AddUninstLog and their tags.
enum class TXrLogRecord : std::int64_t {
  kFile = 0,
  kFolder = 1,
  kRegistryKey = 2,
  kRegistryValue = 3,
  kSharedFile = 4,
  kSelfRegisteringFile = 5,
  kIniKey = 6,
};
// The tag of a record type 0 to 6; null for any other type.
const char* LogRecordTag(std::int64_t type);

// Modes of ManageUninstLog.
constexpr std::int64_t kLogCreate = 0;
constexpr std::int64_t kLogFinalise = 1;
constexpr std::int64_t kLogDiscard = 2;
constexpr std::int64_t kLogAddDestination = 3;

// Results of AddUninstLog besides 0.
constexpr std::int64_t kLogNotOpen = -1;
constexpr std::int64_t kLogRecordRefused = -2;  // a type outside 0..6, or a value of two lines

std::int64_t ManageUninstLog(TXrContext& context, std::int64_t mode);
std::int64_t AddUninstLog(TXrContext& context, std::int64_t type, std::u16string_view value);

// Splits a record's value line into its quoted fields: blanks separate fields outside double
// quotes, a double quote toggles quoting and a closing quote ends the field, empty fields do not
// count, a field still inside quotes at the end counts.
std::vector<std::string> SplitQuotedFields(std::string_view line);

// The lines of a log text without their line ends (CR LF, LF or CR).
std::vector<std::string> SplitLogLines(std::string_view text);

// The log that belongs to an uninstaller: its path with the extension replaced by "log".
std::string LogPathOfUninstaller(const std::string& uninstallerPath);

}  // namespace kelvra::xr
