#include "arena/apk_download.hpp"

#include "arena/arena_log.hpp"
#include "arena/game_ticket.hpp"
#include "lib/base/data_dir.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/base/text.hpp"
#include "lib/http/http_client.hpp"
#include "lib/runtime/blocking.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

namespace vt {
namespace {

namespace fs = std::filesystem;
using boost::system::error_code;
using DownloadResult = boost::system::result<fs::path, ArenaFailure>;

constexpr std::string_view save_message =
    "The game could not be saved on this PC. Check that there is free disk space, then press Play again.";
constexpr std::string_view unreachable_message =
    "The game download failed. Check your internet connection and press Play again.";
constexpr std::string_view refused_message = "The game download failed. Press Play to try again.";
constexpr std::string_view stalled_message = "The game download stalled. Press Play to resume it.";
constexpr std::string_view interrupted_message =
    "The game download was interrupted. Press Play to resume it.";
constexpr std::string_view damaged_message = "The game download was damaged. Press Play to try again.";

constexpr std::string_view file_prefix = "qorva-stars-";
constexpr std::size_t hash_piece_bytes = 8'192;
// Larger than the HTTP client's own reads, so that each of them is one write to disk.
constexpr std::size_t download_piece_bytes = 65'536;
constexpr int max_attempts = 2;
// How long the download waits for the game server. The download client itself only bounds the
// connection, so a server that goes quiet is caught here.
constexpr std::chrono::milliseconds head_limit{60'000};   // for the reply's status and headers
constexpr std::chrono::milliseconds piece_limit{60'000};  // for each next piece of the body
constexpr std::uint64_t bytes_per_mb = 1'048'576;

DownloadResult failure(std::string text) {
  return DownloadResult(boost::system::in_place_error, ArenaFailure{std::move(text)});
}

DownloadResult success(fs::path path) {
  return DownloadResult(boost::system::in_place_value, std::move(path));
}

// Blocks the calling thread: run it on the blocking pool. Anything but a regular file (a named
// pipe would hold the thread until a writer came) has no hash, as if it were not there.
std::optional<std::string> hash_file_blocking(const fs::path& path) {
  [[maybe_unused]] static const int sodium_ready = sodium_init();  // idempotent and thread-safe
  auto opened = open_regular_file(path);
  if (!opened) return std::nullopt;
  const int fd = opened->get();
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, hash_piece_bytes> piece;
  bool read_whole = true;
  for (;;) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) read_whole = false;
    if (got <= 0) break;
    crypto_hash_sha256_update(&state, piece.data(), static_cast<unsigned long long>(got));
  }
  if (!read_whole) return std::nullopt;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

// The `.part` file under download. Every call blocks: each runs as one job on the blocking pool.
class PartFile {
 public:
  // Opens the file, creating it, keeps its first `keep` bytes and writes on from there: bytes
  // past the resume point never stay in front of what the server sends next. Something other
  // than a regular file in its place fails the save at once (O_NONBLOCK: a named pipe without a
  // reader refuses the open instead of waiting for one).
  static boost::system::result<PartFile> open(const fs::path& path, std::uint64_t keep) {
    PartFile file;
    file.fd_ = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!file.fd_.valid()) return last_system_error();
    struct stat info {};
    if (::fstat(file.fd_.get(), &info) != 0) return last_system_error();
    if (!S_ISREG(info.st_mode)) return not_a_regular_file();
    if (::ftruncate(file.fd_.get(), static_cast<off_t>(keep)) != 0) return last_system_error();
    if (::lseek(file.fd_.get(), static_cast<off_t>(keep), SEEK_SET) < 0) return last_system_error();
    return file;
  }

  boost::system::result<void> write(std::span<const char> bytes) {
    if (const error_code ec = write_all(fd_.get(), std::string_view(bytes.data(), bytes.size()))) return ec;
    return {};
  }

  // Puts the bytes on the disk before the file is hashed and renamed, then closes it.
  boost::system::result<void> finish() {
    const error_code sync_error = ::fsync(fd_.get()) == 0 ? error_code() : last_system_error();
    const error_code close_error = fd_.close();
    if (sync_error) return sync_error;
    if (close_error) return close_error;
    return {};
  }

  void close() { fd_ = FileDescriptor(); }

 private:
  FileDescriptor fd_;
};

struct ApkFiles {
  fs::path folder;
  fs::path apk;   // the verified package
  fs::path part;  // the download under way
};

ApkFiles files_for(const std::string& expected_sha256) {
  const std::string h16 = expected_sha256.substr(0, 16);
  ApkFiles files;
  files.folder = data_dir() / "stars";
  files.apk = files.folder / (std::string(file_prefix) + h16 + ".apk");
  files.part = files.folder / (std::string(file_prefix) + h16 + ".part");
  return files;
}

// Downloads of other hashes are of no more use. Failures are ignored: the listing simply ends.
void remove_older_downloads_blocking(const ApkFiles& files) {
  std::error_code error;
  for (fs::directory_iterator entry(files.folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path& path = entry->path();
    if (path == files.apk || path == files.part) continue;
    if (!path.filename().string().starts_with(file_prefix)) continue;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

// The bytes already in the `.part` file: 0 when it is missing or cannot be inspected.
std::uint64_t part_length_blocking(const fs::path& part) {
  std::error_code error;
  const auto length = fs::file_size(part, error);
  return error ? 0 : static_cast<std::uint64_t>(length);
}

boost::asio::awaitable<void> remove_part(const ApkFiles& files) {
  co_await run_blocking([&files] {
    std::error_code ignored;
    fs::remove(files.part, ignored);
  });
}

// Turns the `.part` file into the `.apk` when its hash is the expected one (true), else removes
// it so that the next try starts from the beginning (false). Fails when the rename fails.
boost::asio::awaitable<boost::system::result<bool>> accept_part(const ApkFiles& files,
                                                                const std::string& expected_sha256) {
  using Accepted = boost::system::result<bool>;
  const auto digest = co_await file_sha256(files.part);
  if (digest != expected_sha256) {
    co_await remove_part(files);
    co_return Accepted(boost::system::in_place_value, false);
  }
  const error_code renamed = co_await run_blocking([&files] {
    std::error_code error;
    fs::rename(files.part, files.apk, error);
    return error_code(error);
  });
  if (renamed) co_return Accepted(boost::system::in_place_error, renamed);
  co_return Accepted(boost::system::in_place_value, true);
}

std::string progress_text(std::uint64_t received, std::uint64_t size) {
  return "Downloading the game… " + std::to_string(received / bytes_per_mb) + " / " +
         std::to_string(size / bytes_per_mb) + " MB";
}

// Streams the body into the file piece by piece, showing the progress after each piece; ends
// early once more than `size` bytes are in the file (the hash check then refuses it).
boost::asio::awaitable<std::optional<ArenaFailure>> receive_body(ArenaState& arena, HttpReplyStream& reply,
                                                                 PartFile& file, std::uint64_t received,
                                                                 std::uint64_t size,
                                                                 std::chrono::milliseconds piece_limit) {
  std::vector<char> piece(download_piece_bytes);
  for (;;) {
    const auto got = co_await reply.read_piece(std::span<char>(piece), piece_limit);
    if (!got && got.error() == HttpClientError::timed_out)
      co_return ArenaFailure{log_setup_detail(stalled_message, "no data for 60 s")};
    if (!got) co_return ArenaFailure{log_request_failure(interrupted_message, got.error())};
    if (*got == 0) co_return std::nullopt;

    const std::span<const char> bytes(piece.data(), *got);
    const auto written = co_await run_blocking([&file, bytes] { return file.write(bytes); });
    if (!written) co_return ArenaFailure{log_io_failure(save_message, written.error())};
    if (*got > std::numeric_limits<std::uint64_t>::max() - received)
      co_return ArenaFailure{log_failure_detail(interrupted_message, "the received byte count overflows")};
    received += *got;
    if (received > size) co_return std::nullopt;
    arena.set_setup_step(progress_text(received, size),
                         static_cast<float>(received) / static_cast<float>(size));
  }
}

// One request for the package from `resume` on, its body written into the `.part` file, which
// is flushed and closed at the end. Nothing means the file now holds the whole reply.
boost::asio::awaitable<std::optional<ArenaFailure>> fetch_into_part(ArenaState& arena, RelayState& relay,
                                                                    const ApkFiles& files,
                                                                    std::uint64_t resume,
                                                                    std::uint64_t size) {
  auto ticket = co_await fetch_game_ticket(arena, relay);
  if (!ticket) co_return ticket.error();

  auto client = HttpClient::create(arena.download_client);
  if (!client) co_return ArenaFailure{log_request_failure(unreachable_message, client.error())};
  HttpClientRequest request;
  request.url = arena.game_server;
  request.url.set_path("/v1/apk");
  // Never logged: the ticket is a credential.
  request.headers.push_back({"authorization", "Ticket " + *ticket});
  if (resume > 0) request.range_start = resume;
  auto reply = co_await client->open(request, head_limit);
  if (!reply) co_return ArenaFailure{log_request_failure(unreachable_message, reply.error())};

  const unsigned status = reply->status();
  if (status < 200 || status > 299) {
    // The server cannot serve what the `.part` file asks for: the next Play starts afresh.
    if (status == 416) co_await remove_part(files);
    co_return ArenaFailure{log_failure_detail(refused_message, "download status " + std::to_string(status))};
  }

  // Only a 206 continues the file; any other success is the whole package from its first byte.
  const std::uint64_t received = status == 206 ? resume : 0;
  auto opened = co_await run_blocking([&files, received] { return PartFile::open(files.part, received); });
  if (!opened) co_return ArenaFailure{log_io_failure(save_message, opened.error())};
  PartFile file = std::move(*opened);

  auto stopped = co_await receive_body(arena, *reply, file, received, size, piece_limit);
  if (stopped) {
    co_await run_blocking([&file] { file.close(); });
    co_return stopped;
  }
  const auto finished = co_await run_blocking([&file] { return file.finish(); });
  if (!finished) co_return ArenaFailure{log_io_failure(save_message, finished.error())};
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<DownloadResult> download_apk(ArenaState& arena, RelayState& relay,
                                                    std::string expected_sha256, std::uint64_t size) {
  expected_sha256 = lower_ascii(expected_sha256);
  const ApkFiles files = files_for(expected_sha256);

  const error_code created =
      co_await run_blocking([&files] { return error_code(create_private_folder(files.folder)); });
  if (created) co_return failure(log_io_failure(save_message, created));

  if (co_await file_sha256(files.apk) == expected_sha256) co_return success(files.apk);

  co_await run_blocking([&files] { remove_older_downloads_blocking(files); });

  for (int attempt = 1; attempt <= max_attempts; ++attempt) {
    std::uint64_t resume = co_await run_blocking([&files] { return part_length_blocking(files.part); });
    if (resume >= size) {
      // The `.part` file holds the whole package already: a range from its end cannot be served,
      // so it is judged as it is (cut to the announced size) instead of asked for again.
      co_await run_blocking([&files, size] {
        std::error_code ignored;
        if (part_length_blocking(files.part) > size) fs::resize_file(files.part, size, ignored);
      });
      const auto accepted = co_await accept_part(files, expected_sha256);
      if (!accepted) co_return failure(log_io_failure(save_message, accepted.error()));
      if (*accepted) co_return success(files.apk);
      resume = 0;
    }

    if (auto stopped = co_await fetch_into_part(arena, relay, files, resume, size))
      co_return DownloadResult(boost::system::in_place_error, std::move(*stopped));

    const auto accepted = co_await accept_part(files, expected_sha256);
    if (!accepted) co_return failure(log_io_failure(save_message, accepted.error()));
    if (*accepted) co_return success(files.apk);
  }
  co_return failure(std::string(damaged_message));
}

boost::asio::awaitable<std::optional<std::string>> file_sha256(std::filesystem::path path) {
  // gcc12-coroutine: named lambda
  auto job = [path = std::move(path)] { return hash_file_blocking(path); };
  auto digest = co_await run_blocking(std::move(job));
  co_return digest;
}

}  // namespace vt
