#pragma once
#include "lib/base/lock_marks.hpp"
#include "lib/runtime/program_clock.hpp"

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// A cover picture fetched from the admin service.
struct CachedCover {
  std::string content_type;  // "image/webp", "image/png", "image/jpeg" or "image/gif"
  std::shared_ptr<const std::string> bytes;
  ProgramClock::time_point fetched_at;
};

// Covers by "<game id>:<version>", so that the page's grid rebuilds do not ask the admin service
// again and again. Bounded in entries and in bytes by emptying it whole, not by evicting entries
// one by one: covers of up to 4 MiB each would otherwise let the admin service fill the memory.
class CoverCache {
 public:
  static constexpr std::chrono::seconds fresh_for{600};
  static constexpr std::size_t max_entries = 200;
  static constexpr std::size_t max_bytes = 32 * 1024 * 1024;

  // The entry of `key` when it was fetched less than 600 seconds before `now`; an older one stays
  // in place (unserved) until it is replaced.
  std::optional<CachedCover> fresh(std::string_view key, ProgramClock::time_point now) const;

  // Adds or replaces the entry of `key`; it is emptied first when it already holds more than 200
  // entries or when the new picture would take its pictures past 32 MiB.
  void insert(std::string key, CachedCover cover);

  std::size_t size() const { return entries_.size(); }
  // The pictures' bytes together.
  std::size_t bytes() const { return bytes_; }

 private:
  std::map<std::string, CachedCover, std::less<>> entries_;
  std::size_t bytes_ = 0;
};

// The process's cover cache under its lock, held for one look-up or one insertion, never across
// a fetch or a file read.
struct LockedCoverCache {
  UniqueLock lock;
  CoverCache& cache;
};

LockedCoverCache lock_cover_cache();

}  // namespace vt
