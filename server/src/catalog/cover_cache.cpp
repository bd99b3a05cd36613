#include "catalog/cover_cache.hpp"

namespace vt {

std::optional<CachedCover> CoverCache::fresh(std::string_view key, ProgramClock::time_point now) const {
  const auto found = entries_.find(key);
  if (found == entries_.end() || now - found->second.fetched_at >= fresh_for) return std::nullopt;
  return found->second;
}

void CoverCache::insert(std::string key, CachedCover cover) {
  if (entries_.size() > max_entries) entries_.clear();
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
