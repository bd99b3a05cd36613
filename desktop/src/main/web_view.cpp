#include "web_view.hpp"

#include "lib/base/data_dir.hpp"
#include "lib/log/log.hpp"
#include "main_thread.hpp"
#include "platform/gtk/gtk_open_link.hpp"
#include "platform/gtk/gtk_save_dialog.hpp"
#include "software_gl.hpp"
#include "start_failure.hpp"

#include <webkit2/webkit2.h>

namespace vt {
namespace {

// What the handlers need, made once and never freed: the view lives as long as the process.
struct ViewState {
  ViewState(Origin origin, GtkWindow* window)
      : app_origin(std::move(origin)), opener(window), dialog(window) {}
  Origin app_origin;
  GtkLinkOpener opener;
  GtkSaveDialog dialog;
  bool page_shown = false;
};

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// The view gets its answer at once; the desktop's handler is started from the loop right after.
void open_in_browser_later(ViewState* state, std::string url) {
  post_to_main_thread([state, url = std::move(url)] { open_new_window_request(url, state->opener); });
}

// Every navigation, of the page and of its frames alike, stays on the app's origin.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (allows_navigation(state->app_origin, request_uri(webkit_navigation_action_get_request(action))))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      open_in_browser_later(state, request_uri(webkit_navigation_action_get_request(action)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return FALSE;  // the view shows what it can and hands the rest to on_download
  }
  return FALSE;
}

// A script's window.open comes here without a new-window decision first; no window is ever made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  open_in_browser_later(static_cast<ViewState*>(data),
                        request_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  const auto destination = download_destination(request_uri(webkit_download_get_request(download)),
                                                suggested_name ? suggested_name : "", state->dialog);
  gchar* uri = destination ? g_filename_to_uri(destination->c_str(), nullptr, nullptr) : nullptr;
  if (!uri) {
    // Left alone, the view would save into the downloads folder: cancel it outright.
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, TRUE);  // the dialog has asked already
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no browser menu
}

// The page is laid out for its own size; any zoom that slips through is undone.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<ViewState*>(data)->page_shown = true;
}

// A web process that cannot start is the view failing to be created.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (static_cast<ViewState*>(data)->page_shown) return;
  fail_start(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                 ? "the web view ran out of memory while starting"
                 : "the web view's process ended while starting");
}

WebKitWebContext* make_context(const std::filesystem::path& folder, ViewState* state) {
  // The profile holds the page's cookies and storage: private to the user, like the data folder.
  (void)create_private_folder(folder);
  const std::string data = folder.string();
  const std::string cache = (folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // Without an explicit store the view keeps its cookies in memory only.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (folder / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), state);
  return context;
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page's action sounds play for live events, without a click first.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  // With GL only in software (no graphics hardware: most virtual machines, remote and headless
  // displays) the view's accelerated compositing hands its frames to the window late, by up to
  // seconds on a busy machine: a dialog the page opens takes clicks and keys before it is seen.
  // Drawn without compositing, every change shows at once.
  if (probe_gl_kind() == GlKind::software) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    log::info(log::server, "GL is drawn in software only: the web view draws without compositing");
  }
  return settings;
}

}  // namespace

void add_web_view(GtkWindow* window, WebViewSetup setup) {
  auto* state = new ViewState(std::move(setup.app_origin), window);
  WebKitWebContext* context = make_context(setup.data_folder, state);
  WebKitSettings* settings = make_settings();
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // No user content manager entries and no script message handlers: the page reaches the
  // program only over HTTP and WebSocket.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                            settings, "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), state);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);

  GdkRGBA background{};
  if (gdk_rgba_parse(&background, std::string(studio_background).c_str()))
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);

  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  gtk_widget_grab_focus(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), setup.start_url.c_str());
}

}  // namespace vt
