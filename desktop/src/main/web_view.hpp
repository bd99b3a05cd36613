#pragma once
#include "navigation_rules.hpp"

#include <filesystem>
#include <string>
#include <string_view>

typedef struct _GtkWindow GtkWindow;

namespace vt {

// The studio's background colour (its default theme's), which the window and the view paint until
// the page paints its own, so that nothing light shows while it loads.
inline constexpr std::string_view studio_background = "#0d0e16";

struct WebViewSetup {
  Origin app_origin;                  // the only origin the view may show
  std::string start_url;              // the launch address
  std::filesystem::path data_folder;  // the view's profile: cookies, cache, local storage
};

// Puts the studio's web view into `window`, filling it, and starts loading the start address.
// The view, its handlers and the save dialog and link opener they use live as long as the process.
// Should the view's web process end before the first page is shown, start-up fails (exit code 1).
void add_web_view(GtkWindow* window, WebViewSetup setup);

}  // namespace vt
