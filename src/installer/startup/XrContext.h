// The state of the installer runtime behind its exports: variables and language strings, the
// dialog definitions, the file property table, the open uninstall log, the registry store, the process's parameters, and
// the two seams to the outside that tests replace (the user interface and the elevator).
//
// One context lives in the loaded library (XrExports.cpp); tests make their own.
// Not thread-safe: the host calls the exports from one thread at a time.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraRegistryFiles.h"
#include "XrDialogDefinition.h"
#include "XrFileProps.h"
#include "XrFileSystem.h"
#include "XrProcess.h"
#include "XrText.h"
#include "XrVariables.h"

namespace kelvra::xr {

// What the runtime shows the user outside dialogs.
class TXrUserInterface {
 public:
  virtual ~TXrUserInterface() = default;
  // A message box with an OK button; isError adds the error icon.
  virtual void ShowMessage(const std::u16string& caption, const std::u16string& text,
                           bool isError) = 0;
  // Handles the host's pending window events while the runtime waits for a child.
  virtual void PumpEvents() {}
};

// Until the dialogs run, messages go to the system log and to standard error.
std::unique_ptr<TXrUserInterface> MakeLogUserInterface();

// The uninstall log while it is open: written by the installer (descriptor), read by the
// uninstaller (its lines, without their line ends).
class TXrOpenLog {
 public:
  TXrOpenLog() = default;
  ~TXrOpenLog() { Close(); }
  TXrOpenLog(const TXrOpenLog&) = delete;
  TXrOpenLog& operator=(const TXrOpenLog&) = delete;

  bool IsOpen() const { return isOpen; }
  bool IsForWriting() const { return fd >= 0; }
  const std::string& Path() const { return path; }
  const std::vector<std::string>& Lines() const { return lines; }

  void OpenForWriting(int ownedFd, std::string logPath);
  void OpenForReading(std::vector<std::string> logLines, std::string logPath);
  // Appends the line and CR LF; false when it cannot be written.
  bool AppendLine(const std::string& line);
  void Close();

 private:
  bool isOpen = false;
  int fd = -1;
  std::string path;
  std::vector<std::string> lines;
};

struct TXrContext {
  TXrContext();
  ~TXrContext();
  TXrContext(const TXrContext&) = delete;
  TXrContext& operator=(const TXrContext&) = delete;

  // The expansion of a text, as UTF-8.
  std::string ExpandUtf8(std::u16string_view text) const { return ToUtf8(variables.Expand(text)); }
  // A variable's value, as UTF-8 ("" when unset).
  std::string ValueUtf8(std::u16string_view name) const { return ToUtf8(variables.ValueOf(name)); }
  bool IsElevated() const { return isElevated(); }
  // The folder for temporary files: the variable TMP, or the system's when TMP is unset or empty.
  std::string TempFolder() const;

  TXrVariables variables;
  TXrFileProps fileProps;
  TRegistryFiles registry;
  TXrOpenLog log;
  TXrChildReaper unwaitedChildren;
  std::unique_ptr<TXrUserInterface> ui;
  std::unique_ptr<TXrElevator> elevator;
  std::function<bool()> isElevated;
  TXrDialogDefinitions dialogDefinitions;  // read at the first dialog
  std::map<std::int64_t, std::u16string> dialogComponents;  // component list item -> variable key
  std::vector<std::string> parameters;  // the process's parameters after the program name
  std::string programPath;              // the running program
  std::int64_t moduleHandle = 0;        // given by the host to InitSFX
  std::size_t lastParameterIndex = 0;   // ParamStr with a negative number goes on from here
  bool hasLastParameter = false;
  // The installation folder of the log being uninstalled, resolved once when the log is opened.
  TXrInstallRoot uninstallRoot;
  // How long the uninstaller's last step waits for the process that started it to end.
  int parentWaitMs = 5000;
};

}  // namespace kelvra::xr
