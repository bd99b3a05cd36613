#pragma once
#include "package/game_package.hpp"

#include <boost/system/result.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Builds package files; the studio itself only reads them. Used by the package maker tool and
// by tests.

namespace vt {

struct PackageSource {
  std::string path;          // the entry's path inside the game, with forward slashes
  std::string content_type;  // served as the file's Content-Type
  std::string bytes;
};

// The content type a file is served with, from its extension (letter case ignored);
// "application/octet-stream" for anything not listed.
std::string_view content_type_for(std::string_view path);

// The whole package file: header, index (one entry per source, in order) and the blob area
// with the sources' bytes one after another.
boost::system::result<std::string, PackageError> write_package(std::span<const PackageSource> files);

// Every regular file under `folder`, by its relative path with forward slashes, sorted, typed by
// its extension. Refuses names that are not UTF-8 or hold a backslash, and a folder with no
// index.html at its top.
boost::system::result<std::vector<PackageSource>, PackageError> collect_package_folder(
    const std::filesystem::path& folder);

}  // namespace vt
