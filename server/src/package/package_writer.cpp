/*
 * Builds a package file in two independent steps: collect_package_folder reads a folder into
 * memory as sorted, typed sources, and write_package lays such sources out behind a header and a
 * JSON index. The steps share no state, so sources made by hand can be written too. Blob offsets
 * are never stored with the bytes: they are running sums of the sizes, so the index and the blob
 * area must be written from the same list in the same order. Failures come back as a PackageError,
 * usually with the file or folder concerned as the cause.
 */
#include "package/package_writer.hpp"

#include "lib/base/text.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_read.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace vt {
namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view content_type;
};

// Each extension keeps its dot and is compared whole, so the order of rows does not matter. The
// array's count has to follow the number of rows; a missing row would leave an empty extension,
// which matches nothing because a looked-up one has at least its dot.
constexpr std::array<TypeByExtension, 25> content_types{{
    {".html", "text/html; charset=utf-8"},
    {".htm", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".wasm", "application/wasm"},
    {".mp3", "audio/mpeg"},
    {".ogg", "audio/ogg"},
    {".wav", "audio/wav"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".otf", "font/otf"},
    {".xml", "application/xml"},
}};

// Low byte first whatever the host's byte order: 300 (0x012C) is written as 2C 01 00 00.
void append_u32_le(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  // Only the last segment counts, so a dot in a folder name is no extension: "v1.2/readme" is
  // looked up as "readme" and gets the fallback type.
  const auto slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = base.substr(dot);
  for (const auto& known : content_types) {
    // Equal lengths turn the suffix test into a comparison of the whole extension: "app.min.JS"
    // gives ".JS", which matches ".js".
    if (extension.size() == known.extension.size() &&
        ends_with_ignoring_ascii_case(extension, known.extension)) {
      return known.content_type;
    }
  }
  return "application/octet-stream";
}

boost::system::result<std::string, PackageError> write_package(std::span<const PackageSource> files) {
  // Created as an array so that an empty list of files is written as "[]" and not as "null".
  json index = json::array();
  std::uint64_t offset = 0;
  for (const auto& file : files) {
    // Checked before dump(), which throws on a string that is not UTF-8.
    if (!is_valid_utf8(file.path) || !is_valid_utf8(file.content_type)) {
      return PackageError{"a file name or content type is not UTF-8", file.path};
    }
    // The offset is taken before this file's size is added: sizes 5, 0 and 3 give offsets 0, 5 and
    // 5, so an empty file shares its offset with the next one.
    index.push_back({{"p", file.path},
                     {"o", offset},
                     {"n", file.bytes.size()},
                     {"s", file.bytes.size()},
                     {"t", file.content_type}});
    offset += file.bytes.size();
  }
  const std::string index_text = index.dump();
  // The header holds this length in 32 bits; a longer index would be cut by the cast below and the
  // blob area would be looked for in the wrong place.
  if (index_text.size() > std::numeric_limits<std::uint32_t>::max()) {
    return PackageError{"the package index is too large", {}};
  }

  std::string out;
  out.reserve(12 + index_text.size() + offset);
  out += "VTPK";
  append_u32_le(out, 1);
  append_u32_le(out, static_cast<std::uint32_t>(index_text.size()));
  out += index_text;
  for (const auto& file : files) out += file.bytes;
  return {boost::system::in_place_value, std::move(out)};
}

boost::system::result<std::vector<PackageSource>, PackageError> collect_package_folder(
    const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // With an error code these filesystem calls report failure without throwing; a folder that is
  // missing or cannot be examined ends as "not a folder".
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return PackageError{"not a folder", folder.string()};

  std::vector<PackageSource> files;
  fs::recursive_directory_iterator walk(folder, ec);
  if (ec) return PackageError{"cannot list the folder", ec.message()};
  const fs::recursive_directory_iterator end;
  while (walk != end) {
    if (walk->is_regular_file(ec)) {
      std::string name = walk->path().lexically_relative(folder).generic_string();
      if (!is_valid_utf8(name) || name.find('\\') != std::string::npos) {
        // A backslash would be read back as a folder separator.
        return PackageError{"file name cannot go into a package", name};
      }
      std::ifstream in(walk->path(), std::ios::binary);
      if (!in.is_open()) return PackageError{"cannot read a file", name};
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (in.bad()) return PackageError{"cannot read a file", name};
      // Worked out while `name` is still intact, since the next line moves it away.
      std::string type(content_type_for(name));
      files.push_back({std::move(name), std::move(type), std::move(bytes)});
    }
    // A failed increment leaves the iterator at the end, so without the check below a partial
    // listing would pass for a complete one.
    walk.increment(ec);
    if (ec) return PackageError{"cannot list the folder", ec.message()};
  }

  // Directory order is unspecified; sorting gives the same folder the same package layout each
  // time.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  const bool has_index =
      std::any_of(files.begin(), files.end(), [](const auto& f) { return f.path == "index.html"; });
  if (!has_index) return PackageError{"the folder has no index.html", folder.string()};
  return files;
}

}  // namespace vt
