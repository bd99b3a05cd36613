#pragma once
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Whether the machine draws GL only in software, from the extension lists of the EGL devices it
// has: Mesa marks its software rasteriser's device with EGL_MESA_device_software, and a machine
// without any device has no GL of its own at all.
inline bool only_software_gl(const std::vector<std::string>& device_extensions) {
  for (const auto& extensions : device_extensions) {
    std::istringstream names(extensions);
    bool software = false;
    for (std::string name; names >> name;) software = software || name == "EGL_MESA_device_software";
    if (!software) return false;  // a device of real hardware, or of a driver that does not say
  }
  return true;
}

// Asks EGL for its devices once (a few milliseconds, no context made). Nothing is known when
// EGL cannot list them: then the caller keeps the web view's own choice.
enum class GlKind { hardware, software, unknown };
GlKind probe_gl_kind();

}  // namespace vt
