#define G_LOG_DOMAIN "Kelvra"

#include "KelvraDesktopWindow.h"

#include <libsoup/soup.h>

#include <utility>

#include "KelvraDesktopServices.h"
#include "KelvraResources.h"
#include "KvFichMag.h"

namespace kelvra {
namespace {

const std::string kOrigin(kPageOrigin);

GdkPixbuf* LoadPicture(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  GInputStream* in = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  GdkPixbuf* picture = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  if (picture != nullptr && (gdk_pixbuf_get_width(picture) < 1 || gdk_pixbuf_get_height(picture) < 1)) {
    g_object_unref(picture);
    picture = nullptr;
  }
  return picture;
}

}  // namespace

TDesktopWindow::TDesktopWindow(TGLibLoop& loop, TDesktopServices& services, const TKvFichMag* pageArchive)
    : archive(pageArchive) {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Kelvra");
  services.SetWindow(GTK_WINDOW(window));
  g_signal_connect(window, "delete-event", G_CALLBACK(DeleteEvent), this);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* me = static_cast<TDesktopWindow*>(self);
                     me->window = nullptr;
                     if (me->onClosed) me->onClosed();
                   }), this);

  // The page's origin is served from memory; WebKit treats it as secure and lets it fetch its
  // own modules.
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "kelvra", ServeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kelvra");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvra");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "kelvra");
  g_signal_connect(content, "script-message-received::kelvra", G_CALLBACK(MessageReceived), this);
  webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(webView));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(webView, "decide-policy", G_CALLBACK(DecidePolicy), this);
  g_signal_connect(webView, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no page ever opens a window
                   }), nullptr);

  overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), webView);
  gtk_container_add(GTK_CONTAINER(window), overlay);

  presenter = std::make_unique<TMainWindowPresenter>(*this, loop);
  bridge = std::make_unique<TKelvraBridge>(*this, loop, services.Services());
  bridge->OnUiReady = [this] {
    g_debug("the page is ready");  // the moment the launch benchmark measures to
    presenter->HideSplash();
  };
  bridge->OnCloseWindow = [this] { CloseWindow(); };
  bridge->OnThemeChanged = [this](const std::string& theme) {
    SetDarkTitleBar(theme == "dark");
    return true;
  };
  presenter->AttachBridge(bridge.get());
  // Files and folders dropped on the page arrive as a URI list; WebKit handles the drop after us.
  bridge->supportsFileDrop = true;
  g_signal_connect(webView, "drag-data-received", G_CALLBACK(FilesDropped), this);
  services.Theme().Watch([this](bool prefersDark) {
    if (bridge) bridge->SendThemeChanged(prefersDark);
  });
  g_signal_connect(window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
                     auto* me = static_cast<TDesktopWindow*>(self);
                     if (!gtk_window_is_active(GTK_WINDOW(w))) return;
                     gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                     gtk_widget_grab_focus(me->webView);
                     if (me->bridge) me->bridge->WindowActivated();
                   }), this);
  presenter->Start(services.Theme().SystemPrefersDark());
}

TDesktopWindow::~TDesktopWindow() {
  // The bridge stops its workers while the loop still serves their calls.
  bridge.reset();
  presenter.reset();
  if (splashPicture != nullptr) g_object_unref(splashPicture);
  if (window != nullptr) {
    GtkWidget* w = std::exchange(window, nullptr);
    onClosed = nullptr;
    gtk_widget_destroy(w);
  }
}

void TDesktopWindow::Show(std::function<void()> closed) {
  onClosed = std::move(closed);
  gtk_widget_show_all(window);
  if (!presenter->IsSplashVisible() && splash != nullptr) gtk_widget_hide(splash);
  LoadStartPage();
}

void TDesktopWindow::LoadStartPage() {
  guard.SetOrigin(UrlOrigin(kOrigin + "index.html"));
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webView), (kOrigin + "index.html").c_str());
}

void TDesktopWindow::SetLaunchArguments(std::vector<std::string> args) {
  bridge->launchArguments = std::move(args);
}

void TDesktopWindow::FilesDropped(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data,
                                  guint, guint, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr || !me->bridge) {
    g_strfreev(uris);
    return;
  }
  std::vector<std::string> paths;
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);  // local files only
    if (path != nullptr) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  me->bridge->FilesDropped(paths);
}

void TDesktopWindow::ForceClose() {
  forceClose = true;
  if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
}

void TDesktopWindow::PostToPage(const std::string& text) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "text", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(webView), "if (window.kelvraHost) window.kelvraHost.onMessage(text);", -1,
      g_variant_dict_end(&arguments), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void TDesktopWindow::ServeRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  const TAssetResponse answer = ServeAsset(webkit_uri_scheme_request_get_uri(request), kOrigin, me->archive);
  if (!answer.answered) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not Found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void TDesktopWindow::MessageReceived(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(me->webView));
  if (uri == nullptr || !me->guard.IsTrustedUrl(uri) || !me->bridge) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  me->bridge->HandleMessage(text);
  g_free(text);
}

gboolean TDesktopWindow::DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri == nullptr || !me->guard.IsNavigationAllowed(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean TDesktopWindow::DeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  if (me->forceClose) {
    if (me->presenter) me->presenter->CloseRequested();
    return FALSE;
  }
  return me->presenter && me->presenter->CloseRequested() ? FALSE : TRUE;
}

void TDesktopWindow::ShowSplash(bool dark) {
  splash = gtk_event_box_new();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, dark ? "* { background-color: rgb(31,31,31); }" : "* { background-color: rgb(250,250,250); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(splash), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  splashPicture = LoadPicture(dark ? SplashDarkPng() : SplashLightPng());
  splashImage = splashPicture != nullptr ? gtk_image_new() : gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_DIALOG);
  gtk_widget_set_halign(splashImage, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(splashImage, GTK_ALIGN_CENTER);
  gtk_container_add(GTK_CONTAINER(splash), splashImage);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), splash);
  if (splashPicture != nullptr) {
    g_signal_connect(splash, "size-allocate", G_CALLBACK(+[](GtkWidget* w, GdkRectangle* area, gpointer self) {
                       auto* me = static_cast<TDesktopWindow*>(self);
                       if (me->presenter) me->presenter->ClientResized(area->width, area->height, gtk_widget_get_scale_factor(w));
                     }), this);
  }
}

void TDesktopWindow::HideSplash() {
  if (splash != nullptr) gtk_widget_hide(splash);
}

void TDesktopWindow::SetSplashImageSize(TImageSize size) {
  if (splashPicture == nullptr || splashImage == nullptr) return;
  GdkPixbuf* current = gtk_image_get_pixbuf(GTK_IMAGE(splashImage));
  if (current != nullptr && gdk_pixbuf_get_width(current) == size.width && gdk_pixbuf_get_height(current) == size.height) return;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(splashPicture, static_cast<int>(size.width), static_cast<int>(size.height), GDK_INTERP_BILINEAR);
  gtk_image_set_from_pixbuf(GTK_IMAGE(splashImage), scaled);
  g_object_unref(scaled);
}

void TDesktopWindow::SetDarkTitleBar(bool dark) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void TDesktopWindow::ApplyGeometry(const TWindowGeometry& geometry) {
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  gtk_window_move(GTK_WINDOW(window), geometry.left, geometry.top);
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window));
}

TWindowGeometry TDesktopWindow::CurrentGeometry() {
  TWindowGeometry g;
  if (window == nullptr) return g;
  gtk_window_get_position(GTK_WINDOW(window), &g.left, &g.top);
  gtk_window_get_size(GTK_WINDOW(window), &g.width, &g.height);
  g.maximized = gtk_window_is_maximized(GTK_WINDOW(window));
  return g;
}

void TDesktopWindow::CloseWindow() {
  if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
}

}  // namespace kelvra
