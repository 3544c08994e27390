// kelvra-mcp: the MCP server over standard input and output; everything lives in RunMcpProgram.

#include <cstdio>
#include <exception>

#include "KelvraMcpProgram.h"

int main(int argc, char** argv) {
  try {
    return kelvra::RunMcpProgram(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvra-mcp: %s\n", e.what());
    return 1;
  }
}
