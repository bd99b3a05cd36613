/*
 * Stores covers in a map and keeps a running total of their bytes, which must change together with
 * the map. Callers reach the shared cache through lock_cover_cache, whose result holds the mutex
 * until it is destroyed.
 */
#include "catalog/cover_cache.hpp"

namespace vt {

std::optional<CachedCover> CoverCache::fresh(std::string_view key, ProgramClock::time_point now) const {
  const auto found = entries_.find(key);
  if (found == entries_.end() || now - found->second.fetched_at >= fresh_for) return std::nullopt;
  return found->second;
}

namespace {

std::size_t size_of(const CachedCover& cover) {
  return cover.bytes ? cover.bytes->size() : 0;
}

}  // namespace

void CoverCache::insert(std::string key, CachedCover cover) {
  const auto replaced = entries_.find(key);
  // The total without the entry being replaced: in a full 32 MiB cache, a 2 MiB cover replacing a
  // 3 MiB one gives 29 + 2 = 31 and fits.
  const std::size_t kept = bytes_ - (replaced == entries_.end() ? 0 : size_of(replaced->second));
  if (entries_.size() > max_entries || kept + size_of(cover) > max_bytes) {
    entries_.clear();
    bytes_ = 0;
  } else {
    bytes_ = kept;
  }
  bytes_ += size_of(cover);
  entries_.insert_or_assign(std::move(key), std::move(cover));
}

LockedCoverCache lock_cover_cache() {
  // Created on first use and kept for the process.
  static Mutex mutex;
  static CoverCache cache GUARDED_BY(mutex);
  UniqueLock lock(mutex);
  return {std::move(lock), cache};
}

}  // namespace vt
