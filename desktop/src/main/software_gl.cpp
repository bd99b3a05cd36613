/*
 * Reads the extension lists of up to 32 EGL devices, with no display opened, for only_software_gl
 * to judge.
 */
#include "software_gl.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <array>

namespace vt {

GlKind probe_gl_kind() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  // Without a display, the query returns null where EGL lacks client extensions.
  if (!client || std::string_view(client).find("EGL_EXT_device_enumeration") == std::string_view::npos)
    return GlKind::unknown;
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string =
      reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (!query_devices || !query_string) return GlKind::unknown;
  std::array<EGLDeviceEXT, 32> devices{};
  EGLint count = 0;
  if (!query_devices(static_cast<EGLint>(devices.size()), devices.data(), &count) || count < 0)
    return GlKind::unknown;
  std::vector<std::string> extensions;
  for (EGLint i = 0; i < count; ++i) {
    const char* names = query_string(devices[static_cast<std::size_t>(i)], EGL_EXTENSIONS);
    // A null list is kept as an empty one, which counts as hardware; skipping it could turn the
    // answer to software.
    extensions.emplace_back(names ? names : "");
  }
  return only_software_gl(extensions) ? GlKind::software : GlKind::hardware;
}

}  // namespace vt
