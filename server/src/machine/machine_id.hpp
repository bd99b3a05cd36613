#pragma once
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace vt {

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
    std::call_once(once_, [&] { id_ = compute(); });
    return id_;
  }

 private:
  std::once_flag once_;
  std::string id_;  // written once, inside once_
};

// The machine id of this process, derived by the first call; every call gives the same text.
const std::string& machine_id();

}  // namespace vt
