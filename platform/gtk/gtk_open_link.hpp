#pragma once
#include "platform/open_link.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vt {

// Opens addresses through the desktop's default handler for the window's screen, and through
// xdg-open when the desktop has none or refuses. Main thread only.
class GtkLinkOpener final : public LinkOpener {
 public:
  explicit GtkLinkOpener(GtkWindow* parent) : parent_(parent) {}
  boost::system::result<void> open(const std::string& url) override;

 private:
  GtkWindow* parent_;  // the main window, alive for the whole process
};

}  // namespace vt
