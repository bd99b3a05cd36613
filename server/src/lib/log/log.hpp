/*
 * Lets code report events, each with a level, a target, a message and optional fields. The inline
 * helpers fix the level and hand the rest to event, which drops what the installed filter refuses.
 * Until a logger is installed, events are dropped and enabled returns false.
 */
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace vt::log {

// Kept in rising severity: the filter compares levels with >=, so a new one must go in its proper
// place.
enum class Level { trace, debug, info, warn, error };

// One name=value pair after the message (error, detail, output, status, path, ...).
struct Field {
  // Both are views, so their text must live until event returns; it is formatted within that call.
  std::string_view name;
  std::string_view value;
};

// Targets of the local host; sub-targets are matched by the filter's prefix rule.
inline constexpr std::string_view server = "vantorelle_server";
inline constexpr std::string_view relay = "vantorelle_server::relay";
inline constexpr std::string_view stars = "vantorelle_server::stars";
inline constexpr std::string_view catalog = "vantorelle_server::catalog";

bool enabled(Level level, std::string_view target);
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::error, target, message, fields);
}

}  // namespace vt::log
