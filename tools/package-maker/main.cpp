// vantorelle-pack FOLDER OUT.vtp: packs a web game's folder into a package file.
#include "package/game_package.hpp"
#include "package/package_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "Error: %s\n", text.c_str());
  return 1;
}

// Written beside the target, flushed and renamed over it, so a half-written package never
// takes the place of a good one.
boost::system::result<void, vt::PackageError> write_file_atomically(const std::filesystem::path& target,
                                                                    const std::string& bytes) {
  std::string temp = target.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    return vt::PackageError{"cannot create " + temp, std::strerror(errno)};
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      vt::PackageError error{"cannot write " + temp, std::strerror(errno)};
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0644) != 0 || ::fsync(fd) != 0 || ::close(fd) != 0) {
    vt::PackageError error{"cannot finish " + temp, std::strerror(errno)};
    ::unlink(temp.c_str());
    return error;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    vt::PackageError error{"cannot rename " + temp, std::strerror(errno)};
    ::unlink(temp.c_str());
    return error;
  }
  return {};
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
  if (auto written = write_file_atomically(out, *bytes); !written) return fail(written.error().text());
  std::printf("%s: %zu files, %zu bytes\n", out.c_str(), files->size(), bytes->size());
  return 0;
}
