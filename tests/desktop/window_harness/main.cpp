// Runs the studio window as the program does, in one process with the fake services and the local
// host, and drives it through the web view the way a user would: signs in with the demo account,
// puts a card on the overlay, presses "Export transparent PNG", then answers the save dialog that
// appears. Built for tests/desktop only; the program itself knows nothing of it.
//
//   vantorelle-window-harness --content DIR --save-in DIR [--cancel] [--screenshot FILE]
//
// --save-in is the folder chosen in the dialog (the dialog's proposed name is kept); --cancel
// answers the dialog with Cancel instead; --screenshot takes `import -window root FILE` while the
// dialog is open. Prints one JSON line and exits 0 once the download has ended; prints
// "harness: <what failed>" on standard error and exits 1 on any failure or after 60 s.
#include "desktop/src/main/window.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "lib/json/json_read.hpp"
#include "lib/log/log_setup.hpp"
#include "lib/runtime/runtime.hpp"
#include "start/process_signals.hpp"
#include "start/start.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr auto deadline = 60s;
constexpr guint tick_ms = 200;

struct Options {
  std::filesystem::path content;
  std::filesystem::path save_in;
  bool cancel = false;
  std::optional<std::string> screenshot;
};

// What the watchdog names when time runs out; always a string literal.
std::atomic<const char*> current_step{"starting"};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "harness: %s\n", text.c_str());
  vt::exit_process(1);
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--cancel") {
      options.cancel = true;
    } else if ((name == "--content" || name == "--save-in" || name == "--screenshot") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (name == "--content")
        options.content = value;
      else if (name == "--save-in")
        options.save_in = value;
      else
        options.screenshot = value;
    } else {
      fail("unknown or incomplete option " + name);
    }
  }
  if (options.content.empty() || options.save_in.empty()) fail("--content and --save-in are required");
  return options;
}

// What the page shows, read in one go at each tick.
constexpr const char* probe_script = R"js(
(() => {
  const shown = (id) => {
    const element = document.getElementById(id);
    return !!element && !element.closest(".hidden");
  };
  const text = (id) => document.getElementById(id)?.textContent ?? "";
  return JSON.stringify({
    // The form is in the page's markup from the start, before its deferred script has wired it:
    // a click then would submit it natively instead of signing in.
    login: document.readyState === "complete" && shown("login-form"),
    loginError: text("login-error"),
    studio: shown("studio"),
    connection: text("connection-label"),
    newAction: !!document.querySelector("#ax-new:not([disabled])"),
    overlay: text("ax-status"),
  });
})()
)js";

constexpr const char* sign_in_script = R"js(
document.getElementById("email").value = "demo@vantorelle.test";
document.getElementById("password").value = "demo-password";
document.getElementById("login-submit").click();
)js";

enum class Step {
  find_view,
  sign_in,
  wait_studio,
  wait_editor,
  wait_card,
  wait_dialog,
  answer_dialog,
  wait_download,
  read_status,
};

const char* step_name(Step step) {
  switch (step) {
    case Step::find_view:
      return "looking for the web view";
    case Step::sign_in:
      return "waiting for the sign-in form";
    case Step::wait_studio:
      return "waiting for the signed-in studio to connect";
    case Step::wait_editor:
      return "waiting for the actions editor";
    case Step::wait_card:
      return "waiting for the card on the overlay";
    case Step::wait_dialog:
      return "waiting for the save dialog";
    case Step::answer_dialog:
      return "answering the save dialog";
    case Step::wait_download:
      return "waiting for the download to end";
    case Step::read_status:
      return "reading the page's status line";
  }
  return "?";
}

class Driver {
 public:
  explicit Driver(Options options) : options_(std::move(options)) {}

  void start() { g_timeout_add(tick_ms, &Driver::on_tick, this); }

 private:
  static gboolean on_tick(gpointer data) {
    static_cast<Driver*>(data)->tick();
    return G_SOURCE_CONTINUE;
  }

  void go_to(Step step) {
    step_ = step;
    current_step = step_name(step);
  }

  void tick() {
    if (probing_ || answering_) return;
    switch (step_) {
      case Step::find_view:
        if ((view_ = find_view())) {
          g_signal_connect(webkit_web_view_get_context(view_), "download-started",
                           G_CALLBACK(&Driver::on_download_started), this);
          g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Driver::on_web_process_ended), this);
          go_to(Step::sign_in);
        }
        return;
      case Step::wait_dialog:
        if (GtkWidget* dialog = find_dialog()) answer(dialog);
        return;
      case Step::answer_dialog:
      case Step::wait_download:
        return;  // the dialog's answer and the download's signals move on from here
      case Step::sign_in:
      case Step::wait_studio:
      case Step::wait_editor:
      case Step::wait_card:
      case Step::read_status:
        probe();
        return;
    }
  }

  // The studio window's web view: the child of the toplevel titled "Vantorelle".
  static WebKitWebView* find_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
      GtkWindow* window = GTK_WINDOW(item->data);
      const char* title = gtk_window_get_title(window);
      if (!title || std::string_view(title) != "Vantorelle") continue;
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
      if (child && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
  }

  static GtkWidget* find_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(windows);
    return found;
  }

  // Scripts run in a world of their own: they see the page's document, the page sees nothing of them.
  void run_script(const char* script, GAsyncReadyCallback done) {
    webkit_web_view_evaluate_javascript(view_, script, -1, "vantorelle-harness", nullptr, nullptr, done,
                                        this);
  }

  void act(const char* script) { run_script(script, &Driver::on_action_done); }

  static void on_action_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) fail(std::string("a page script failed: ") + (error ? error->message : "no reason given"));
    g_object_unref(value);
  }

  void probe() {
    probing_ = true;
    run_script(probe_script, &Driver::on_probed);
  }

  static void on_probed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    self->probing_ = false;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
      // Between two documents (the bootstrap's redirect) there is nothing to read yet.
      g_clear_error(&error);
      return;
    }
    char* text = jsc_value_to_string(value);
    g_object_unref(value);
    const auto page = vt::parse_json(text ? text : "");
    g_free(text);
    if (!page || !page->is_object()) fail("the page probe gave no object");
    self->seen(*page);
  }

  // One step of the walk through the page, on what the page shows now.
  void seen(const vt::json& page) {
    const auto flag = [&](const char* name) { return page.value(name, false); };
    const auto text = [&](const char* name) { return page.value(name, std::string()); };
    switch (step_) {
      case Step::sign_in:
        if (flag("login")) {
          act(sign_in_script);
          go_to(Step::wait_studio);
        }
        return;
      case Step::wait_studio:
        if (!text("loginError").empty()) fail("the sign-in was refused: " + text("loginError"));
        if (flag("studio") && text("connection") == "Vantorelle connected") {
          act(R"js(document.querySelector('nav [data-page="creative"]').click();)js");
          go_to(Step::wait_editor);
        }
        return;
      case Step::wait_editor:
        if (flag("newAction")) {
          act(R"js(document.getElementById("ax-new").click();)js");
          go_to(Step::wait_card);
        }
        return;
      case Step::wait_card:
        if (text("overlay") == "1 card · 1080 × 1920") {
          preview_ = text("overlay");
          act(R"js(document.getElementById("ax-export").click();)js");
          go_to(Step::wait_dialog);
        }
        return;
      case Step::read_status:
        status_ = text("overlay");
        report();
        return;
      case Step::find_view:
      case Step::wait_dialog:
      case Step::answer_dialog:
      case Step::wait_download:
        return;
    }
  }

  // Reads the dialog's proposed name, points it at the chosen folder and, once that shows,
  // answers as the user would with its Save or Cancel button.
  void answer(GtkWidget* dialog) {
    go_to(Step::answer_dialog);
    dialog_ = GTK_DIALOG(g_object_ref(dialog));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    char* name = gtk_file_chooser_get_current_name(chooser);
    suggested_name_ = name ? name : "";
    g_free(name);
    if (!gtk_file_chooser_set_current_folder(chooser, options_.save_in.c_str()))
      fail("the dialog does not take the folder " + options_.save_in.string());
    answering_ = true;
    // The folder is read and painted in the dialog's loop; give it a moment before looking.
    g_timeout_add(800, &Driver::on_dialog_settled, this);
  }

  static gboolean on_dialog_settled(gpointer data) {
    auto* self = static_cast<Driver*>(data);
    if (!self->options_.screenshot) {
      self->respond();
      return G_SOURCE_REMOVE;
    }
    const char* argv[] = {"import", "-window", "root", self->options_.screenshot->c_str(), nullptr};
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                G_SPAWN_STDOUT_TO_DEV_NULL),
                       nullptr, nullptr, &pid, &error))
      fail(std::string("cannot run import: ") + (error ? error->message : "no reason given"));
    g_child_watch_add(pid, &Driver::on_screenshot_taken, self);
    return G_SOURCE_REMOVE;
  }

  static void on_screenshot_taken(GPid pid, gint status, gpointer data) {
    g_spawn_close_pid(pid);
    GError* error = nullptr;
    if (!g_spawn_check_wait_status(status, &error))
      fail(std::string("import failed: ") + (error ? error->message : "no reason given"));
    static_cast<Driver*>(data)->respond();
  }

  void respond() {
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog_));
    chosen_ = chosen ? chosen : "";
    g_free(chosen);
    const auto expected = options_.save_in / suggested_name_;
    if (!options_.cancel && chosen_ != expected.string())
      fail("the dialog chose " + chosen_ + " instead of " + expected.string());
    go_to(Step::wait_download);
    answering_ = false;
    gtk_dialog_response(dialog_, options_.cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    g_object_unref(dialog_);
    dialog_ = nullptr;
  }

  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    if (self->downloads_++ > 0) fail("a second download started");
    char* uri = nullptr;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
      uri = g_strdup(webkit_uri_request_get_uri(request));
    self->download_uri_ = uri ? uri : "";
    g_free(uri);
    g_signal_connect(download, "failed", G_CALLBACK(&Driver::on_download_failed), data);
    g_signal_connect(download, "finished", G_CALLBACK(&Driver::on_download_finished), data);
  }

  static void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    self->download_error_ = error && error->message ? error->message : "failed";
    self->download_cancelled_ =
        error && g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
  }

  // "finished" follows "failed" too: every download ends here.
  static void on_download_finished(WebKitDownload*, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    if (self->step_ != Step::wait_download) fail("the download ended before the dialog was answered");
    self->go_to(Step::read_status);
  }

  static void on_web_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    fail("the web view's process ended");
  }

  void report() {
    std::error_code ec;
    vt::json saved = nullptr;
    const auto expected = options_.save_in / suggested_name_;
    if (!options_.cancel) {
      if (!download_error_.empty()) fail("the download failed: " + download_error_);
      const auto size = std::filesystem::file_size(expected, ec);
      if (ec) fail("the download finished but " + expected.string() + " is missing: " + ec.message());
      saved = {{"path", expected.string()}, {"size", size}};
    } else if (!download_cancelled_) {
      fail("the cancelled dialog did not cancel the download: " +
           (download_error_.empty() ? std::string("it finished") : download_error_));
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(options_.save_in, ec))
      left.push_back(entry.path().filename().string());
    const vt::json line = {{"suggestedName", suggested_name_},
                           {"chosen", chosen_},
                           {"downloadUrl", download_uri_},
                           {"cancelled", download_cancelled_},
                           {"saved", saved},
                           {"folder", left},
                           {"preview", preview_},
                           {"status", status_}};
    std::fputs((vt::dump_json(line) + "\n").c_str(), stdout);
    vt::exit_process(0);
  }

  Options options_;
  Step step_ = Step::find_view;
  WebKitWebView* view_ = nullptr;
  GtkDialog* dialog_ = nullptr;
  bool probing_ = false;    // a probe is on its way: one at a time
  bool answering_ = false;  // the dialog is being answered: no ticks meanwhile
  int downloads_ = 0;
  std::string suggested_name_;
  std::string chosen_;
  std::string download_uri_;
  std::string download_error_;
  bool download_cancelled_ = false;
  std::string preview_;
  std::string status_;
};

}  // namespace

int main(int argc, char** argv) {
  vt::prepare_process_signals();
  const Options options = read_options(argc, argv);
  vt::setup_logging();

  // Whatever hangs, the run ends with a failure that says where it was.
  std::thread([] {
    std::this_thread::sleep_for(deadline);
    fail(std::string("gave up after 60 s while ") + current_step.load());
  }).detach();

  vt::test::FakeServicesOptions fake_options;
  fake_options.demo = true;  // the demo account; its viewer events are kept out of the way
  fake_options.demo_interval = std::chrono::hours(1);
  vt::test::FakeServices fakes(fake_options);

  auto relay = vt::parse_web_url(fakes.relay_url());
  auto services = vt::parse_web_url(fakes.base_url());
  if (!relay || !services) fail("the fake services' addresses do not parse");
  vt::ServerConfig config{options.content,
                          *relay,
                          vt::admin_url(*services, "/api/catalog-public"),
                          vt::admin_url(*services, "/api/version"),
                          *services,
                          fakes.key().public_key()};
  vt::Runtime runtime(vt::worker_threads_from_environment());
  auto started = vt::start(runtime, std::move(config));
  if (!started) fail("the local host did not start: " + started.error().text);

  // The driver's timer runs once the window's loop does, and keeps running in the dialog's loop.
  Driver driver(options);
  driver.start();
  const auto failure = vt::run_studio_window(started->base_url, started->launch_url);
  fail("the studio window did not open: " + failure.text);
}
