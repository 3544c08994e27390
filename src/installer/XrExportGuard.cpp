/*
 * Turns an error's code, message and line into one text for the log, and lets an environment
 * variable force such an error in a named export.
 */
#include "XrExportGuard.h"

#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kelvra::xr {

std::string ErrorReportLine(int code, const std::string& message, int line) {
  return "[XRCore] Error #" + std::to_string(code) + " | " + message + " | Line: " + std::to_string(line);
}

void ReportError(int code, const std::string& message, int line) {
  const std::string text = ErrorReportLine(code, message, line);
  ::syslog(LOG_ERR | LOG_USER, "%s", text.c_str());
  const char* debug = std::getenv("XRCORE_DEBUG");
  if (debug && std::strcmp(debug, "1") == 0) std::fprintf(stderr, "%s\n", text.c_str());
}

void RaiseTestFault(const char* exportName) {
  const char* fault = std::getenv("XRCORE_TEST_FAULT");
  if (fault && std::strcmp(fault, exportName) == 0) {
    // Guarded calls this inside its try block, so the fault is reported with code 99 and the
    // export returns its failure value.
    throw TXrError(99, std::string("test fault in ") + exportName);
  }
}

}  // namespace kelvra::xr
