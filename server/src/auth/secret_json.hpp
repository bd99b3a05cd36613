#pragma once
#include "lib/base/secret.hpp"
#include "lib/json/json_read.hpp"

#include <string>
#include <string_view>

namespace vt {

// Passwords and session tokens inside JSON values and request texts: written in place without
// stray copies, and zeroed when they are no longer needed.

// Sets the string member `name` to `value` inside one buffer of the right size, so that no
// intermediate copy of the secret is left behind.
inline void set_secret_member(json& object, const std::string& name, std::string_view value) {
  json& slot = object[name];
  slot = std::string();
  auto& text = slot.get_ref<std::string&>();
  text.reserve(value.size());
  text.assign(value);
}

// Zeroes every string held anywhere inside `value`.
inline void wipe_json_strings(json& value) {
  if (value.is_string()) {
    Secret::wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

// Zeroes a request text or a JSON value however the scope is left (a refusal thrown included).
class ScopedWipe {
 public:
  explicit ScopedWipe(std::string& text) : text_(&text) {}
  explicit ScopedWipe(json& value) : value_(&value) {}
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;
  ~ScopedWipe() {
    if (text_) Secret::wipe(*text_);
    if (value_) wipe_json_strings(*value_);
  }

 private:
  std::string* text_ = nullptr;
  json* value_ = nullptr;
};

}  // namespace vt
