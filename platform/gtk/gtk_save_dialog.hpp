#pragma once
#include "platform/save_dialog.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vt {

// The toolkit's native file-save dialog (the desktop portal's where there is one), modal to
// the main window, with overwrite confirmation. It opens where a Linux desktop has pictures saved
// (proposed_save_folder): left alone, the toolkit would open the folder the program was started
// from. Main thread only: it runs its own loop while open.
class GtkSaveDialog final : public SaveDialog {
 public:
  explicit GtkSaveDialog(GtkWindow* owner) : owner_(owner) {}
  std::optional<std::string> ask(const SaveDefaults& defaults) override;

 private:
  GtkWindow* owner_;                                  // the main window, alive for the whole process
  std::optional<std::filesystem::path> last_folder_;  // where the last save went, in this run
};

}  // namespace vt
