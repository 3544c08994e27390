// Builds the GTK window around a WebKit view whose page is served from an archive through the
// private "kelvra" scheme, with a splash laid over it at the start. Page messages pass the guard
// and go to the bridge, and text for the page returns through PostToPage; the presenter is asked
// about closing and splash size. The constructor wires everything, but the page loads only in
// Show. Static callbacks receive the object as their user pointer and check for parts already
// released during teardown. G_LOG_DOMAIN must precede the GLib headers for g_debug to use it.
#define G_LOG_DOMAIN "Kelvra"

#include "KelvraDesktopWindow.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <utility>

#include "KelvraDesktopServices.h"
#include "KelvraResources.h"
#include "KvFichMag.h"

namespace kelvra {
namespace {

const std::string kOrigin(kPageOrigin);

// Returns a new reference that the caller must release, or null for empty, undecodable or
// zero-sized input. The stream reads the bytes in place without owning them, which is enough
// because decoding finishes before the stream is released.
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
                     // Cleared before the callback runs, so that CloseWindow, CurrentGeometry and
                     // the destructor no longer touch a widget that is going away.
                     me->window = nullptr;
                     if (me->onClosed) me->onClosed();
                   }), this);

  // The page's origin is served from memory; WebKit treats it as secure and lets it fetch its
  // own modules. WebKit keeps its storage and caches in the program's cache folder, never in the
  // desktop's shared data folder under the program's name.
  const std::string browserFolder = TMainWindowPresenter::PrepareFolders();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", browserFolder.c_str(),
      "base-cache-directory", (browserFolder + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Has to be set before the context starts its first web process, hence before the view is
  // created.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_register_uri_scheme(context, "kelvra", ServeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "kelvra");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kelvra");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "kelvra");
  // The signal detail must repeat the handler name registered above; with another detail, messages
  // posted by the page would not arrive here.
  g_signal_connect(content, "script-message-received::kelvra", G_CALLBACK(MessageReceived), this);
  // The context and the content manager can only be given at construction, so both are passed as
  // properties here. The view keeps its own references, and the local ones are dropped right
  // after.
  webView = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(webView));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(webView, "decide-policy", G_CALLBACK(DecidePolicy), this);
  g_signal_connect(webView, "script-dialog", G_CALLBACK(ScriptDialog), this);
  g_signal_connect(webView, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;  // no page ever opens a window
                   }), nullptr);

  // ShowSplash adds its widget to this overlay, so the overlay must exist before the presenter can
  // ask for a splash.
  overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), webView);
  gtk_container_add(GTK_CONTAINER(window), overlay);

  // Created before the bridge, because the bridge's ready callback below uses the presenter
  // without a null check.
  presenter = std::make_unique<TMainWindowPresenter>(*this, loop);
  bridge = std::make_unique<TKelvraBridge>(*this, loop, services.Services());
  bridge->OnUiReady = [this] {
    g_debug("the page is ready");  // the moment the launch benchmark measures to
    presenter->HideSplash();
  };
  bridge->OnCloseWindow = [this] { CloseWindow(); };
  // Any theme name other than "dark" gives the light title bar.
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
                     // The property changes on losing focus as well as on gaining it; only the
                     // gain clears the hint, gives the page the keyboard and tells the bridge.
                     if (!gtk_window_is_active(GTK_WINDOW(w))) return;
                     gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
                     gtk_widget_grab_focus(me->webView);
                     if (me->bridge) me->bridge->WindowActivated();
                   }), this);
  // Comes last, so that whatever the presenter calls back on this object finds the view, the
  // overlay and the bridge in place.
  presenter->Start(services.Theme().SystemPrefersDark());
}

TDesktopWindow::~TDesktopWindow() {
  // The bridge stops its workers while the loop still serves their calls.
  bridge.reset();
  presenter.reset();
  if (splashPicture != nullptr) g_object_unref(splashPicture);
  if (splashShown != nullptr) g_object_unref(splashShown);
  // The pointer is already null when the user closed the window. Otherwise onClosed is emptied
  // before the destroy, so the "destroy" handler does not report a close while this object is
  // being deleted.
  if (window != nullptr) {
    GtkWidget* w = std::exchange(window, nullptr);
    onClosed = nullptr;
    gtk_widget_destroy(w);
  }
}

void TDesktopWindow::Show(std::function<void()> closed) {
  onClosed = std::move(closed);
  gtk_widget_show_all(window);
  // gtk_widget_show_all also reveals the splash, so it is hidden again when the presenter no
  // longer wants it.
  if (!presenter->IsSplashVisible() && splash != nullptr) gtk_widget_hide(splash);
  LoadStartPage();
}

void TDesktopWindow::LoadStartPage() {
  // Must precede the load: DecidePolicy asks the guard about this very navigation, and
  // MessageReceived later checks the page's address against it.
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
  // The list is null when the drag carries something other than URIs, such as plain text.
  // g_strfreev accepts null, so one exit serves both cases.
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
  // Set before the close request, because DeleteEvent reads it to let the window go whatever the
  // presenter answers.
  forceClose = true;
  // Each box takes itself off the list as it goes (and declines its question).
  while (!scriptBoxes.empty()) gtk_widget_destroy(scriptBoxes.back());
  if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
}

// The text travels as a named argument and is not pasted into the script, so quotes and line
// breaks need no escaping. If the page has not yet defined kelvraHost, the message is dropped
// silently, and no result is awaited.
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
    // WebKit copies the error, so it is freed here.
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Copies the body, because the answer dies when this method returns while WebKit may still be
  // reading the stream.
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
  // The view's current address must pass the guard before a message counts; messages from other
  // pages, or arriving after the bridge is gone, are dropped.
  if (uri == nullptr || !me->guard.IsTrustedUrl(uri) || !me->bridge) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // jsc_value_to_string would convert a number or an object too, so anything but a real string is
  // turned away first.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  me->bridge->HandleMessage(text);
  g_free(text);
}

// TRUE tells WebKit that the decision was made here, so it goes with each ignore. FALSE leaves the
// default handling, which covers allowed navigations and the response decisions.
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

// In GTK, FALSE lets the default handler destroy the window and TRUE keeps it open. The
// presenter's consent therefore becomes FALSE; a refusal, or a presenter that is gone, becomes
// TRUE.
gboolean TDesktopWindow::DeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  // On a forced close the presenter is still told, but its answer is not used.
  if (me->forceClose) {
    if (me->presenter) me->presenter->CloseRequested();
    return FALSE;
  }
  return me->presenter && me->presenter->CloseRequested() ? FALSE : TRUE;
}

// The page's alert and confirm boxes (the close question among them) as the program's own
// dialog, titled with the program's name rather than WebKit's "JavaScript - <address>". The
// message is shown as text. The page waits for the answer; the window's loop goes on meanwhile.
gboolean TDesktopWindow::ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool asks = type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // FALSE hands the dialog back to WebKit, which happens for prompts and once the window is gone.
  if (me->window == nullptr || (type != WEBKIT_SCRIPT_DIALOG_ALERT && !asks)) return FALSE;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(me->window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          asks ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, asks ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
                                          "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "Kelvra");
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  // The box holds the page's dialog until it is gone, whichever way it goes; a box closed
  // without an answer declines.
  g_object_set_data_full(G_OBJECT(box), "kelvra-script-dialog", webkit_script_dialog_ref(dialog), +[](gpointer held) {
    auto* d = static_cast<WebKitScriptDialog*>(held);
    // Closing is what lets the waiting page continue, so it happens when the box's data is
    // released and not in the response handler.
    webkit_script_dialog_close(d);
    webkit_script_dialog_unref(d);
  });
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* answered, gint response, gpointer) {
                     auto* d = static_cast<WebKitScriptDialog*>(g_object_get_data(G_OBJECT(answered), "kelvra-script-dialog"));
                     const WebKitScriptDialogType kind = webkit_script_dialog_get_dialog_type(d);
                     // Alerts have no answer to store. For the others only OK confirms; Cancel,
                     // Escape and the close button all count as no. The answer must be set before
                     // the destroy below, which closes the page's dialog.
                     if (kind != WEBKIT_SCRIPT_DIALOG_ALERT) webkit_script_dialog_confirm_set_confirmed(d, response == GTK_RESPONSE_OK);
                     gtk_widget_destroy(GTK_WIDGET(answered));
                   }), nullptr);
  // ForceClose destroys the last box until this list is empty; the "destroy" handler below has to
  // remove each one or that loop would not end.
  me->scriptBoxes.push_back(box);
  g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer owner) {
                     auto& boxes = static_cast<TDesktopWindow*>(owner)->scriptBoxes;
                     boxes.erase(std::remove(boxes.begin(), boxes.end(), gone), boxes.end());
                   }), me);
  // Shown without gtk_dialog_run, so no nested loop starts; the answer arrives later through the
  // "response" signal.
  gtk_widget_show(box);
  return TRUE;
}

void TDesktopWindow::ShowSplash(bool dark) {
  splash = gtk_event_box_new();
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, dark ? "* { background-color: rgb(31,31,31); }" : "* { background-color: rgb(250,250,250); }", -1, nullptr);
  // Attached to the splash's own style context, so the "*" rule colours this widget and not the
  // rest of the window.
  gtk_style_context_add_provider(gtk_widget_get_style_context(splash), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // This full-size original is kept for as long as the window object lives, as the source for each
  // scaled copy.
  splashPicture = LoadPicture(dark ? SplashDarkPng() : SplashLightPng());
  if (splashPicture != nullptr) {
    // The picture is drawn at the size the presenter fits to the splash's area, centred in it;
    // the area fills the splash, so its size never depends on the picture.
    splashImage = gtk_drawing_area_new();
    g_signal_connect(splashImage, "draw", G_CALLBACK(DrawSplash), this);
    g_signal_connect(splashImage, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* area, gpointer self) {
                       auto* me = static_cast<TDesktopWindow*>(self);
                       // GTK sizes are in logical pixels already; the drawing uses the device's.
                       if (me->presenter) me->presenter->ClientResized(area->width, area->height, 1.0);
                     }), this);
  } else {
    // Without a picture a themed icon stands in. splashPicture stays null, so SetSplashImageSize
    // returns at once and the icon keeps its 96 pixels.
    splashImage = gtk_image_new_from_icon_name("application-x-executable", GTK_ICON_SIZE_DIALOG);
    gtk_image_set_pixel_size(GTK_IMAGE(splashImage), 96);
    gtk_widget_set_halign(splashImage, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(splashImage, GTK_ALIGN_CENTER);
  }
  gtk_container_add(GTK_CONTAINER(splash), splashImage);
  // Adding does not make it visible; gtk_widget_show_all in Show does that.
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), splash);
  g_signal_connect(splash, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer self) -> gboolean {
                     auto* me = static_cast<TDesktopWindow*>(self);
                     if (me->presenter) me->presenter->SplashDrawn();
                     // FALSE lets GTK go on to draw the background and the child.
                     return FALSE;
                   }), this);
}

gboolean TDesktopWindow::DrawSplash(GtkWidget* area, cairo_t* cr, gpointer self) {
  auto* me = static_cast<TDesktopWindow*>(self);
  if (me->splashShown == nullptr) return FALSE;
  // The scaled picture is measured in device pixels and the area in logical ones. At scale 2, an
  // 800-pixel picture is 400 wide; in an area of 1000 it starts at (1000 - 400) / 2 = 300.
  const double scale = gtk_widget_get_scale_factor(area);
  const double width = gdk_pixbuf_get_width(me->splashShown) / scale;
  const double height = gdk_pixbuf_get_height(me->splashShown) / scale;
  cairo_save(cr);
  // The cast drops fractions so the picture starts on a whole pixel; a half-pixel start would blur
  // it.
  cairo_translate(cr, static_cast<int>((gtk_widget_get_allocated_width(area) - width) / 2),
                  static_cast<int>((gtk_widget_get_allocated_height(area) - height) / 2));
  // GTK's context is already enlarged by the scale factor; undoing that maps one picture pixel to
  // one device pixel.
  cairo_scale(cr, 1 / scale, 1 / scale);
  gdk_cairo_set_source_pixbuf(cr, me->splashShown, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return FALSE;
}

void TDesktopWindow::HideSplash() {
  if (splash != nullptr) gtk_widget_hide(splash);
}

void TDesktopWindow::SetSplashImageSize(TImageSize size) {
  if (splashPicture == nullptr || splashImage == nullptr || size.width < 1 || size.height < 1) return;
  // The requested size is logical: 400 by 300 at scale 2 needs an 800 by 600 picture.
  const int scale = gtk_widget_get_scale_factor(splashImage);
  const int width = static_cast<int>(size.width) * scale;
  const int height = static_cast<int>(size.height) * scale;
  // Repeated allocations often ask for the same size; this avoids scaling and redrawing for
  // nothing.
  if (splashShown != nullptr && gdk_pixbuf_get_width(splashShown) == width && gdk_pixbuf_get_height(splashShown) == height) return;
  // Scales from the original each time, so repeated resizing does not add up losses. If it fails,
  // the previous copy stays in use.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(splashPicture, width, height, GDK_INTERP_BILINEAR);
  if (scaled == nullptr) return;
  if (splashShown != nullptr) g_object_unref(splashShown);
  splashShown = scaled;
  gtk_widget_queue_draw(splashImage);
}

void TDesktopWindow::SetDarkTitleBar(bool dark) {
  // GTK's default settings are shared by the process, so the program's dialogs follow this theme
  // too.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

void TDesktopWindow::ApplyGeometry(const TWindowGeometry& geometry) {
  // Size and position are given before maximizing, so that the window has a normal geometry to
  // return to when it is restored.
  gtk_window_set_default_size(GTK_WINDOW(window), geometry.width, geometry.height);
  gtk_window_move(GTK_WINDOW(window), geometry.left, geometry.top);
  if (geometry.maximized) gtk_window_maximize(GTK_WINDOW(window));
}

TWindowGeometry TDesktopWindow::CurrentGeometry() {
  TWindowGeometry g;
  // After the window is destroyed, the caller gets a default-constructed geometry.
  if (window == nullptr) return g;
  gtk_window_get_position(GTK_WINDOW(window), &g.left, &g.top);
  gtk_window_get_size(GTK_WINDOW(window), &g.width, &g.height);
  g.maximized = gtk_window_is_maximized(GTK_WINDOW(window));
  return g;
}

void TDesktopWindow::CloseWindow() {
  // Goes through DeleteEvent like the title bar's close button, so the presenter can still refuse,
  // unlike with ForceClose.
  if (window != nullptr) gtk_window_close(GTK_WINDOW(window));
}

}  // namespace kelvra
