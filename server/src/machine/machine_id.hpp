#pragma once
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vt {

// The stored machine id's file in the data folder (protected under MACHINE_ID_ENTROPY).
inline constexpr std::string_view machine_id_file_name = "machine-id.dat";

// What the machine id is derived from, besides the data folder's `machine-id.dat` and
// `install-id`. Each fact is nothing when it could not be read; the derivation then uses the
// fact's fallback.
struct MachineFacts {
  std::optional<std::string> machine_guid;  // the OS install's id; fallback "no-machine-guid"
  std::optional<std::string> user_sid;      // the user's uid as decimal text; fallback the name below
  std::optional<std::string> username_env;  // USERNAME
  std::optional<std::string> user_env;      // USER
};

// The first of `files` that holds a non-empty UTF-8 text, without surrounding white space.
std::optional<std::string> read_machine_guid(std::span<const std::filesystem::path> files);

// The facts of this process: /etc/machine-id (then /var/lib/dbus/machine-id), getuid(),
// USERNAME and USER.
MachineFacts current_machine_facts();

// Two lower-case hexadecimal digits.
std::string hex_byte(unsigned char byte);

// The machine id (32 hexadecimal digits): the one stored in `machine-id.dat` when it is well
// formed, else derived from the facts and `install-id` (created when missing) and stored. Makes
// blocking file calls; never fails (a failing system random source ends the process).
std::string compute_machine_id(const MachineFacts& facts);

// A text computed once, however many threads ask at the same time.
class MachineIdCell {
 public:
  const std::string& get(const std::function<std::string()>& compute) {
    std::call_once(once_, [&] {
      id_ = compute();
      settled_.store(true, std::memory_order_release);
    });
    return id_;
  }
  bool settled() const { return settled_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::string id_;                    // written once, inside once_
  std::atomic<bool> settled_{false};  // set once id_ is written
};

// The machine id of this process, derived by the first call; every call gives the same text.
// The first call blocks (files, the keyring): coroutines settle it first with settle_machine_id.
const std::string& machine_id();

// Derives the machine id on the blocking pool unless it is settled already, so that a coroutine's
// next machine_id() returns at once.
boost::asio::awaitable<void> settle_machine_id();

}  // namespace vt
