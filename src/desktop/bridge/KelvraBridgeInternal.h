// Helpers the bridge's method files share; nobody else includes this.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraBridge.h"

namespace kelvra {

// The "askId", "result" and "path" of an answer to a worker's question. False when one of them
// is of the wrong type, or the id or the answer does not fit a worker's 32-bit values.
bool ReadAskReply(const TBridgeJson& params, int32_t* askId, int32_t* answer, std::string* path);

// The last component of a path.
std::string FileNameOfPath(const std::string& path);

// Whether a path can travel to the page and back: the page holds texts as Unicode, so a name that
// is not valid UTF-8 would come back with U+FFFD in it and name no file.
bool IsPageUsablePath(const std::string& path);
// The error that names such a path (its invalid bytes shown as U+FFFD once sent).
std::string UnusablePathMessage(const std::string& path);

// A string parameter, or def when it is absent or of another type.
std::string StringOr(const TBridgeJson& params, const char* key, const std::string& def);

// Local time in ISO 8601 with milliseconds and the offset from UTC ("Z" when it is 0), for
// example 2025-03-04T05:06:07.089+01:00; "" for the unknown time {0, 0}.
std::string LocalIsoTime(int64_t seconds, int64_t nanoseconds);

// The file-system test hook KELVRA_TEST_FS ("prefix=name;..."): the name of the first entry
// whose folder holds path (compared without case), or false.
bool ApplyFsTestHook(const std::string& path, std::string* name);

}  // namespace kelvra
