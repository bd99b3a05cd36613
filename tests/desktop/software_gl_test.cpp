// Whether the window takes the machine's GL for software only, from its EGL devices' extensions.
#include "desktop/src/main/software_gl.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vt {
namespace {

TEST(DesktopSoftwareGl, OnlyMesasSoftwareDeviceOrNoDeviceIsSoftware) {
  const std::string software = "EGL_MESA_device_software EGL_EXT_device_drm_render_node";
  const std::string gpu = "EGL_EXT_device_drm EGL_EXT_device_drm_render_node";
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{software}, true},  // a machine without graphics hardware (Xvfb, most virtual machines)
      {{}, true},          // no device at all
      {{gpu, software}, false},
      {{software, gpu}, false},
      {{""}, false},  // a driver that names no extensions is not taken for software
      {{"EGL_MESA_device_software_extra"}, false},
      {{"EGL_EXT_device_drm  EGL_MESA_device_software"}, true},
  };
  for (const auto& [extensions, expected] : cases) {
    std::string shown;
    for (const auto& one : extensions) shown += "[" + one + "]";
    EXPECT_EQ(only_software_gl(extensions), expected) << shown;
  }
}

}  // namespace
}  // namespace vt
