/*
 * Plays a Secret Service on a D-Bus bus from a thread that iterates its own GLib main context. The
 * constructor starts the thread and waits until the objects are registered and the bus name is
 * taken, or until one of these fails. Incoming calls are counted under a mutex, which lets the
 * test read the counts from its own thread, and are then answered from fixed data that depends on
 * the Asks mode. Unlock and CreateItem lead the client to a prompt, which completes only when the
 * client dismisses it. The destructor stops the loop and joins the thread, which gives the name
 * back and closes the connection.
 */
#include "support/prompting_secret_service.hpp"

#include <iostream>

namespace vt::test {
namespace {

constexpr const char* bus_name = "org.freedesktop.secrets";
constexpr const char* service_path = "/org/freedesktop/secrets";
constexpr const char* collection_path = "/org/freedesktop/secrets/collection/login";
constexpr const char* item_path = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* session_path = "/org/freedesktop/secrets/session/1";
constexpr const char* prompt_path = "/org/freedesktop/secrets/prompt/1";

// The part of the Secret Service's interfaces that libsecret uses for one item in the default
// collection; calls outside it are answered as unknown methods by GDBus itself.
constexpr const char* interfaces_xml = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/><arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/><arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg name="items" type="ao" direction="in"/><arg name="session" type="o" direction="in"/>
      <arg name="secrets" type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg name="name" type="s" direction="in"/><arg name="collection" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg name="properties" type="a{sv}" direction="in"/><arg name="secret" type="(oayays)" direction="in"/>
      <arg name="replace" type="b" direction="in"/>
      <arg name="item" type="o" direction="out"/><arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Items" type="ao" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Locked" type="b" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Session">
    <method name="Close"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg name="window-id" type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg name="dismissed" type="b"/><arg name="result" type="v"/></signal>
  </interface>
</node>)xml";

// Which object of the stand-in serves which interface.
struct Served {
  const char* path;
  const char* interface;
};
// The table is the same in both modes: with Asks::to_store the item's path is still served, but
// neither SearchItems nor the collection's Items property lists it.
constexpr Served served_objects[] = {
    {service_path, "org.freedesktop.Secret.Service"}, {collection_path, "org.freedesktop.Secret.Collection"},
    {item_path, "org.freedesktop.Secret.Item"},       {session_path, "org.freedesktop.Secret.Session"},
    {prompt_path, "org.freedesktop.Secret.Prompt"},
};

// The explicit type lets an empty list be built, since there is no element to infer it from. The
// result is a floating reference, which the tuple or the property reply that receives it takes
// over, so callers don't unref it.
GVariant* object_list(std::initializer_list<const char*> paths) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("ao"));
  for (const char* path : paths) g_variant_builder_add(&list, "o", path);
  return g_variant_builder_end(&list);
}

// libsecret keeps a schema's name as the attribute xdg:schema beside the item's own attributes, so
// both belong to what a client sees on the item.
GVariant* key_attributes() {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "use", "protected-store-key");
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "org.vantorelle.Studio.ProtectedStore");
  return g_variant_builder_end(&attributes);
}

}  // namespace

// A failed start doesn't throw: the constructor returns with serving() false, and the test has to
// check that. XML that doesn't parse leaves interfaces_ null, which serve() counts as a failed
// start.
PromptingSecretService::PromptingSecretService(std::string bus_address, Asks asks)
    : asks_(asks),
      context_(g_main_context_new()),
      interfaces_(g_dbus_node_info_new_for_xml(interfaces_xml, nullptr)) {
  std::promise<bool> ready;
  std::future<bool> up = ready.get_future();
  thread_ = std::thread([this, address = std::move(bus_address), ready = std::move(ready)]() mutable {
    serve(address, ready);
  });
  // Blocks until serve() fulfils the promise, so a client started after the constructor returns
  // finds the name already owned.
  serving_ = up.get();
}

PromptingSecretService::~PromptingSecretService() {
  // The flag is set before the wakeup; the other way round, the thread could wake, still read
  // false and block again. A wakeup that arrives between the loop's check and its next iteration
  // isn't lost, because GLib then lets that iteration return without blocking.
  stopping_ = true;
  g_main_context_wakeup(context_);
  // The thread uses the context and the interface descriptions until serve() returns, so both are
  // released only after the join.
  thread_.join();
  g_dbus_node_info_unref(interfaces_);
  g_main_context_unref(context_);
}

// Counts go by method name alone, whatever the object or interface. The map's transparent
// comparison finds a string_view without building a string, and a method that was never called
// gives 0.
std::size_t PromptingSecretService::calls(std::string_view method) const {
  LockGuard lock(calls_mutex_);
  const auto found = calls_.find(method);
  return found == calls_.end() ? 0 : found->second;
}

// Property reads arrive through on_get_property and are not in this sum, nor are calls that GDBus
// rejects by itself before on_method_call.
std::size_t PromptingSecretService::calls() const {
  LockGuard lock(calls_mutex_);
  std::size_t all = 0;
  for (const auto& [method, count] : calls_) all += count;
  return all;
}

// On the service thread: the connection, the objects and the name, then the calls as they come,
// until the destructor says stop. Everything GDBus dispatches runs on this thread's context.
void PromptingSecretService::serve(const std::string& bus_address, std::promise<bool>& ready) {
  // Must come before the connection and the registrations: GDBus delivers calls to the context
  // that was the thread's default when the object was registered. Without it they would go to the
  // global context, which this thread doesn't iterate.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  // A connection of its own instead of the process's shared bus connection, so that it can be
  // closed here without touching other users. The message bus flag makes GDBus introduce itself to
  // the bus, which is needed before a name can be requested.
  connection_ = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) {
    std::cerr << "the stand-in Secret Service could not reach the bus: " << error->message << '\n';
    g_error_free(error);
  }
  // The objects are registered before the name is taken, so a client that sees the name never
  // finds it without its objects. The chain stops at the first failure.
  const bool up = connection_ && interfaces_ && register_objects() && take_name();
  // Reached after a failed start as well, since the constructor is waiting for it. The loop below
  // then blocks in each iteration until there is a call to dispatch or the destructor wakes it.
  ready.set_value(up);
  while (up && !stopping_) g_main_context_iteration(context_, TRUE);
  if (connection_) {
    // Also undoes a partial start: register_objects() records each id as it gets it, so if the
    // third object fails, the first two are unregistered here.
    for (const guint registration : registrations_)
      g_dbus_connection_unregister_object(connection_, registration);
    if (up) {
      // Given back before the next stand-in on the bus asks for it.
      GVariant* released =
          g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", bus_name),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (released) g_variant_unref(released);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_context_pop_thread_default(context_);
}

bool PromptingSecretService::register_objects() {
  // There is no setter because the XML declares its properties as read-only.
  static const GDBusInterfaceVTable vtable = {
      &PromptingSecretService::on_method_call, &PromptingSecretService::on_get_property, nullptr, {}};
  for (const Served& object : served_objects) {
    GError* error = nullptr;
    // `this` comes back as `self` in the callbacks. No release function is needed for it, since
    // the destructor waits for this thread to unregister the objects before the members go away.
    const guint registration = g_dbus_connection_register_object(
        connection_, object.path, g_dbus_node_info_lookup_interface(interfaces_, object.interface), &vtable,
        this, nullptr, &error);
    if (registration == 0) {
      std::cerr << "the stand-in Secret Service could not serve " << object.path << ": " << error->message
                << '\n';
      g_error_free(error);
      return false;
    }
    registrations_.push_back(registration);
  }
  return true;
}

bool PromptingSecretService::take_name() {
  // Without this flag the bus would put the request in a queue behind a present owner. With it the
  // request is refused at once, so a bus that already has a Secret Service gives serving() false.
  constexpr guint32 do_not_queue = 4;
  constexpr guint32 primary_owner = 1;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", bus_name, do_not_queue), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, &error);
  if (!reply) {
    std::cerr << "the stand-in Secret Service could not ask for its name: " << error->message << '\n';
    g_error_free(error);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != primary_owner) std::cerr << "the Secret Service's name is taken on this bus\n";
  return answer == primary_owner;
}

void PromptingSecretService::on_method_call(GDBusConnection*, const char*, const char*, const char*,
                                            const char* method, GVariant* parameters,
                                            GDBusMethodInvocation* invocation, void* self) {
  auto* service = static_cast<PromptingSecretService*>(self);
  {
    // Counted before the answer is sent, so a client that has its reply can rely on the count
    // including that call. The lock ends before answer(), which needs no lock because the state it
    // uses belongs to this thread.
    LockGuard lock(service->calls_mutex_);
    ++service->calls_[method];
  }
  service->answer(method, parameters, invocation);
}

// Each path must answer the invocation exactly once, as the return functions take it over; that is
// why the branches return at once, except Dismiss, which goes on to the empty reply at the end.
// The parameters can be unpacked without type checks because GDBus has already compared them with
// the XML's signatures.
void PromptingSecretService::answer(std::string_view method, GVariant* parameters,
                                    GDBusMethodInvocation* invocation) {
  if (method == "OpenSession") {
    const char* algorithm = nullptr;
    GVariant* input = nullptr;
    // `&s` borrows the string from parameters, so it isn't freed, while `v` hands out a new
    // reference that has to be released.
    g_variant_get(parameters, "(&sv)", &algorithm, &input);
    const bool plain = std::string_view(algorithm) == "plain";
    g_variant_unref(input);
    // Not supported is what makes libsecret fall back to a plain session.
    if (!plain)
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                        "only the plain algorithm is offered");
    return g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(vo)", g_variant_new_string(""), session_path));
  }
  if (method == "SearchItems") {
    // The attributes searched for are not looked at. The first list of the reply, the unlocked
    // items, is empty in both modes; the second names the item only in to_unlock_item mode, which
    // leads the client to call Unlock.
    GVariant* locked = asks_ == Asks::to_unlock_item ? object_list({item_path}) : object_list({});
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(@ao@ao)", object_list({}), locked));
  }
  if (method == "Unlock") {
    // Remembered for Dismiss, whose signal must carry a result of the type that this call would
    // have given. The empty list with a prompt path other than "/" tells the client that nothing
    // is unlocked until the prompt completes.
    dismissed_result_ = "ao";
    return g_dbus_method_invocation_return_value(invocation,
                                                 g_variant_new("(@aoo)", object_list({}), prompt_path));
  }
  if (method == "GetSecrets") {
    // Only locked items are held: none has a secret to give.
    GVariantBuilder secrets;
    g_variant_builder_init(&secrets, G_VARIANT_TYPE("a{o(oayays)}"));
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{o(oayays)})", &secrets));
  }
  if (method == "ReadAlias") {
    const char* alias = nullptr;
    g_variant_get(parameters, "(&s)", &alias);
    // "/" is how the Secret Service says "no such object", because a D-Bus object path can't be
    // empty. Only the alias "default" leads to the collection.
    const char* collection = std::string_view(alias) == "default" ? collection_path : "/";
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", collection));
  }
  if (method == "CreateItem") {
    // Nothing is stored: the item path "/" says there is no item yet, and the secret in the
    // parameters is ignored. A later SearchItems therefore still finds nothing.
    dismissed_result_ = "o";
    return g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/", prompt_path));
  }
  if (method == "Dismiss") {
    // The empty result of the call that asked for the prompt: no object for an unlock, "/" for a store.
    GVariant* result = dismissed_result_ == "ao" ? object_list({}) : g_variant_new_object_path("/");
    // The only place that emits Completed, with TRUE for dismissed. After Unlock the result is an
    // empty "ao" list, after CreateItem the path "/". The signal is emitted before the reply to
    // Dismiss itself.
    g_dbus_connection_emit_signal(connection_, nullptr, prompt_path, "org.freedesktop.Secret.Prompt",
                                  "Completed", g_variant_new("(bv)", TRUE, result), nullptr);
  }
  // Prompt: shown, and nobody answers it. Close and Dismiss: done.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// GDBus needs the error to be set whenever the result is null, so property() reports an unknown
// name by returning null and the error is made here.
GVariant* PromptingSecretService::on_get_property(GDBusConnection*, const char*, const char* object_path,
                                                  const char*, const char* name, GError** error, void* self) {
  GVariant* value = static_cast<const PromptingSecretService*>(self)->property(object_path, name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

GVariant* PromptingSecretService::property(std::string_view object_path, std::string_view name) const {
  const bool locked_item = asks_ == Asks::to_unlock_item;
  if (object_path == service_path) return name == "Collections" ? object_list({collection_path}) : nullptr;
  // Stands before the path checks because the collection and the item both have these two
  // properties.
  if (name == "Created" || name == "Modified") return g_variant_new_uint64(0);
  if (object_path == collection_path) {
    if (name == "Items") return locked_item ? object_list({item_path}) : object_list({});
    if (name == "Label") return g_variant_new_string("Login");
    // The collection is locked together with its item. In to_store mode it reads as unlocked, so
    // the client has no reason to unlock it before CreateItem.
    if (name == "Locked") return g_variant_new_boolean(locked_item);
    return nullptr;
  }
  // What is left is the item, as the session and the prompt declare no properties. It stays locked
  // in line with GetSecrets, which never returns a secret.
  if (name == "Locked") return g_variant_new_boolean(TRUE);
  if (name == "Attributes") return key_attributes();
  if (name == "Label") return g_variant_new_string("Vantorelle protected store key");
  return nullptr;
}

}  // namespace vt::test
