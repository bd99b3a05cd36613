#pragma once
#include "lib/base/lock_marks.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace vt {

class GamePackage;

// The running game and the web-game packages opened for it, behind the game lock.
struct ActiveGame {
  std::optional<std::string> running;
  std::map<std::string, std::shared_ptr<const GamePackage>, std::less<>> packages;
};

// The game while its lock is held, shared with other readers or alone.
struct GameReadView {
  ReadLock lock;
  const ActiveGame& game;
};
struct GameWriteView {
  WriteLock lock;
  ActiveGame& game;
};

class GameLock {
 public:
  // The only ways to take the game lock.
  GameReadView read() EXCLUDES(mutex_) {
    ReadLock lock(mutex_);
    return {std::move(lock), game_};
  }
  GameWriteView write() EXCLUDES(mutex_) {
    WriteLock lock(mutex_);
    return {std::move(lock), game_};
  }

 private:
  SharedMutex mutex_;
  ActiveGame game_ GUARDED_BY(mutex_);
};

}  // namespace vt
