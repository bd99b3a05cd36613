#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

namespace vt {

class GamePackage;

// The running game and the web-game packages opened for it, behind the game lock.
struct ActiveGame {
  std::optional<std::string> running;
  std::map<std::string, std::shared_ptr<const GamePackage>, std::less<>> packages;
};

class GameLock {
 public:
  std::shared_mutex mutex_;
  ActiveGame game_;  // guarded by mutex_; reached only through expect_game_read/write
};

struct GameReadView {
  std::shared_lock<std::shared_mutex> lock;
  const ActiveGame& game;
};
struct GameWriteView {
  std::unique_lock<std::shared_mutex> lock;
  ActiveGame& game;
};

// The only ways to take the game lock.
inline GameReadView expect_game_read(GameLock& lock) {
  return {std::shared_lock(lock.mutex_), lock.game_};
}
inline GameWriteView expect_game_write(GameLock& lock) {
  return {std::unique_lock(lock.mutex_), lock.game_};
}

}  // namespace vt
