// libxrcore64-webview.so: the HTML view of the installer's dialogs on WebKitGTK. Pages get the
// function xrOpenExternal(...), honoured only while the view shows a page of the installer.
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

#include "XrWebView.h"

namespace {

constexpr char kHandlerName[] = "xrOpenExternal";
// Packs the arguments into one JSON string, so Deliver gets a single value however many were
// passed: xrOpenExternal("a", 1) arrives as ["a",1]. The handler name here must equal kHandlerName
// and the signal detail in Create.
constexpr char kScript[] =
    "window.xrOpenExternal = function() {"
    "  window.webkit.messageHandlers.xrOpenExternal.postMessage(JSON.stringify(Array.from(arguments)));"
    "};";

struct TView {
  std::string trustedPrefix;
  void (*onOpen)(void*, const char*) = nullptr;
  void* data = nullptr;
};

// The caller owns the returned context. The manager's local reference can go at once because the
// context holds its own.
WebKitWebContext* MakeContext(const char* dataFolder) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", dataFolder, "base-cache-directory", dataFolder, nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

void Deliver(WebKitJavascriptResult* result, const TView* view) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // The text is freed right after this call, so a receiver that needs it longer must copy it.
  view->onOpen(view->data, text);
  g_free(text);
}

bool IsTrusted(WebKitWebView* web, const TView& view) {
  const char* uri = webkit_web_view_get_uri(web);
  return uri != nullptr && std::strncmp(uri, view.trustedPrefix.c_str(), view.trustedPrefix.size()) == 0;
}

// The address is checked when the message arrives, not when the page was loaded, so navigating
// elsewhere ends the permission.
void OnMessageFromView(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer web) {
  auto* view = static_cast<TView*>(g_object_get_data(G_OBJECT(web), "xr-view"));
  if (view == nullptr || !IsTrusted(WEBKIT_WEB_VIEW(web), *view)) return;  // a page from elsewhere
  Deliver(result, view);
}

gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    // TRUE tells WebKit that the decision was made here, so a request for a new window does
    // nothing. FALSE leaves other decisions to WebKit's default handling.
    return TRUE;
  }
  return FALSE;
}

// Tries out whether a web view can be built, using an offscreen window that needs no visible
// dialog. The window owns the view once it is added, so destroying the window disposes of both.
// The result does not wait for the page to load.
int Probe(const char* dataFolder) {
  WebKitWebContext* context = MakeContext(dataFolder);
  GtkWidget* web = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (web == nullptr) return 0;
  GtkWidget* offscreen = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(offscreen), 1, 1);
  gtk_container_add(GTK_CONTAINER(offscreen), web);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(web), "<p></p>", nullptr);
  gtk_widget_destroy(offscreen);
  return 1;
}

void* Create(const char* dataFolder, const char* trustedPrefix, void (*onOpen)(void*, const char*), void* data) {
  WebKitWebContext* context = MakeContext(dataFolder);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start so that the page's own scripts can already call the function, and
  // only in the top frame, so embedded frames do not get it.
  WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
  GtkWidget* web = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  auto* view = new TView{trustedPrefix, onOpen, data};
  // Ties the record's lifetime to the widget: it is deleted when the view is finalised.
  g_object_set_data_full(G_OBJECT(web), "xr-view", view, [](gpointer p) { delete static_cast<TView*>(p); });
  // Connecting with the view as object drops the handler when the view goes away, so
  // OnMessageFromView is not called with a dead widget.
  g_signal_connect_object(content, "script-message-received::xrOpenExternal", G_CALLBACK(OnMessageFromView), web,
                          G_CONNECT_DEFAULT);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(web, "decide-policy", G_CALLBACK(DecidePolicy), nullptr);
  // The widget is returned with its floating reference, which the container it is added to takes
  // over.
  return web;
}

void LoadUri(void* web, const char* uri) { webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web), uri); }

void LoadHtml(void* web, const char* html, const char* baseUri) {
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(web), html, baseUri);
}

constexpr TXrWebViewPlugin kTable = {1, Probe, Create, LoadUri, LoadHtml};

}  // namespace

// C linkage and default visibility let a loader find the table by its plain name. The table is
// static, so callers must not free it.
extern "C" __attribute__((visibility("default"))) const TXrWebViewPlugin* XrWebViewPluginTable(void) {
  return &kTable;
}
