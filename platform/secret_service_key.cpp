#include "platform/secret_service_key.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/lock_marks.hpp"
#include "lib/log/log.hpp"

namespace vt {
namespace {

const SecretSchema& key_schema() {
  static const SecretSchema schema = {
      "org.vantorelle.Studio.ProtectedStore",
      SECRET_SCHEMA_NONE,
      {{"use", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return schema;
}

constexpr const char* key_use = "protected-store-key";
constexpr const char* key_label = "Vantorelle protected store key";

// Past the deadline a call is cancelled; this much longer is left for the cancellation to come
// back before the call is abandoned (a late answer then lands in its own result and nowhere else).
constexpr std::chrono::seconds cancel_grace{1};

boost::system::error_code unreachable() {
  return make_error_code(boost::system::errc::host_unreachable);
}

// Why the keyring could not serve, for the log.
struct KeyringFailure {
  std::string reason;
};

std::string error_text(GError* error) {
  if (!error) return "no reason given";
  std::string text = error->message ? error->message : "no reason given";
  g_error_free(error);
  return text;
}

// What this process has learnt of the keyring of one session bus.
struct KeyringMemory {
  std::string bus_address;
  bool unavailable = false;
  std::optional<std::vector<Secret>> key_texts;  // the items' texts in settling order, once read
};

// Keyring calls run one at a time under this lock, each for at most its deadline, so a caller
// that comes meanwhile waits for that call's outcome instead of making a slow call of its own.
Mutex keyring_mutex;
KeyringMemory keyring_memory GUARDED_BY(keyring_mutex);

KeyringMemory& memory_of_current_bus() REQUIRES(keyring_mutex) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string_view current = address ? address : "";
  if (keyring_memory.bus_address != current) keyring_memory = KeyringMemory{std::string(current), false, {}};
  return keyring_memory;
}

void note_unavailable(KeyringMemory& memory, std::string_view reason) {
  memory.unavailable = true;
  memory.key_texts.reset();
  log::warn(log::server, "the keyring is unavailable; the key file serves for this run", {{"error", reason}});
}

// The main context on which libsecret's asynchronous calls complete: the program's own, so that
// a call neither needs nor disturbs the window's main loop. Only the thread holding keyring_mutex
// iterates it. It lives as long as the process, as do the service objects bound to it.
GMainContext* keyring_context() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// The completion of one asynchronous step, shared with its callback.
struct StepResult {
  GAsyncResult* result = nullptr;
  StepResult() = default;
  StepResult(const StepResult&) = delete;
  StepResult& operator=(const StepResult&) = delete;
  ~StepResult() {
    if (result) g_object_unref(result);
  }
};

void on_step_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* step = static_cast<std::shared_ptr<StepResult>*>(data);
  (*step)->result = G_ASYNC_RESULT(g_object_ref(result));
  delete step;
}

// One keyring call on the private context: its steps share one cancellable and one deadline,
// when the cancellable fires. Never asks for a prompt: no step is given an unlock flag.
class KeyringCall {
 public:
  KeyringCall() : cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(keyring_context());
    deadline_ = add_timer(keyring_deadline, &KeyringCall::on_deadline);
    give_up_ = add_timer(keyring_deadline + cancel_grace, &KeyringCall::on_give_up);
  }
  ~KeyringCall() {
    for (GSource* source : {deadline_, give_up_}) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    g_main_context_pop_thread_default(keyring_context());
    g_object_unref(cancellable_);
  }
  KeyringCall(const KeyringCall&) = delete;
  KeyringCall& operator=(const KeyringCall&) = delete;

  // Starts a step, given (cancellable, callback, user data), and runs the context until the step
  // completes; nothing when the call was given up first.
  template <typename Start>
  std::shared_ptr<StepResult> run(Start start) {
    auto step = std::make_shared<StepResult>();
    start(cancellable_, &on_step_done, new std::shared_ptr<StepResult>(step));
    while (!step->result && !given_up_) g_main_context_iteration(keyring_context(), TRUE);
    if (!step->result) return nullptr;
    return step;
  }

  // Why a step that failed with `error` failed (the error is freed).
  KeyringFailure failure(GError* error) const {
    if (timed_out_) {
      if (error) g_error_free(error);
      return {"no answer within " + std::to_string(keyring_deadline.count()) + " s"};
    }
    return {error_text(error)};
  }

 private:
  GSource* add_timer(std::chrono::seconds after, GSourceFunc callback) {
    GSource* source = g_timeout_source_new_seconds(static_cast<guint>(after.count()));
    g_source_set_callback(source, callback, this, nullptr);
    g_source_attach(source, keyring_context());
    return source;
  }
  static gboolean on_deadline(gpointer self) {
    auto* call = static_cast<KeyringCall*>(self);
    call->timed_out_ = true;
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_give_up(gpointer self) {
    static_cast<KeyringCall*>(self)->given_up_ = true;
    return G_SOURCE_REMOVE;
  }

  GCancellable* cancellable_;
  GSource* deadline_ = nullptr;
  GSource* give_up_ = nullptr;
  bool timed_out_ = false;
  bool given_up_ = false;
};

// A GObject reference released at the end of the scope.
template <typename T>
struct Owned {
  T* object = nullptr;
  Owned() = default;
  explicit Owned(T* adopted) : object(adopted) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() {
    if (object) g_object_unref(object);
  }
};

// A Secret Service whose prompts are never run: libsecret hands every prompt that a call returns
// (an unlock, a confirmation) to the service object, and this one refuses it at once.
struct NoPromptService {
  SecretService parent;
};
struct NoPromptServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(NoPromptService, no_prompt_service, SECRET_TYPE_SERVICE)

constexpr const char* prompt_refused =
    "the keyring asked for a prompt, which is never shown: it counts as locked";

GVariant* refuse_prompt_sync(SecretService*, SecretPrompt*, GCancellable*, const GVariantType*,
                             GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, prompt_refused);
  return nullptr;
}

void refuse_prompt(SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                   GAsyncReadyCallback done, gpointer data) {
  GTask* task = g_task_new(self, cancellable, done, data);
  g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", prompt_refused);
  g_object_unref(task);
}

GVariant* refused_prompt_result(SecretService*, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void no_prompt_service_init(NoPromptService*) {}

void no_prompt_service_class_init(NoPromptServiceClass* klass) {
  klass->parent_class.prompt_sync = refuse_prompt_sync;
  klass->parent_class.prompt_async = refuse_prompt;
  klass->parent_class.prompt_finish = refused_prompt_result;
}

// The attributes that name the key's item.
struct KeyAttributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  KeyAttributes() { g_hash_table_insert(table, const_cast<char*>("use"), const_cast<char*>(key_use)); }
  KeyAttributes(const KeyAttributes&) = delete;
  KeyAttributes& operator=(const KeyAttributes&) = delete;
  ~KeyAttributes() { g_hash_table_unref(table); }
};

// The Secret Service with a session open for passing secrets; the failure's reason otherwise.
// Its prompts fail at once (no_prompt_service): whatever step the service answers with a prompt
// fails, as a locked keyring does, and nothing is ever shown to the user.
boost::system::result<SecretService*, KeyringFailure> connect(KeyringCall& call) {
  auto step = call.run([](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_open(no_prompt_service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, done,
                        data);
  });
  if (!step) return call.failure(nullptr);
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(step->result, &error);
  if (!service) return call.failure(error);
  return service;
}

// One unlocked item as the settling order sees it.
struct FoundItem {
  guint64 created = 0;
  std::string path;
  Secret text;
};

bool settles_before(const FoundItem& a, const FoundItem& b) {
  if (a.created != b.created) return a.created < b.created;
  if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
  return a.path < b.path;
}

// The texts of the unlocked items in settling order; none when there is no item; the failure's
// reason when the service did not answer or every item is locked.
boost::system::result<std::vector<Secret>, KeyringFailure> search_keys(KeyringCall& call,
                                                                       SecretService* service) {
  const KeyAttributes attributes;
  // Without SECRET_SEARCH_UNLOCK: a locked item stays locked and is left out.
  auto step = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_service_search(service, &key_schema(), attributes.table,
                          static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                          cancellable, done, data);
  });
  if (!step) return call.failure(nullptr);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(service, step->result, &error);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return call.failure(error);
  }
  std::vector<FoundItem> found;
  KeyringFailure failure{"the keyring is locked"};
  for (GList* each = items; each; each = each->next) {
    auto* item = SECRET_ITEM(each->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
      failure.reason = "the keyring gave no secret";
      continue;
    }
    const gchar* chars = secret_value_get_text(value);
    const gchar* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    // An item that holds no text is kept as empty text, which is not a key: a damaged item.
    found.push_back(
        {secret_item_get_created(item), path ? path : "", Secret(std::string_view(chars ? chars : ""))});
    secret_value_unref(value);  // the service's copy lives in wiped memory
  }
  const bool any = items != nullptr;
  g_list_free_full(items, g_object_unref);
  if (any && found.empty()) return failure;
  std::sort(found.begin(), found.end(), settles_before);
  std::vector<Secret> texts;
  texts.reserve(found.size());
  for (FoundItem& item : found) texts.push_back(std::move(item.text));
  return texts;
}

// Stores the item in the unlocked default collection; the failure's reason otherwise.
boost::system::result<void, KeyringFailure> store_key(KeyringCall& call, SecretService* service,
                                                      std::string_view key_text) {
  auto found = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, done,
                                data);
  });
  if (!found) return call.failure(nullptr);
  GError* error = nullptr;
  const Owned<SecretCollection> collection(secret_collection_for_alias_finish(found->result, &error));
  if (!collection.object) {
    // Making a collection would ask the user for a password.
    if (!error) return KeyringFailure{"the keyring has no default collection"};
    return call.failure(error);
  }
  if (secret_collection_get_locked(collection.object)) return KeyringFailure{"the keyring is locked"};

  const KeyAttributes attributes;
  SecretValue* value = secret_value_new(key_text.data(), static_cast<gssize>(key_text.size()), "text/plain");
  auto created = call.run([&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
    secret_item_create(collection.object, &key_schema(), attributes.table, key_label, value,
                       SECRET_ITEM_CREATE_NONE, cancellable, done, data);
  });
  secret_value_unref(value);
  if (!created) return call.failure(nullptr);
  const Owned<SecretItem> item(secret_item_create_finish(created->result, &error));
  if (!item.object) return call.failure(error);
  return {};
}

// Runs `step` on the Secret Service within one call's deadline. A failure to reach the service,
// or of the step, leaves the keyring unavailable for the rest of the run.
// The lock's mark goes first: after a trailing return type it would mark the type instead.
template <typename Step>
REQUIRES(keyring_mutex)
auto on_service(KeyringMemory& memory, Step step) -> decltype(step(std::declval<KeyringCall&>(), nullptr)) {
  KeyringCall call;
  auto service = connect(call);
  if (!service) {
    note_unavailable(memory, service.error().reason);
    return service.error();
  }
  const Owned<SecretService> held(*service);
  auto done = step(call, *service);
  if (!done) note_unavailable(memory, done.error().reason);
  return done;
}

}  // namespace

bool session_bus_offered() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && *address != '\0';
}

boost::system::result<std::vector<Secret>> look_up_keyring_keys(KeyringLookUp how) {
  if (!session_bus_offered()) return unreachable();
  LockGuard lock(keyring_mutex);
  KeyringMemory& memory = memory_of_current_bus();
  if (memory.unavailable) return unreachable();
  if (memory.key_texts && how == KeyringLookUp::kept) return *memory.key_texts;

  auto found = on_service(
      memory, [](KeyringCall& call, SecretService* service) { return search_keys(call, service); });
  if (!found) return unreachable();
  // No item is not remembered: the next protect() stores one.
  if (found->empty()) {
    memory.key_texts.reset();
  } else {
    memory.key_texts = *found;
  }
  return std::move(*found);
}

boost::system::result<void> store_keyring_key(std::string_view key_text) {
  if (!session_bus_offered()) return unreachable();
  LockGuard lock(keyring_mutex);
  KeyringMemory& memory = memory_of_current_bus();
  if (memory.unavailable) return unreachable();

  const auto stored = on_service(memory, [key_text](KeyringCall& call, SecretService* service) {
    return store_key(call, service, key_text);
  });
  if (!stored) return unreachable();
  // Not taken as the key yet: when copies raced, the caller reads back the one they settle on.
  memory.key_texts.reset();
  return {};
}

}  // namespace vt
