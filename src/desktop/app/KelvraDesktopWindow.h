// The desktop program's GTK window: a WebKitGTK view showing the page from the embedded archive
// under kelvra://app.local/, with the splash over it until the page is ready. It is the view of
// TMainWindowPresenter and the page channel of the bridge: page messages arrive through the
// "kelvra" script message handler (trusted only while the view shows the page's origin), and
// host messages go to the page as an argument of one fixed script call, never pasted into code.
// Owns its widgets, the bridge and the presenter. Threads: the main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "KelvraBridge.h"
#include "KelvraGLibLoop.h"
#include "KelvraMainWindow.h"
#include "KelvraWebViewHelper.h"

namespace kelvra {

class TKvFichMag;
class TDesktopServices;

class TDesktopWindow : public TMainWindowView, public TBridgePage {
 public:
  // archive: the page's files, or none (the built-in page is shown). Borrowed; it must outlive
  // the window.
  TDesktopWindow(TGLibLoop& loop, TDesktopServices& services, const TKvFichMag* archive);
  ~TDesktopWindow() override;
  TDesktopWindow(const TDesktopWindow&) = delete;
  TDesktopWindow& operator=(const TDesktopWindow&) = delete;

  // Shows the window and loads the page; "closed" runs once the window is gone.
  void Show(std::function<void()> closed);
  // Closes the window at once, whatever runs (a stop signal).
  void ForceClose();
  // The program's arguments (its own path excluded), for the page's launch request.
  void SetLaunchArguments(std::vector<std::string> args);

  // TBridgePage
  void PostToPage(const std::string& text) override;

  // TMainWindowView
  void ShowSplash(bool dark) override;
  void HideSplash() override;
  void SetSplashImageSize(TImageSize size) override;
  void SetDarkTitleBar(bool dark) override;
  void ApplyGeometry(const TWindowGeometry& geometry) override;
  TWindowGeometry CurrentGeometry() override;
  void CloseWindow() override;

 private:
  static void ServeRequest(WebKitURISchemeRequest* request, gpointer self);
  static void MessageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self);
  static gboolean DeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void FilesDropped(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer self);
  static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static gboolean DrawSplash(GtkWidget* area, cairo_t* cr, gpointer self);
  void LoadStartPage();

  const TKvFichMag* archive;
  TKelvraNavigationGuard guard;
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* webView = nullptr;
  GtkWidget* splash = nullptr;
  GtkWidget* splashImage = nullptr;
  // The picture as loaded, and as drawn: scaled to the size the presenter fitted, in device pixels.
  GdkPixbuf* splashPicture = nullptr;
  GdkPixbuf* splashShown = nullptr;
  // The page's question boxes now open. Modal: while one is up GTK ignores a close of the window,
  // so a forced close takes them down first.
  std::vector<GtkWidget*> scriptBoxes;
  std::function<void()> onClosed;
  bool forceClose = false;
  std::unique_ptr<TMainWindowPresenter> presenter;
  std::unique_ptr<TKelvraBridge> bridge;
};

}  // namespace kelvra
