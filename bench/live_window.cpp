// The studio window as the program runs it (the local host and the window in one process, the
// window's own code and settings), for bench/live-page. Two uses:
//
//   vantorelle-live-window --content DIR --relay URL --services URL --relay-key PEM-FILE
//   vantorelle-live-window --page URL
//
// The first starts the host against those services, signs in with the demo account through the
// page as a user would, prints {"ready":"signed-in"} once the link is connected, and then takes
// one command a line on standard input, answering each with one JSON line once the page shows it:
// `dashboard` ({"view":"dashboard"}), `settings` ({"view":"settings"}, a view that shows no live
// event), `playing` (Tumblo launched from the Games page and running:
// {"view":"playing","frame":[w,h]}, the game frame's size in view pixels) and `counts` (the
// counters and the feeds' rows). The second opens the window on any page (a floor page of the
// benchmark) with the same window and view settings, and prints {"ready":"page"} once it has
// loaded. Between commands nothing of this driver runs, so the process costs what the program
// costs. Exits 1 with "live-window: <what failed>" on standard error when a step fails.
#include "desktop/src/main/window.hpp"
#include "desktop/window_harness/studio_view.hpp"
#include "http/remote_address.hpp"
#include "identity/relay_key.hpp"
#include "lib/json/json_read.hpp"
#include "lib/log/log_setup.hpp"
#include "lib/runtime/runtime.hpp"
#include "start/process_signals.hpp"
#include "start/start.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

constexpr guint tick_ms = 100;

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "live-window: %s\n", text.c_str());
  vt::exit_process(1);
}

void say(const vt::json& line) {
  std::fputs((vt::dump_json(line) + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// What the page shows, read in one go.
constexpr const char* probe_script = R"js(
(() => {
  const element = (id) => document.getElementById(id);
  const shown = (id) => !!element(id) && !element(id).closest(".hidden") && element(id).getClientRects().length > 0;
  const number = (id) => Number((element(id)?.textContent ?? "").replace(/[^0-9]/g, "") || -1);
  const frame = element("game-frame");
  let frameReady = false;
  try {
    frameReady = !!frame && frame.src.includes("/play/") && frame.contentDocument?.readyState === "complete";
  } catch {
    frameReady = false;
  }
  const box = frame?.getBoundingClientRect();
  return JSON.stringify({
    loaded: document.readyState === "complete",
    login: document.readyState === "complete" && shown("login-form"),
    loginError: element("login-error")?.textContent ?? "",
    connected: shown("studio") && element("connection-label")?.textContent === "Vantorelle connected",
    dashboard: shown("page-dashboard"),
    settings: shown("page-settings"),
    playable: !!document.querySelector('.game-card[data-game-id="tumblo"] button.primary'),
    playing: shown("page-playing") && frameReady,
    frame: box ? [Math.round(box.width), Math.round(box.height)] : null,
    events: number("events-count"),
    actions: number("actions-count"),
    feed: element("event-feed")?.children.length ?? -1,
    rail: element("rail-feed")?.children.length ?? -1,
  });
})()
)js";

enum class Goal { none, page_loaded, signed_in, dashboard, settings, games, playing, counts };

class Driver {
 public:
  explicit Driver(bool studio) : studio_(studio) {}

  void start() {
    aim(studio_ ? Goal::signed_in : Goal::page_loaded);
    if (studio_) {
      GIOChannel* input = g_io_channel_unix_new(0);
      g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &Driver::on_input,
                     this);
    }
  }

 private:
  // Starts the probe's timer until `goal` is reached; no timer runs while there is none.
  void aim(Goal goal) {
    goal_ = goal;
    if (!timer_) timer_ = g_timeout_add(tick_ms, &Driver::on_tick, this);
  }

  void reached(const vt::json& line) {
    goal_ = Goal::none;
    say(line);
  }

  static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    gchar* line = nullptr;
    if (!(condition & G_IO_IN) ||
        g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
      // Standard input closed: the benchmark is done with the window.
      vt::exit_process(0);
    }
    std::string command = line ? line : "";
    g_free(line);
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    self->command(command);
    return G_SOURCE_CONTINUE;
  }

  void command(const std::string& name) {
    if (goal_ != Goal::none) fail("command " + name + " came before the last one was done");
    if (name == "dashboard") {
      act(R"js(document.querySelector('nav [data-page="dashboard"]').click();)js");
      aim(Goal::dashboard);
    } else if (name == "settings") {
      act(R"js(document.querySelector('nav [data-page="settings"]').click();)js");
      aim(Goal::settings);
    } else if (name == "playing") {
      act(R"js(document.querySelector('nav [data-page="games"]').click();)js");
      aim(Goal::games);
    } else if (name == "counts") {
      aim(Goal::counts);
    } else {
      fail("unknown command " + name);
    }
  }

  static gboolean on_tick(gpointer data) {
    auto* self = static_cast<Driver*>(data);
    if (self->goal_ == Goal::none) {
      self->timer_ = 0;
      return G_SOURCE_REMOVE;
    }
    if (!self->view_ && !(self->view_ = find_view())) return G_SOURCE_CONTINUE;
    if (!self->probing_) {
      self->probing_ = true;
      webkit_web_view_evaluate_javascript(self->view_, probe_script, -1, "vantorelle-bench", nullptr, nullptr,
                                          &Driver::on_probed, self);
    }
    return G_SOURCE_CONTINUE;
  }

  static WebKitWebView* find_view() {
    WebKitWebView* found = vt::test::find_studio_view();
    if (found)
      g_signal_connect(found, "web-process-terminated",
                       G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                         fail("the web process ended");
                       }),
                       nullptr);
    return found;
  }

  void act(const char* script) {
    webkit_web_view_evaluate_javascript(
        view_, script, -1, "vantorelle-bench", nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value)
            fail(std::string("a page script failed: ") + (error ? error->message : "no reason given"));
          g_object_unref(value);
        },
        nullptr);
  }

  static void on_probed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    self->probing_ = false;
    // Between two documents (the bootstrap's redirect) there is nothing to read yet.
    const auto page = vt::test::evaluated_json(source, result);
    if (!page) return;
    if (!page->is_object()) fail("the page probe gave no object");
    self->seen(*page);
  }

  void seen(const vt::json& page) {
    const auto flag = [&](const char* name) { return page.value(name, false); };
    switch (goal_) {
      case Goal::none:
        return;
      case Goal::page_loaded:
        if (flag("loaded")) reached({{"ready", "page"}});
        return;
      case Goal::signed_in:
        if (!page.value("loginError", std::string()).empty())
          fail("the sign-in was refused: " + page.value("loginError", std::string()));
        if (flag("login") && !signing_in_) {
          signing_in_ = true;
          act(R"js(document.getElementById("email").value = "demo@vantorelle.test";
                   document.getElementById("password").value = "demo-password";
                   document.getElementById("login-submit").click();)js");
        }
        if (flag("connected")) reached({{"ready", "signed-in"}});
        return;
      case Goal::dashboard:
        if (flag("dashboard")) reached({{"view", "dashboard"}});
        return;
      case Goal::settings:
        if (flag("settings")) reached({{"view", "settings"}});
        return;
      case Goal::games:
        if (flag("playable")) {
          act(R"js(document.querySelector('.game-card[data-game-id="tumblo"] button.primary').click();)js");
          goal_ = Goal::playing;
        }
        return;
      case Goal::playing:
        if (flag("playing")) reached({{"view", "playing"}, {"frame", page["frame"]}});
        return;
      case Goal::counts:
        reached({{"events", page["events"]},
                 {"actions", page["actions"]},
                 {"feed", page["feed"]},
                 {"rail", page["rail"]}});
        return;
    }
  }

  const bool studio_;
  Goal goal_ = Goal::none;
  guint timer_ = 0;
  bool probing_ = false;
  bool signing_in_ = false;
  WebKitWebView* view_ = nullptr;
};

std::map<std::string, std::string> read_options(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (i + 1 >= argc || (name != "--page" && name != "--content" && name != "--relay" &&
                          name != "--services" && name != "--relay-key"))
      fail("unknown or incomplete option " + name +
           "\nusage: vantorelle-live-window --content DIR --relay URL --services URL --relay-key PEM-FILE"
           "\n       vantorelle-live-window --page URL");
    options[name] = argv[i + 1];
  }
  if (!options.contains("--page"))
    for (const char* needed : {"--content", "--relay", "--services", "--relay-key"})
      if (!options.contains(needed)) fail(std::string(needed) + " is required");
  return options;
}

boost::urls::url url_option(const std::map<std::string, std::string>& options, const std::string& name) {
  auto url = vt::parse_web_url(options.at(name));
  if (!url) fail(name + " is not a URL: " + options.at(name));
  return *url;
}

}  // namespace

int main(int argc, char** argv) {
  vt::prepare_process_signals();
  const auto options = read_options(argc, argv);
  vt::setup_logging();

  if (const auto page = options.find("--page"); page != options.end()) {
    Driver driver(false);
    driver.start();
    const auto failure = vt::run_studio_window(page->second, page->second);
    fail("the window did not open: " + failure.text);
  }

  std::ifstream key_file(options.at("--relay-key"));
  const std::string pem((std::istreambuf_iterator<char>(key_file)), std::istreambuf_iterator<char>());
  const auto key = vt::parse_relay_key_pem(pem);
  if (!key) fail("--relay-key does not hold an Ed25519 public key");
  const auto services = url_option(options, "--services");
  vt::ServerConfig config{options.at("--content"),
                          url_option(options, "--relay"),
                          vt::admin_url(services, "/api/catalog-public"),
                          vt::admin_url(services, "/api/version"),
                          services,
                          *key};
  vt::Runtime runtime(vt::worker_threads_from_environment());
  auto started = vt::start(runtime, std::move(config));
  if (!started) fail("the local host did not start: " + started.error().text);

  Driver driver(true);
  driver.start();
  const auto failure = vt::run_studio_window(started->base_url, started->launch_url);
  fail("the window did not open: " + failure.text);
}
