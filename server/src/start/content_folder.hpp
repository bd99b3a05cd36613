#pragma once
#include "start/start.hpp"

#include <boost/system/result.hpp>

#include <filesystem>

namespace vt {

// <folder of the executable>/content, which must be an existing directory.
boost::system::result<std::filesystem::path, StartFailure> content_folder_beside_executable();

}  // namespace vt
