// The bodies of the inspect, verify and unite tools.
//
// Not built yet: each body fails its call with -32603 "Internal error: not built yet" until
// the engine routines it runs on exist. The arguments reaching it have been checked.
#include "KelvraMcpTools.h"

#include <stdexcept>

namespace kelvra {

void ToolInspect(const std::string&, TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

void RunUniteJob(const TUniteStartRequest&, bool, TMcpServer&, TToolResult&) {
  throw std::runtime_error("not built yet");
}

}  // namespace kelvra
