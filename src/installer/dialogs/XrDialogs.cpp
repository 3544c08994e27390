/*
 * Turns window events into callback calls. The definition and its documents are read first, the
 * host then builds the window on the UI thread, and a loop takes events from the shared channel
 * until a callback result or a close ends it. ShowDialogBox runs that loop on the calling thread,
 * RunProgressBox on a detached one whose atomic flags tell ShowProgressBox when the box stands and
 * when it is gone. Both send kCreated first and kEnding last, while the window handle is still
 * valid.
 */
#include "XrDialogs.h"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "XrDesktopOpen.h"
#include "XrDialogWindows.h"
#include "XrDocuments.h"
#include "XrFileSystem.h"
#include "XrText.h"
#include "XrUiThread.h"
#include "XrWebView.h"

namespace kelvra::xr {

namespace {

constexpr char kDefinitionFileName[] = "xrdlg.dat";
constexpr std::u16string_view kProgressDialogName = u"dlgprogress";
constexpr std::u16string_view kHeadingLinkPrefix = u"HDG:";
constexpr char kStyleSheetName[] = "xrstyle_rt.css";
constexpr auto kProgressPoll = std::chrono::milliseconds(10);

// The first argument of the callback. Callers compare with these numbers, so they must not change;
// kEnterKey comes from ShowDialogBox alone.
enum TEvent : std::int64_t { kCreated = 0, kControlUsed = 1, kEnding = 2, kEnterKey = 3 };

// Kept per thread: it refuses a dialog opened from a dialog's callback, while another thread may
// still run one of its own.
thread_local bool isDialogRunning = false;

void ReportNotBuilt(TXrContext& context, std::u16string_view name) {
  context.ui->ShowMessage(context.variables.Expand(u"%APPTITLE%"), u"Dialog box not created: " + std::u16string(name),
                          false);
}

bool HasHtmlView(const std::vector<TXrControlDef>& controls) {
  for (const TXrControlDef& control : controls) {
    if (control.kind == TXrControlKind::kHtml || HasHtmlView(control.children)) return true;
  }
  return false;
}

// The engine's data folder: the user's cache, else the installer's folder.
std::string WebViewDataBase(const TXrContext& context) {
  // Only an absolute path counts: an unset, empty or relative value falls through to the next
  // choice. With XDG_CACHE_HOME unset and HOME=/home/u the result is /home/u/.cache/XRWebViewData.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return std::string(cache) + "/XRWebViewData";
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home) + "/.cache/XRWebViewData";
  return context.ValueUtf8(u"XRSFXPATH") + "/WV2Data";
}

// Whether HTML views show pages: decided at the first HTML view of the process, which also writes
// the style sheet pages may link.
bool CanShowHtml(TXrContext& context, TXrDialogHost& host) {
  static bool isTested = false;
  static bool isUsable = false;
  // Asked before the cached answer, so the variable can turn HTML views off for one dialog without
  // using up the single test.
  if (context.variables.Expand(u"%XROLDMDVIEW%") == u"1") return false;
  if (isTested) return isUsable;
  // Marked before the attempt, so an engine that fails is not tried again at later dialogs.
  isTested = true;
  const std::string base = WebViewDataBase(context);
  ::mkdir(FolderPart(base).c_str(), 0700);
  isUsable = host.PrepareHtml(PrepareWebViewDataFolder(base));
  if (isUsable) {
    std::string family;
    double points = 9;
    host.SystemFont(&family, &points);
    std::string err;
    WriteFileReplacing(context.ValueUtf8(u"XRSFXPATH") + "/" + kStyleSheetName, StyleSheetBytes(family, points), 0644,
                       &err);
  }
  return isUsable;
}

// Reads a dialog's definition (the file at the first dialog) and its documents.
bool ReadDialog(TXrContext& context, std::u16string_view name, TXrDialogDef* dialog, std::string* err,
                TXrDialogHost& host) {
  TXrDialogDefinitions& definitions = context.dialogDefinitions;
  if (!definitions.IsLoaded() &&
      !definitions.Load(context.ValueUtf8(u"XRSFXPATH") + "/" + kDefinitionFileName, err)) {
    return false;
  }
  const TXrExpander expand = [&context](std::u16string_view text) { return context.variables.Expand(text); };
  if (!definitions.Read(name, expand, dialog, err)) return false;
  // The order counts: PrepareHtml waits on the UI thread, so Start must succeed before CanShowHtml
  // runs. A dialog without HTML views skips both here.
  const bool isHtmlShown = HasHtmlView(dialog->controls) && host.Start() && CanShowHtml(context, host);
  PrepareDocuments(context, &dialog->controls, isHtmlShown);
  return true;
}

class TWindowDialogHost final : public TXrDialogHost {
 public:
  bool Start() override { return TXrUiThread::Instance().Start(); }
  std::int64_t Build(const TXrDialogDef& dialog, std::shared_ptr<TXrDialogChannel> channel) override {
    std::int64_t handle = 0;
    TXrUiThread::Instance().Call([&] { handle = TXrDialogWindows::Instance().Build(dialog, channel); });
    return handle;
  }
  void Destroy(std::int64_t dialog) override {
    TXrUiThread::Instance().Call([dialog] { TXrDialogWindows::Instance().Destroy(dialog); });
  }
  bool PrepareHtml(const std::string& dataFolder) override {
    bool isUsable = false;
    TXrUiThread::Instance().Call([&] { isUsable = TXrDialogWindows::Instance().PrepareHtml(dataFolder); });
    return isUsable;
  }
  void SystemFont(std::string* family, double* points) override {
    TXrUiThread::Instance().Call([&] {
      *family = TXrDialogWindows::Instance().FontFamily();
      *points = TXrDialogWindows::Instance().FontPoints();
    });
  }
  bool AddComponent(const std::u16string& name, const std::u16string& description, std::int64_t state) override {
    if (!TXrUiThread::Instance().IsStarted()) return false;
    bool isAdded = false;
    TXrUiThread::Instance().Call(
        [&] { isAdded = TXrDialogWindows::Instance().AddComponent(name, description, state); });
    return isAdded;
  }
};

// A component list item was clicked: its variable takes the new state, unexpanded.
void StoreComponentState(TXrContext& context, std::int64_t item, std::int64_t state) {
  const auto found = context.dialogComponents.find(item);
  if (found == context.dialogComponents.end()) return;
  std::u16string key = found->second;
  // "%DOCS%" becomes "DOCS". The length test keeps a lone "%" from counting as both ends, which
  // would make size() - 2 wrap round.
  if (key.size() >= 2 && key.front() == u'%' && key.back() == u'%') key = key.substr(1, key.size() - 2);
  context.variables.SetUnexpanded(key, state == 1 ? u"1" : u"0");
}

// The progress box of the process: one at a time.
struct TProgressBox {
  std::shared_ptr<TXrDialogChannel> channel;
  std::atomic<bool> isReady{false};
  // Set after the window is destroyed, so a waiting ShowProgressBox starts the next box only when
  // this one is gone.
  std::atomic<bool> hasEnded{false};
};

// Body of the progress thread, on which the box's callbacks also run. It has its own copies of the
// definition and the callback and shares the box, but holds the host by plain pointer, so the host
// must outlive it.
void RunProgressBox(std::shared_ptr<TProgressBox> box, TXrDialogHost* host, TXrDialogDef dialog,
                    TXrDialogCallback callback) {
  const std::int64_t handle = host->Build(dialog, box->channel);
  if (handle == 0) {
    box->isReady = true;
    box->hasEnded = true;
    return;
  }
  if (callback) callback(kCreated, handle, 0);
  box->isReady = true;
  std::int64_t result = 0;
  for (bool isRunning = true; isRunning;) {
    const TXrDialogEvent event = box->channel->events.WaitPop();
    switch (event.kind) {
      case TXrDialogEvent::TKind::kControl:
        // 0 keeps the box open; a result of 5 closes it and is passed on with kEnding. Without a
        // callback the result stays 0 and only a close request ends the box.
        if (callback) result = callback(kControlUsed, handle, event.value);
        isRunning = result == 0;
        break;
      case TXrDialogEvent::TKind::kCloseMessage:
      case TXrDialogEvent::TKind::kCloseButton:
        // The close button alone does nothing; the close message ends the box.
        if (box->channel->isCloseRequested) {
          result = 0;
          isRunning = false;
        }
        break;
      default:
        break;  // no Enter key, no links
    }
  }
  if (callback) callback(kEnding, handle, result);
  host->Destroy(handle);
  box->hasEnded = true;
}

// Message boxes once dialogs run (a display is known to be there); before, the log.
class TDialogUserInterface final : public TXrUserInterface {
 public:
  void ShowMessage(const std::u16string& caption, const std::u16string& text, bool isError) override {
    if (!TXrUiThread::Instance().IsStarted()) {
      log->ShowMessage(caption, text, isError);
      return;
    }
    const std::string title = ToUtf8(caption);
    const std::string message = ToUtf8(text);
    TXrUiThread::Instance().Call([&] {
      // The text goes through "%s", so a percent sign in it is not read as a format directive.
      GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, isError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                                              GTK_BUTTONS_OK, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(box), title.c_str());
      gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
      // Runs a nested main loop until the user answers: the UI thread keeps serving its other work
      // meanwhile, and the thread that called ShowMessage stays blocked in Call.
      gtk_dialog_run(GTK_DIALOG(box));
      gtk_widget_destroy(box);
    });
  }

 private:
  std::unique_ptr<TXrUserInterface> log = MakeLogUserInterface();
};

}  // namespace

std::unique_ptr<TXrUserInterface> MakeDialogUserInterface() { return std::make_unique<TDialogUserInterface>(); }

TXrDialogHost& WindowDialogHost() {
  static TWindowDialogHost host;
  return host;
}

std::int64_t ShowDialogBox(TXrContext& context, std::u16string_view name, const TXrDialogCallback& callback,
                           TXrDialogHost& host) {
  TXrDialogDef dialog;
  std::string err;
  if (isDialogRunning) {
    // A dialog of a dialog's callback: an installer's mistake, told to the log, not the user.
    MakeLogUserInterface()->ShowMessage(context.variables.Expand(u"%APPTITLE%"),
                                        u"Dialog box not created: " + std::u16string(name), false);
    return kDialogNotBuilt;
  }
  if (!ReadDialog(context, name, &dialog, &err, host) || !host.Start()) {
    ReportNotBuilt(context, name);
    return kDialogNotBuilt;
  }
  auto channel = std::make_shared<TXrDialogChannel>();
  context.dialogComponents.clear();
  const std::int64_t handle = host.Build(dialog, channel);
  if (handle == 0) {
    ReportNotBuilt(context, name);
    return kDialogNotBuilt;
  }
  // Set only after the build, so the failing returns above leave the thread free. The destructor
  // below clears it however the function is left, an exception from the callback included.
  isDialogRunning = true;
  struct TRunningMark {
    ~TRunningMark() { isDialogRunning = false; }
  } runningMark;

  const auto ask = [&](std::int64_t event, std::int64_t value) {
    // A missing callback counts as answering 0, so such a dialog runs until its close button is
    // used.
    return callback ? callback(event, handle, value) : std::int64_t{0};
  };
  // The answer to kCreated is ignored: a callback can fill controls here but cannot end the
  // dialog.
  ask(kCreated, 0);
  std::int64_t result = 0;
  while (result == 0) {
    const TXrDialogEvent event = channel->events.WaitPop();
    switch (event.kind) {
      case TXrDialogEvent::TKind::kControl:
        result = ask(kControlUsed, event.value);
        break;
      case TXrDialogEvent::TKind::kEnter:
        result = ask(kEnterKey, 0);
        break;
      case TXrDialogEvent::TKind::kCloseButton:
        // Ends the loop without asking the callback, which hears of it as kEnding with the value
        // 2.
        result = kDialogClosedByUser;
        break;
      case TXrDialogEvent::TKind::kLink:
        // Links to headings move the view; they are no documents.
        if (!StartsWithNoCase(event.link, kHeadingLinkPrefix)) {
          const pid_t child = OpenForDesktopUser(event.link, context.IsElevated());
          if (child > 0) context.unwaitedChildren.Add(child);
        }
        break;
      case TXrDialogEvent::TKind::kComponentToggled:
        // Events are taken in queue order, so a toggle queued before a button press is stored
        // before the callback hears of the button.
        StoreComponentState(context, event.item, event.state);
        break;
      case TXrDialogEvent::TKind::kCloseMessage:
        break;
    }
  }
  ask(kEnding, result);  // the window and its controls still exist
  context.dialogComponents.clear();
  host.Destroy(handle);
  return result;
}

std::int64_t AddDlgComponent(TXrContext& context, std::u16string_view name, std::u16string_view description,
                             std::u16string_view variableKey, std::int64_t state, TXrDialogHost& host) {
  // The variable decides between 1 and 0: state 1 with a variable that expands to "0" still gives
  // 0.
  const std::int64_t itemState = state == 2 ? 2 : context.variables.Expand(variableKey) == u"1" ? 1 : 0;
  if (host.AddComponent(context.variables.Expand(name), context.variables.Expand(description), itemState)) {
    // The size before the insert is the item's number: the first accepted item gets 0, the second
    // 1. StoreComponentState looks up toggled items by it. The key is kept unexpanded, because the
    // variable's name is needed then, not its value.
    const auto index = static_cast<std::int64_t>(context.dialogComponents.size());
    context.dialogComponents[index] = std::u16string(variableKey);
  }
  return 0;
}

std::int64_t DialogItem(std::int64_t dialog, std::int64_t id) { return ControlRegistry().Find(dialog, id); }

std::int64_t ShowProgressBox(TXrContext& context, const TXrDialogCallback& callback, TXrDialogHost& host) {
  static std::shared_ptr<TProgressBox> running;
  if (running && !running->hasEnded) {
    // One box at a time: the one still standing is closed first.
    running->channel->isCloseRequested = true;
    // The flag must be set before the event is queued: the loop in RunProgressBox ignores a close
    // message while the flag is clear.
    running->channel->events.Push(TXrDialogEvent{TXrDialogEvent::TKind::kCloseMessage, 0, 0, 0, {}});
    while (!running->hasEnded) std::this_thread::sleep_for(kProgressPoll);
  }
  TXrDialogDef dialog;
  std::string err;
  if (!ReadDialog(context, kProgressDialogName, &dialog, &err, host) || !host.Start()) return 0;
  auto box = std::make_shared<TProgressBox>();  // a new box starts with its close flag clear
  box->channel = std::make_shared<TXrDialogChannel>();
  box->channel->isProgressBox = true;
  running = box;
  // Detached, so nothing joins it and the flags alone show how far it is. The wait below also ends
  // when a close is requested before the kCreated callback has returned.
  std::thread(RunProgressBox, box, &host, std::move(dialog), callback).detach();
  while (!box->isReady && !box->channel->isCloseRequested && !box->hasEnded) std::this_thread::sleep_for(kProgressPoll);
  return 0;
}

std::int64_t SendWindowMessage(std::int64_t window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  if (!TXrUiThread::Instance().IsStarted()) return 0;
  std::int64_t result = 0;
  TXrUiThread::Instance().Call([&] { result = TXrDialogWindows::Instance().Send(window, message, wParam, lParam); });
  return result;
}

std::int64_t PostWindowMessage(std::int64_t window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  if (MessageCarriesPointer(message) || !TXrUiThread::Instance().IsStarted()) return 0;
  // The arguments are copied because the message is handled after this function may have returned;
  // a caller's buffer could be gone by then, hence the refusal of pointers above. What Send
  // answers is dropped, so the 1 does not prove that the window exists.
  TXrUiThread::Instance().Post([=] { TXrDialogWindows::Instance().Send(window, message, wParam, lParam); });
  return 1;
}

}  // namespace kelvra::xr
