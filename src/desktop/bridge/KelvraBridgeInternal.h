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

// Whether two folder paths name the same folder: by identity (device and inode) when both exist,
// else by their absolute forms without a trailing "/".
bool SameFolder(const std::string& a, const std::string& b);

}  // namespace kelvra
