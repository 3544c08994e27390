// The program block of kelvra-mcp: options, language, version and usage output, then serving
// standard input until it ends.
#pragma once

namespace kelvra {

// The whole program; returns its exit code (0). A SIGINT or SIGTERM aborts the running tool's
// job, lets it clean up, and then ends the process by that signal.
int RunMcpProgram(int argc, char** argv);

}  // namespace kelvra
