// vantorelle-pack FOLDER OUT.vtp: packs a web game's folder into a package file.
#include "lib/base/posix_file.hpp"
#include "package/game_package.hpp"
#include "package/package_writer.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantorelle-pack FOLDER OUT.vtp\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path out = argv[2];

  auto files = vt::collect_package_folder(folder);
  if (!files) return fail(files.error().text());
  auto bytes = vt::write_package(*files);
  if (!bytes) return fail(bytes.error().text());
  // The studio must be able to open what we write.
  if (auto check = vt::open_package(*bytes); !check) return fail(check.error().text());

  std::error_code ec;
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  if (ec) return fail("cannot create " + out.parent_path().string() + ": " + ec.message());
  // Written beside the target, flushed and renamed over it, so a half-written package never
  // takes the place of a good one.
  if (auto written = vt::write_file_atomically(out, *bytes, 0644); !written)
    return fail("cannot write " + out.string() + ": " + written.error().message());
  std::printf("%s: %zu files, %zu bytes\n", out.c_str(), files->size(), bytes->size());
  return 0;
}
