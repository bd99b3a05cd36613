/*
 * Finds the content folder from the running executable's own path, read through /proc, so the
 * working directory plays no part; a failure comes back as a StartFailure with its text.
 */
#include "start/content_folder.hpp"

namespace vt {

boost::system::result<std::filesystem::path, StartFailure> content_folder_beside_executable() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return StartFailure{ec.message()};
  if (!exe.has_parent_path()) return StartFailure{"exe has no folder"};
  auto content = exe.parent_path() / "content";
  if (!std::filesystem::is_directory(content, ec))
    return StartFailure{"Vantorelle's content folder is missing. Reinstall Vantorelle."};
  return {boost::system::in_place_value, std::move(content)};
}

}  // namespace vt
