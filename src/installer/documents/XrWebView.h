// The HTML view of the dialogs comes from a plug-in, libxrcore64-webview.so, loaded on demand, so
// that the runtime itself needs no web engine: when the plug-in is missing, cannot be loaded or
// fails its probe, dialogs show the Markdown twin of each page instead.
//
// The plug-in's entry point returns this table (C linkage, version 1). Its functions run on the
// UI thread.
#pragma once

#include <string>

extern "C" {

struct TXrWebViewPlugin {
  int version;
  // Makes a web view in an offscreen window; 1 when the engine works.
  int (*probe)(const char* dataFolder);
  // A new view (a GtkWidget, floating). Pages shown under trustedPrefix may call
  // xrOpenExternal(...); onOpen then receives the call's arguments as JSON text.
  void* (*create)(const char* dataFolder, const char* trustedPrefix,
                  void (*onOpen)(void* data, const char* arguments), void* data);
  void (*loadUri)(void* view, const char* uri);
  void (*loadHtml)(void* view, const char* html, const char* baseUri);
};

typedef const TXrWebViewPlugin* (*TXrWebViewPluginEntry)(void);
#define XR_WEBVIEW_PLUGIN_ENTRY "XrWebViewPluginTable"
}

namespace kelvra::xr {

// The plug-in beside the library (or the file XRCORE_WEBVIEW_PLUGIN names), loaded once and
// probed once; null when it cannot be used. UI thread.
const TXrWebViewPlugin* WebViewPlugin(const std::string& dataFolder);

// The folder for the web engine's data of this process: base + "/WV2_" + the process id. First
// removes the "WV2_" folders of processes that have ended (never following a symbolic link).
std::string PrepareWebViewDataFolder(const std::string& base);

// The target of an xrOpenExternal call: its arguments' text without "[", "]" and double quotes,
// trimmed.
std::string OpenExternalTarget(const std::string& arguments);

}  // namespace kelvra::xr
