// The bodies of the checksum, presets and file_info tools.
//
// Not built yet: each body fails its call with -32603 "Internal error: not built yet" until
// the engine routines it runs on exist. The arguments reaching it have been checked.
#include "KelvraMcpTools.h"

#include <stdexcept>

namespace kelvra {

void ToolChecksum(const std::string&, int64_t, TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

void ToolPresets(TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

void ToolFileInfo(const std::string&, TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

}  // namespace kelvra
