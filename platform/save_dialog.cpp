#include "platform/save_dialog.hpp"

namespace vt {

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             std::string_view extension) {
  if (chosen.filename().empty() || !chosen.filename().extension().empty()) return chosen;
  std::filesystem::path with_extension = chosen;
  with_extension += ".";
  with_extension += std::string(extension);
  return with_extension;
}

}  // namespace vt
