#pragma once
// What the programs that drive the studio window from inside share (the window harness and the
// live page benchmark): finding the window's web view and reading what a script gave back.
#include "lib/json/json_read.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

namespace vt::test {

// The studio window's web view: the child of the toplevel titled "Vantorelle"; null before it is.
inline WebKitWebView* find_studio_view() {
  WebKitWebView* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item && !found; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    const char* title = gtk_window_get_title(window);
    if (!title || std::string_view(title) != "Vantorelle") continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return found;
}

// The JSON text that a script run with webkit_web_view_evaluate_javascript gave, parsed (null
// when it is not JSON); nothing when the script could not run, as between two documents.
inline std::optional<json> evaluated_json(GObject* source, GAsyncResult* result) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    g_clear_error(&error);
    return std::nullopt;
  }
  char* text = jsc_value_to_string(value);
  g_object_unref(value);
  json parsed = parse_json(text ? text : "").value_or(nullptr);
  g_free(text);
  return parsed;
}

}  // namespace vt::test
