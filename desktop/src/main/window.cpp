#include "window.hpp"

#include "embedded/window_icon.hpp"
#include "lib/base/data_dir.hpp"
#include "main_thread.hpp"
#include "navigation_rules.hpp"
#include "start/process_signals.hpp"
#include "web_view.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>

namespace vt {
namespace {

constexpr int default_width = 1360;
constexpr int default_height = 860;
constexpr int minimum_width = 1024;
constexpr int minimum_height = 680;

struct PixbufUnref {
  void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct LoaderUnref {
  void operator()(GdkPixbufLoader* loader) const { g_object_unref(loader); }
};

std::string take_message(GError* error, std::string_view fallback) {
  std::string text = error && error->message ? error->message : std::string(fallback);
  g_clear_error(&error);
  return text;
}

// The embedded logo as 8-bit RGBA pixels, at its own size.
boost::system::result<Pixbuf, WindowFailure> decode_icon() {
  const auto files = embedded::window_icon();
  if (files.empty() || files.front().bytes.empty()) return WindowFailure{"the embedded logo is missing"};
  const std::string_view png = files.front().bytes;

  std::unique_ptr<GdkPixbufLoader, LoaderUnref> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return WindowFailure{"the logo cannot be decoded: no PNG loader"};
  GError* error = nullptr;
  const bool written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
  // The loader must be closed even after a failed write.
  if (!gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr) || !written)
    return WindowFailure{"the logo cannot be decoded: " + take_message(error, "not a PNG image")};
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded || gdk_pixbuf_get_bits_per_sample(decoded) != 8 ||
      gdk_pixbuf_get_colorspace(decoded) != GDK_COLORSPACE_RGB)
    return WindowFailure{"the logo cannot be decoded: not an 8-bit RGB image"};
  // A logo without an alpha channel still makes an icon: RGBA with every pixel opaque.
  Pixbuf icon(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!icon) return WindowFailure{"the logo cannot be decoded: out of memory"};
  return icon;
}

// The window's own background, in the studio's colour instead of the toolkit theme's light one:
// it shows before the view has painted anything.
void paint_studio_background(GtkWidget* window) {
  GtkCssProvider* provider = gtk_css_provider_new();
  const std::string css = "window { background-color: " + std::string(studio_background) + "; }";
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer) {
  // Closing the window ends the program; the local host and every task end with the process.
  exit_process(0);
}

}  // namespace

[[noreturn]] void throw_exception_from_error(const WindowFailure& failure, const boost::source_location&) {
  throw std::runtime_error(failure.text);
}

WindowFailure run_studio_window(const std::string& base_url, const std::string& launch_url) {
  // 1. The app origin.
  const auto base = parse_web_url(base_url);
  if (!base) return {"the local host's address " + base_url + " does not parse: " + base.error().message()};
  const auto app_origin = origin_of(*base);
  if (!app_origin) return {"the local host's address " + base_url + " has no origin"};

  // 2. The icon.
  auto icon = decode_icon();
  if (!icon) return icon.error();

  // 3. The event loop, on this (the main) thread.
  g_set_prgname("vantorelle");
  g_set_application_name("Vantorelle");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return {std::string("cannot open the display ") +
            (display && *display ? display : "(DISPLAY is not set)")};
  }
  end_on_stop_signals();

  // 4. The window: visible at once, resizable, placed by the window manager.
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return {"the window cannot be created"};
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Vantorelle");
  gtk_window_set_default_size(window, default_width, default_height);
  GdkGeometry hints{};
  hints.min_width = minimum_width;
  hints.min_height = minimum_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_icon(window, icon->get());
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_close_request), nullptr);
  paint_studio_background(widget);
  gtk_widget_show(widget);

  // 5 and 6. The web view with its profile in the data folder.
  add_web_view(window, WebViewSetup{*app_origin, launch_url, data_dir() / "WebView2"});

  // 7. The loop waits for events until the process ends from inside it.
  while (true) gtk_main();
}

}  // namespace vt
