/*
 * Turns the installer's program, parameters and folder texts into a spawn request, starts it, and
 * either waits for the child or leaves it to the context's reaper. The result is stored as decimal
 * text in the named variable.
 */
#include "XrProgramExports.h"

#include "XrFileSystem.h"

namespace kelvra::xr {

void ExecuteProgram(TXrContext& context, std::u16string_view program, std::u16string_view parameters,
                    std::u16string_view folder, std::int64_t wait, std::u16string_view resultVariable) {
  // Children left running by earlier calls are collected here, so ended ones do not pile up as
  // zombies.
  context.unwaitedChildren.ReapEnded();
  std::string programText = TrimBlanks(context.ExpandUtf8(program));
  const std::string parametersText = context.ExpandUtf8(parameters);
  std::string folderText = context.ExpandUtf8(folder);
  const bool isQuoted = programText.size() >= 2 && programText.front() == '"' && programText.back() == '"';
  const std::string bareProgram = isQuoted ? programText.substr(1, programText.size() - 2) : programText;
  if (folderText.empty()) folderText = FolderPart(bareProgram);
  // Quotes keep a path such as /opt/my app/run in one piece when the line is split below.
  if (programText.find(' ') != std::string::npos && !isQuoted) programText = "\"" + programText + "\"";

  std::vector<std::string> argv = SplitWindowsCommandLine(programText + " " + parametersText);
  TXrSpawnRequest request;
  request.program = argv.empty() ? std::string() : argv[0];
  request.argv = std::move(argv);
  request.workingFolder = folderText;
  pid_t pid = 0;
  int error = 0;
  std::int64_t outcome = 0;
  if (request.program.empty()) {
    outcome = -1;
  } else if (!SpawnProgram(request, &pid, &error)) {
    // A missing program (ENOENT, 2) gives -2.
    outcome = error != 0 ? -static_cast<std::int64_t>(error) : -1;
  } else if (wait == 1) {
    // The empty pump makes this a blocking wait.
    outcome = WaitForChild(pid, 0, nullptr);
  } else {
    outcome = kStillActive;
    context.unwaitedChildren.Add(pid);
  }
  if (!resultVariable.empty()) context.variables.Set(resultVariable, DecimalText(outcome));
}

}  // namespace kelvra::xr
