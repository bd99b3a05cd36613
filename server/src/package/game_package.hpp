#pragma once
#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

// A web game's package file: a 12-byte header ("VTPK", version 1 and the index length N, all
// little-endian 32-bit), N bytes of JSON index, then the blob area holding the files' bytes.
// An opened package keeps the whole file in memory and serves every file from there.

namespace vt {

// How the index reader names an entry when it says what it expected.
inline constexpr std::string_view entry_expecting = "struct Entry";

// Why a package did not open: one fixed sentence, plus the JSON reader's own words for an
// unreadable index.
struct PackageError {
  std::string message;
  std::string cause;

  // The message with its cause, as a log line shows it.
  std::string text() const { return cause.empty() ? message : message + ": " + cause; }
};

[[noreturn]] void throw_exception_from_error(const PackageError& error, const boost::source_location& loc);

class GamePackage : public std::enable_shared_from_this<GamePackage> {
 public:
  struct Entry {
    std::string p;           // the path as the packer wrote it
    std::uint64_t o = 0;     // offset from the start of the blob area
    std::uint64_t n = 0;     // length in bytes
    std::uint64_t s = 0;     // kept as given; nothing reads it
    std::string t;           // the content type the file is served with
    std::string_view bytes;  // the file's bytes inside the opened package
  };

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  using Index = std::unordered_map<std::string, Entry, NameHash, std::equal_to<>>;

  // Every entry's range must lie inside the blob area (open_package checks them).
  GamePackage(std::string data, std::uint64_t blob_base, Index index);
  GamePackage(const GamePackage&) = delete;
  GamePackage& operator=(const GamePackage&) = delete;

  // By normalised entry name.
  const Index& index() const { return index_; }
  std::uint64_t blob_base() const { return blob_base_; }

  // An entry's bytes, shared without a copy: they keep the package alive for as long as they are
  // held. The package must be owned by a shared_ptr (open_package makes it so).
  std::shared_ptr<const std::string_view> file_bytes(const Entry& entry) const;

 private:
  const std::string data_;
  const std::uint64_t blob_base_;
  const Index index_;
};

// Shared by the open games map and by every request serving from the package.
using GamePackageHandle = std::shared_ptr<const GamePackage>;

// Checks the header, reads the index and bounds every entry inside the blob area. Blocking,
// CPU-bound work: run it on the blocking pool.
boost::system::result<GamePackageHandle, PackageError> open_package(std::string bytes);

// Backslashes become slashes, then leading slashes go; nothing else changes.
std::string normalize_entry_name(std::string_view name);

// One file of a package, ready to serve.
struct PackageFile {
  std::shared_ptr<const std::string_view> bytes;
  std::string_view
      content_type;  // the entry's type when it is a valid header value; lives as long as `bytes`
};

// Why a path finds no file of a package.
enum class PackagePathError {
  invalid_path,  // a "." or ".." segment, or a backslash
  not_found,     // no such entry
};

[[noreturn]] void throw_exception_from_error(PackagePathError error, const boost::source_location& loc);

// `path` as the route captured it, percent-decoded. An empty path or one ending in "/" means
// its index.html.
boost::system::result<PackageFile, PackagePathError> find_package_file(const GamePackage& package,
                                                                       std::string_view path);

}  // namespace vt
