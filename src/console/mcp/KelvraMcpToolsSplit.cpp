// The bodies of the split and check_dest tools.
//
// Not built yet: each body fails its call with -32603 "Internal error: not built yet" until
// the engine routines it runs on exist. The arguments reaching it have been checked.
#include "KelvraMcpTools.h"

#include <stdexcept>

namespace kelvra {

void ToolSplit(const TSplitRequest&, TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

void ToolCheckDest(const TSplitCheckDestRequest&, TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

}  // namespace kelvra
