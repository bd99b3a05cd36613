/*
 * Opens a game package held in memory and finds files in it by request path. The bytes are a
 * 12-byte header, a JSON index and then the blob that the index entries point into. Opening checks
 * every entry's range before the package object exists, so lookups can hand out views without
 * checking again. Those views share ownership of the package, which keeps its bytes alive while a
 * file is in use.
 */
#include "package/game_package.hpp"

#include "lib/json/json_strict.hpp"

#include <array>
#include <stdexcept>

namespace vt {
namespace {

// Four bytes of magic, then the version at offset 4 and the index length at offset 8, both 32-bit
// little-endian.
constexpr std::size_t header_size = 12;

constexpr std::array<JsonMember, 5> entry_members{{
    {"p", JsonKind::string},
    {"o", JsonKind::u64},
    {"n", JsonKind::u64},
    {"s", JsonKind::u64},
    {"t", JsonKind::string},
}};

// The caller makes sure that four bytes exist at `at`. The casts to unsigned char keep bytes from
// 0x80 up from sign-extending into the higher ones. Bytes 01 02 00 00 give 513.
std::uint32_t read_u32_le(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// No control bytes but tab: anything else could split or end the header line.
bool is_header_value(std::string_view value) {
  for (char c : value) {
    // Where char is signed, a UTF-8 byte would be negative and pass for a control byte without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

std::string_view without_leading_slashes(std::string_view name) {
  while (name.starts_with('/')) name.remove_prefix(1);
  return name;
}

}  // namespace

// Boost.System's result calls this overload when value() is asked of a result that holds this
// error.
void throw_exception_from_error(const PackageError& error, const boost::source_location&) {
  throw std::runtime_error(error.text());
}

void throw_exception_from_error(PackagePathError error, const boost::source_location&) {
  throw std::logic_error(error == PackagePathError::invalid_path ? "invalid package path"
                                                                 : "no such package entry");
}

std::string normalize_entry_name(std::string_view name) {
  std::string normal(name);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  // Copied out, since the view points into the local string. `\art\a.png` becomes `art/a.png`.
  return std::string(without_leading_slashes(normal));
}

boost::system::result<GamePackageHandle, PackageError> open_package(std::string bytes) {
  const std::string_view file = bytes;
  if (file.size() < header_size || !file.starts_with("VTPK")) {
    return PackageError{"not a Vantorelle game package", {}};
  }
  const std::uint32_t version = read_u32_le(file, 4);
  if (version != 1) {
    return PackageError{"package version " + std::to_string(version) + " is not supported by this app", {}};
  }
  // Held in 64 bits so that adding the header size cannot wrap. An index of 100 bytes puts the
  // blob at 112.
  const std::uint64_t index_length = read_u32_le(file, 8);
  const std::uint64_t blob_base = header_size + index_length;
  if (blob_base > file.size()) return PackageError{"package index is truncated", {}};

  const JsonRecordShape shape{entry_expecting, entry_members};
  auto records = read_json_record_array(file.substr(header_size, index_length), shape);
  if (!records) return PackageError{"package index is unreadable", records.error().message};

  const std::uint64_t blob_length = file.size() - blob_base;
  GamePackage::Index index;
  index.reserve(records->size());
  constexpr auto at = [](std::string_view name) consteval {
    return member_position(entry_members, name);
  };
  for (JsonRecord& record : *records) {
    GamePackage::Entry entry{
        std::move(record[at("p")].get_ref<std::string&>()),
        record[at("o")].get<std::uint64_t>(),
        record[at("n")].get<std::uint64_t>(),
        record[at("s")].get<std::uint64_t>(),
        std::move(record[at("t")].get_ref<std::string&>()),
    };
    // o + n written so that it cannot wrap.
    if (entry.o > blob_length || entry.n > blob_length - entry.o) {
      // One bad entry refuses the whole package. With a blob of 100 bytes, offset 90 and length 10
      // just fit; length 11 does not.
      return PackageError{"package entry " + entry.p + " points outside the package", {}};
    }
    // A later entry under the same normal name replaces the earlier one.
    std::string name = normalize_entry_name(entry.p);
    index.insert_or_assign(std::move(name), std::move(entry));
  }
  return std::make_shared<const GamePackage>(std::move(bytes), blob_base, std::move(index));
}

namespace {

// Each entry's view of its bytes, once the package's data is in its final place.
GamePackage::Index with_views(GamePackage::Index index, std::string_view data, std::uint64_t blob_base) {
  for (auto& [name, entry] : index) entry.bytes = data.substr(blob_base + entry.o, entry.n);
  return index;
}

}  // namespace

// The views must be cut from data_, not from the parameter: moving a short string copies its
// characters to a new place. So data_ has to be initialised before index_.
GamePackage::GamePackage(std::string data, std::uint64_t blob_base, Index index)
    : data_(std::move(data)), blob_base_(blob_base), index_(with_views(std::move(index), data_, blob_base)) {}

// The returned pointer points at the entry's view but counts as an owner of the package. The entry
// must belong to this package, and the package must itself be held by a shared_ptr.
std::shared_ptr<const std::string_view> GamePackage::file_bytes(const Entry& entry) const {
  return {shared_from_this(), &entry.bytes};
}

boost::system::result<PackageFile, PackagePathError> find_package_file(const GamePackage& package,
                                                                       std::string_view path) {
  // Declared out here because `path` may view it until the function ends. An empty path becomes
  // `index.html`, and `docs/` becomes `docs/index.html`.
  std::string with_index;
  if (path.empty() || path.back() == '/') {
    with_index = std::string(path) + "index.html";
    path = with_index;
  }

  std::string_view rest = path;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // Whole pieces are compared, so `a..b` is an ordinary name while `a/../b` is refused.
    if (piece == "." || piece == "..") return PackagePathError::invalid_path;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (path.find('\\') != std::string_view::npos) return PackagePathError::invalid_path;

  // Backslashes are refused above, so of normalize_entry_name only the leading slashes are left.
  const auto found = package.index().find(without_leading_slashes(path));
  if (found == package.index().end()) return PackagePathError::not_found;
  const GamePackage::Entry& entry = found->second;
  const std::string_view content_type =
      is_header_value(entry.t) ? std::string_view(entry.t) : "application/octet-stream";
  return PackageFile{package.file_bytes(entry), content_type};
}

}  // namespace vt
