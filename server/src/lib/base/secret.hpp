#pragma once
#include <sodium.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

// Owned bytes that must not outlive their use in memory (session tokens, passwords, unprotected
// file contents): every buffer this type releases is overwritten with zeros first, its whole
// capacity and not only the used length.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) : value_(text) {}

  // Adopts the buffer of `text` and wipes whatever the moved-from string still holds (a short
  // text lives inside the string object itself and is copied, not moved).
  explicit Secret(std::string&& text) : value_(std::move(text)) { wipe(text); }

  // `size` zero bytes, to be filled through data().
  static Secret of_size(std::size_t size) {
    Secret secret;
    secret.value_.assign(size, '\0');
    return secret;
  }

  Secret(const Secret& other) : value_(other.value_) {}
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe(value_);
      value_ = other.value_;
    }
    return *this;
  }
  Secret(Secret&& other) noexcept : value_(std::move(other.value_)) { wipe(other.value_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(value_);
      value_ = std::move(other.value_);
      wipe(other.value_);
    }
    return *this;
  }
  ~Secret() { wipe(value_); }

  std::string_view view() const { return value_; }
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(value_.data()), value_.size()};
  }
  char* data() { return value_.data(); }
  std::size_t size() const { return value_.size(); }
  bool empty() const { return value_.empty(); }

  // Wipes and empties, keeping the object usable.
  void clear() { wipe(value_); }

  // Zeroes the whole buffer of `text` (up to its capacity) and leaves it empty.
  static void wipe(std::string& text) noexcept {
    // Growing to the capacity never reallocates and makes every byte of the buffer addressable.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
  }

 private:
  std::string value_;
};

}  // namespace vt
