/* The C interface of libxrcore64.so, the runtime that the product's installer and uninstaller
 * load.
 *
 * Texts are NUL-terminated UTF-16 in host byte order; a null text counts as the empty text.
 * Text results belong to the library and stay valid, on the calling thread, until that thread's
 * next call of an export of the same family (EvalVar and PerformOpVar share one). Numbers are
 * 64-bit; a flag counts as set only when it equals 1. Window handles are non-zero ids, never
 * pointers. No export lets an error escape: each reports it to the system log as
 * "[XRCore] Error #code | message | Line: n" (also to standard error when XRCORE_DEBUG=1) and
 * returns its failure value. Call the exports from one thread at a time. */
#ifndef XRCORE64_H
#define XRCORE64_H

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef char16_t XRChar;

/* PerformUninstall's callback: event 0, the file's path, 1 when it was deleted. */
typedef int64_t (*XRFileCallback)(int64_t event, const XRChar* path, int64_t deleted);
/* Dialog callback: event (0 created, 1 control used, 2 ending, 3 Enter), dialog handle, value. */
typedef int64_t (*XRDialogCallback)(int64_t event, int64_t dialog, int64_t value);

/* Start-up and variables */
int64_t InitSFX(int64_t moduleHandle);
int64_t CleanupSFX(void);
int64_t SetVar(const XRChar* name, const XRChar* value);
const XRChar* EvalVar(const XRChar* text);
int64_t EvalVarBuf(const XRChar* text, XRChar* buffer, int64_t bufferBytes);
const XRChar* PerformOpVar(const XRChar* expression, int64_t operation, const XRChar* argument);
int64_t ReplaceVarInFile(const XRChar* source, const XRChar* target, int64_t mode);

/* Uninstall log */
int64_t ManageUninstLog(int64_t mode);
int64_t AddUninstLog(int64_t type, const XRChar* value);

/* Uninstallation */
int64_t InitUninstall(void);
int64_t PerformUninstall(int64_t step, XRFileCallback callback);
int64_t UninstallPrevious(const XRChar* keyName, int64_t scope, const XRChar* defaultPath,
                          int64_t showFlag, const XRChar* resultVariable);

/* Registry and self-registration */
int64_t XRRegDeleteValue(const XRChar* keyPath, const XRChar* valueName);
int64_t XRRegDeleteKey(const XRChar* keyPath);
int64_t XRRegDeleteKeysRecursive(const XRChar* keyPath);
int64_t XRRegisterServer(const XRChar* libraryPath, int64_t registerFlag, int64_t timeoutMs);

/* Dialogs and the progress box */
int64_t ShowDialogBox(const XRChar* dialogName, XRDialogCallback callback);
int64_t AddDlgComponent(const XRChar* name, const XRChar* description, const XRChar* variableKey,
                        int64_t state);
int64_t XRDlgGetDlgItem(int64_t dialog, int64_t id);
int64_t ShowProgressBox(XRDialogCallback callback);

/* Linux addition: window messages to dialogs and their controls, by the handles that dialog
 * callbacks and XRDlgGetDlgItem give. Message numbers are the Windows ones:
 *   0x000A enable (wParam 0 disables)        0x000C set text (lParam: text)
 *   0x000D get text (wParam: buffer units, lParam: buffer; result: units copied)
 *   0x000E text length                       0x0010 close (a dialog: as its close button)
 *   0x00F0 get check, 0x00F1 set check (wParam 1 checked), 0x00F5 click
 *   0x0146 combo item count, 0x0147 combo selection, 0x014E select combo item (wParam index)
 *   0x0401 progress range (lParam: low word min, high word max), 0x0406 range (wParam, lParam),
 *   0x0402 progress position (wParam; result: the old one), 0x0408 get progress position
 *   1038 (0x040E) closes the progress box.
 * Changes made by messages raise no control event, except a click. Unknown handles and messages
 * give 0. XRWinPostMessage queues the message and returns 1 at once; it refuses (0) the two
 * messages that carry a pointer. Callable from any thread. */
int64_t XRWinSendMessage(int64_t window, int64_t message, int64_t wParam, int64_t lParam);
int64_t XRWinPostMessage(int64_t window, int64_t message, int64_t wParam, int64_t lParam);

/* File, process and system helpers */
int64_t XRReadDataFromFile(const XRChar* file, const XRChar* variable, int64_t flags);
int64_t XRWriteDataToFile(const XRChar* file, const XRChar* text, int64_t newLine);
int64_t XRGetFileInfo(const XRChar* path, int64_t mode, const XRChar* variable);
int64_t CheckFileProp(int64_t unused, XRChar* pathBuffer, int64_t bufferBytes);
int64_t ExecuteProgram(const XRChar* program, const XRChar* parameters, const XRChar* folder,
                       int64_t wait, int64_t hide, const XRChar* resultVariable);
int64_t IsProcessElevated(void);
const XRChar* GetSpecialDirectory(int64_t folderCode);
const XRChar* ParamStr(int64_t index);
const XRChar* XRFindString(const XRChar* text, const XRChar* search, int64_t start,
                           int64_t caseFlag);
const XRChar* XRStringReplace(const XRChar* text, const XRChar* search, const XRChar* replacement);
const XRChar* CheckData(const XRChar* data, const XRChar* key);

#ifdef __cplusplus
}
#endif

#endif /* XRCORE64_H */
