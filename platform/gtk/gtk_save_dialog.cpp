#include "platform/gtk/gtk_save_dialog.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <system_error>

namespace vt {
namespace {

struct DialogUnref {
  void operator()(GtkFileChooserNative* dialog) const { g_object_unref(dialog); }
};

// One showing of the dialog: the chosen path, or nothing when it was cancelled or gave no local file.
std::optional<std::filesystem::path> run_dialog(GtkWindow* owner, const std::string& name,
                                                const std::optional<std::filesystem::path>& folder) {
  // No title and no accept label: the toolkit's own are used.
  std::unique_ptr<GtkFileChooserNative, DialogUnref> dialog(
      gtk_file_chooser_native_new(nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  if (!dialog) return std::nullopt;
  auto* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog.get()), TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (folder) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  gtk_file_chooser_set_current_name(chooser, name.c_str());
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return std::nullopt;
  char* chosen = gtk_file_chooser_get_filename(chooser);
  if (!chosen) return std::nullopt;
  std::filesystem::path path(chosen);
  g_free(chosen);
  return path;
}

std::optional<std::string> text_or_nothing(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<std::string> GtkSaveDialog::ask(const SaveDefaults& defaults) {
  std::string name = defaults.file_name;
  std::optional<std::filesystem::path> folder = proposed_save_folder(
      {last_folder_, text_or_nothing(std::getenv("XDG_PICTURES_DIR")),
       text_or_nothing(g_get_user_special_dir(G_USER_DIRECTORY_PICTURES)), g_get_home_dir()});
  while (true) {
    auto chosen = run_dialog(owner_, name, folder);
    if (!chosen) return std::nullopt;
    const auto completed = with_default_extension(*chosen, defaults.extension);
    std::error_code ignored;
    if (completed == *chosen || !std::filesystem::exists(completed, ignored)) {
      last_folder_ = completed.parent_path();
      return completed.string();
    }
    // The added extension names a file that the dialog did not ask about: show the dialog
    // again with the full name, so that its own confirmation covers the replacement.
    name = completed.filename().string();
    folder = completed.parent_path();
  }
}

}  // namespace vt
