#pragma once
#include "lib/base/lock_marks.hpp"

// A stand-in Secret Service that asks for a prompt wherever a real one may: to confirm storing an
// item, to unlock a locked one. It serves the calls that libsecret makes for the protected store
// (a plain session, the item search, the default collection and storing an item in it) on the
// test's private session bus (tests/support/with_keyring --stand-in), from a thread and a main
// context of its own. Its prompt records whether it was shown and never completes by itself, as
// when nobody is at the screen to answer it.
#include <gio/gio.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vt::test {

class PromptingSecretService {
 public:
  enum class Asks {
    to_store,        // holds no item; storing one (CreateItem) answers with a prompt
    to_unlock_item,  // holds the key's item, locked; unlocking it answers with a prompt
  };

  // Connects to the bus at `bus_address` and takes the Secret Service's name (see serving()).
  PromptingSecretService(std::string bus_address, Asks asks);
  ~PromptingSecretService();
  PromptingSecretService(const PromptingSecretService&) = delete;
  PromptingSecretService& operator=(const PromptingSecretService&) = delete;

  // Whether it owns the name, so that clients reach it.
  bool serving() const { return serving_; }

  // How many times clients called `method` (by its D-Bus name: "CreateItem", "Prompt"), or any
  // method of any of its objects.
  std::size_t calls(std::string_view method) const;
  std::size_t calls() const;

  // Whether a client asked for its prompt to be shown to the user.
  bool prompted() const { return calls("Prompt") > 0; }

 private:
  void serve(const std::string& bus_address, std::promise<bool>& ready);
  bool take_name();
  bool register_objects();
  void answer(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* property(std::string_view object_path, std::string_view name) const;

  static void on_method_call(GDBusConnection*, const char*, const char* object_path, const char* interface,
                             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                             void* self);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char* object_path,
                                   const char* interface, const char* name, GError** error, void* self);

  const Asks asks_;
  GMainContext* const context_;
  GDBusNodeInfo* const interfaces_;
  GDBusConnection* connection_ = nullptr;  // the service thread's only
  std::vector<guint> registrations_;       // the service thread's only
  std::string dismissed_result_;           // the service thread's only: the prompt's result type
  std::atomic<bool> serving_{false};
  std::atomic<bool> stopping_{false};

  mutable Mutex calls_mutex_;
  std::map<std::string, std::size_t, std::less<>> calls_ GUARDED_BY(calls_mutex_);

  std::thread thread_;
};

}  // namespace vt::test
