#include "platform/gtk/gtk_open_link.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace vt {
namespace {

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> url(static_cast<std::string*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) return;
  g_clear_error(&error);
  (void)open_with_xdg_open(*url);  // a failure here too leaves the view as it is
}

}  // namespace

boost::system::result<void> GtkLinkOpener::open(const std::string& url) {
  // What gtk_show_uri_on_window does, but with its outcome: that call answers success at once and
  // drops a later failure (no handler, no desktop portal), which would leave xdg-open untried.
  GdkAppLaunchContext* context =
      gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent_)));
  gdk_app_launch_context_set_timestamp(context, GDK_CURRENT_TIME);
  g_app_info_launch_default_for_uri_async(url.c_str(), G_APP_LAUNCH_CONTEXT(context), nullptr, on_launched,
                                          new std::string(url));
  g_object_unref(context);
  return {};
}

}  // namespace vt
