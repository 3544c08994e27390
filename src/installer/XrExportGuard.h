// The boundary of every export: nothing thrown inside the library crosses it. An error is
// reported as "[XRCore] Error #code | message | Line: n" to the system log (and to standard error
// when XRCORE_DEBUG=1), and the export returns its failure value.
#pragma once

#include <new>
#include <source_location>
#include <stdexcept>
#include <string>

namespace kelvra::xr {

// An error raised on purpose inside the library, with its own code and source line.
class TXrError : public std::runtime_error {
 public:
  TXrError(int errorCode, const std::string& message,
           std::source_location where = std::source_location::current())
      : std::runtime_error(message), code(errorCode), line(static_cast<int>(where.line())) {}
  const int code;
  const int line;
};

// Error codes of the report for errors that carry none.
constexpr int kErrorOutOfMemory = 1;
constexpr int kErrorException = 2;
constexpr int kErrorUnknown = 3;

// Writes one error report line.
void ReportError(int code, const std::string& message, int line);
// The report line itself.
std::string ErrorReportLine(int code, const std::string& message, int line);

// Test hook: when XRCORE_TEST_FAULT names the export, it raises an error before doing anything.
void RaiseTestFault(const char* exportName);

// Runs fn for the named export and returns its result; returns failure when it throws.
template <typename R, typename Fn>
R Guarded(const char* exportName, R failure, Fn&& fn,
          std::source_location where = std::source_location::current()) {
  try {
    RaiseTestFault(exportName);
    return fn();
  } catch (const TXrError& e) {
    ReportError(e.code, e.what(), e.line);
  } catch (const std::bad_alloc& e) {
    ReportError(kErrorOutOfMemory, e.what(), static_cast<int>(where.line()));
  } catch (const std::exception& e) {
    ReportError(kErrorException, e.what(), static_cast<int>(where.line()));
  } catch (...) {
    ReportError(kErrorUnknown, "unknown error", static_cast<int>(where.line()));
  }
  return failure;
}

}  // namespace kelvra::xr
