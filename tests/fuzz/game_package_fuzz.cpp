// The game package reader: header, JSON index, entry bounds; then every entry is served and a
// path taken from the index is looked up the way the play route does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "package/game_package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto opened = vt::open_package(std::string(vt::fuzz::as_text(data, size)));
  if (!opened) {
    vt::fuzz::check(!opened.error().message.empty(), "a refusal says why");
    return 0;
  }
  const vt::GamePackage& package = **opened;
  for (const auto& [name, entry] : package.index()) {
    const auto bytes = package.file_bytes(entry);
    vt::fuzz::check(bytes && bytes->size() == entry.n, "an entry's bytes are its length");
    for (const std::string_view path : {std::string_view(name), std::string_view(entry.p)}) {
      const auto file = vt::find_package_file(package, path);
      if (file) {
        vt::fuzz::check(file->bytes != nullptr, "a found file has bytes");
      } else {
        const auto refused = file.error();
        vt::fuzz::check(
            refused == vt::PackagePathError::invalid_path || refused == vt::PackagePathError::not_found,
            "refusals are a bad path or a missing entry");
      }
    }
  }
  return 0;
}
