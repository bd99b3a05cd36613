// Runs the studio window as the program does, in one process with the fake services and the local
// host, and drives it through the web view the way a user would. Built for tests/desktop only;
// the program itself knows nothing of it. Three walks, each after signing in with the demo account:
//
//   vantorelle-window-harness --content DIR --save-in DIR [--cancel] [--exports N] [--screenshot FILE]
//   vantorelle-window-harness --content DIR --playing --shots DIR [--openings N]
//   vantorelle-window-harness --content DIR --editor --shots DIR [--openings N]
//   vantorelle-window-harness --content DIR --tour --shots DIR
//
// The export walk puts a card on the overlay, presses "Export transparent PNG" N times (default 1)
// and answers each save dialog that appears: --save-in is the folder chosen in it (the proposed
// name is kept), --cancel answers with Cancel instead, --screenshot takes `import -window root
// FILE` while the first dialog is open. It reports the folder each dialog opened in.
//
// The playing walk starts Tumblo with viewer events flowing, waits until the rail's feed is longer
// than the rail, and takes a screenshot of the window at its default size and at its minimum
// size with the rail's geometry; then it opens the "Reset progress" dialog N times (default 10).
// The editor walk makes an unsaved change in the actions editor and opens "Discard unsaved
// actions?" N times by picking the other game. Each opening notes whether the dialog is shown in
// the first frame after the click and how long its entrance lasts; it is photographed (the whole
// screen, into --shots) once its entrance has ended and the view's frames have caught up with the
// page, its dialog's geometry read, and the dialog cancelled. The tour visits every view at the
// default size and then at the minimum one, Now playing once with each game, the actions editor
// with an action open, its number fields set to their largest values; it measures each view once
// it has settled and photographs it (the whole screen) once the view's frames have caught up with
// the page. The tests judge the pictures and the measures.
//
// Prints one JSON line and exits 0 once done; prints "harness: <what failed>" on standard error
// and exits 1 on any failure or after 240 s.
#include "desktop/src/main/window.hpp"
#include "desktop/window_harness/studio_view.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "lib/json/json_read.hpp"
#include "lib/log/log_setup.hpp"
#include "lib/runtime/runtime.hpp"
#include "start/process_signals.hpp"
#include "start/start.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Only ends a hang: every step waits for what the page or the toolkit reports.
constexpr auto deadline = 240s;
constexpr guint tick_ms = 200;
// How often the screen is looked at for the page's mark.
constexpr guint mark_poll_ms = 50;
constexpr int default_width = 1360, default_height = 860;
constexpr int minimum_width = 1024, minimum_height = 680;

enum class Walk { export_overlay, playing, editor, tour };

struct Options {
  Walk walk = Walk::export_overlay;
  std::filesystem::path content;
  std::filesystem::path save_in;
  bool cancel = false;
  int exports = 1;
  std::optional<std::string> screenshot;
  std::filesystem::path shots;
  int openings = 10;
};

// What the watchdog names when time runs out; always a string literal.
std::atomic<const char*> current_step{"starting"};

[[noreturn]] void fail(const std::string& text) {
  std::fprintf(stderr, "harness: %s\n", text.c_str());
  vt::exit_process(1);
}

int count_option(const std::string& name, const std::string& value) {
  try {
    const int count = std::stoi(value);
    if (count >= 1 && count <= 100) return count;
  } catch (const std::exception&) {
  }
  fail(name + " takes a count from 1 to 100");
}

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--cancel") {
      options.cancel = true;
    } else if (name == "--playing") {
      options.walk = Walk::playing;
    } else if (name == "--editor") {
      options.walk = Walk::editor;
    } else if (name == "--tour") {
      options.walk = Walk::tour;
    } else if ((name == "--content" || name == "--save-in" || name == "--screenshot" || name == "--shots" ||
                name == "--exports" || name == "--openings") &&
               i + 1 < argc) {
      const std::string value = argv[++i];
      if (name == "--content")
        options.content = value;
      else if (name == "--save-in")
        options.save_in = value;
      else if (name == "--screenshot")
        options.screenshot = value;
      else if (name == "--shots")
        options.shots = value;
      else if (name == "--exports")
        options.exports = count_option(name, value);
      else
        options.openings = count_option(name, value);
    } else {
      fail("unknown or incomplete option " + name);
    }
  }
  if (options.content.empty()) fail("--content is required");
  if (options.walk == Walk::export_overlay && options.save_in.empty()) fail("--save-in is required");
  if (options.walk != Walk::export_overlay && options.shots.empty()) fail("--shots is required");
  return options;
}

// What the page shows, read in one go at each tick. Rectangles are [left, top, width, height] in
// the view's pixels.
constexpr const char* probe_script = R"js(
(() => {
  const element = (id) => document.getElementById(id);
  const shown = (id) => !!element(id) && !element(id).closest(".hidden");
  const text = (id) => element(id)?.textContent ?? "";
  const box = (found) => {
    if (!found) return null;
    const r = found.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  };
  const frame = element("game-frame");
  let frameReady = false;
  try {
    frameReady = !!frame && frame.src.includes("/play/") && frame.contentDocument?.readyState === "complete";
  } catch {
    frameReady = false;
  }
  const feed = element("rail-feed");
  const controls = document.querySelectorAll("#action-buttons button");
  return JSON.stringify({
    // The form is in the page's markup from the start, before its deferred script has wired it:
    // a click then would submit it natively instead of signing in.
    login: document.readyState === "complete" && shown("login-form"),
    loginError: text("login-error"),
    studio: shown("studio"),
    connection: text("connection-label"),
    newAction: !!document.querySelector("#ax-new:not([disabled])"),
    overlay: text("ax-status"),
    playable: !!document.querySelector('.game-card[data-game-id="tumblo"] button.primary'),
    playing: shown("page-playing") && shown("playing-tools") && frameReady &&
      !!document.querySelector("#action-buttons button.danger"),
    feedFull: !!feed && feed.children.length > 0 && feed.scrollHeight > feed.clientHeight + 20,
    otherGame: !!document.querySelector(".ax-game-tab:not(.chosen)"),
    dirty: !!document.querySelector(".save-button.dirty"),
    dialog: shown("vt-dialog"),
    viewport: [window.innerWidth, window.innerHeight],
    scrollTop: document.scrollingElement.scrollTop,
    layout: box(element("playing-tools")),
    stage: shown("page-playing") ? box(element("game-stage")) : null,
    rail: box(document.querySelector(".live-rail")),
    feed: box(feed),
    last: box(controls[controls.length - 1]),
    lastText: controls.length ? controls[controls.length - 1].textContent : "",
    dialogBox: box(document.querySelector(".vt-dialog")),
    ok: box(element("vt-dialog-ok")),
    okText: text("vt-dialog-ok"),
    dialogTitle: text("vt-dialog-title"),
    focused: document.activeElement === element("vt-dialog-ok"),
    title: box(element("page-title")),
    brand: box(document.querySelector(".sidebar .brand strong")),
  });
})()
)js";

constexpr const char* sign_in_script = R"js(
document.getElementById("email").value = "demo@vantorelle.test";
document.getElementById("password").value = "demo-password";
document.getElementById("login-submit").click();
)js";

// The tour's stops, in order at each size: what brings the view up, and when it has settled.
struct TourStop {
  const char* name;
  const char* action;
  const char* ready;  // an expression over the probe's helpers
};

constexpr TourStop tour_stops[] = {
    {"dashboard", R"js(document.querySelector('nav [data-page="dashboard"]').click();)js",
     R"js(shown("page-dashboard"))js"},
    {"games", R"js(document.querySelector('nav [data-page="games"]').click();)js",
     R"js(shown("page-games") && covers("#game-grid img", 2))js"},
    {"playing-tumblo",
     R"js(document.querySelector('.game-card[data-game-id="tumblo"] button.primary').click();)js",
     R"js(shown("page-playing") && gameReady() && feedEntries() >= 8)js"},
    {"playing-arena",
     R"js(document.querySelector('nav [data-page="games"]').click();
          document.querySelector('.game-card[data-game-id="qorva-stars"] button.primary').click();)js",
     R"js(shown("emulator-panel") && text("emulator-step") === "Could not start the game" &&
          text("emulator-game") === "Demo brawler")js"},
    {"editor", R"js(document.querySelector('nav [data-page="creative"]').click();)js",
     R"js(shown("page-creative") && !!document.querySelector("#ax-new:not([disabled])") &&
          covers(".ax-game-cover", 2))js"},
    {"editor-action", R"js(document.getElementById("ax-new").click();)js", R"js(shown("ax-editor"))js"},
    {"settings", R"js(document.querySelector('nav [data-page="settings"]').click();)js",
     R"js(shown("page-settings"))js"},
};

// Measures the view as it stands, once each number field in sight holds its largest value.
// Rectangles as in probe_script.
constexpr const char* tour_probe_head = R"js(
(() => {
  const element = (id) => document.getElementById(id);
  const shown = (id) => !!element(id) && !element(id).closest(".hidden") && element(id).getClientRects().length > 0;
  const text = (id) => element(id)?.textContent ?? "";
  const covers = (selector, count) => {
    const list = [...document.querySelectorAll(selector)];
    return list.length >= count && list.every((img) => img.complete && img.naturalWidth > 0);
  };
  const gameReady = () => {
    try {
      return element("game-frame").src.includes("/play/") && element("game-frame").contentDocument?.readyState === "complete";
    } catch {
      return false;
    }
  };
  const feedEntries = () => element("rail-feed")?.children.length ?? 0;
  const inSight = (found) => found.getClientRects().length > 0 && !found.closest(".hidden");
  const numbers = [...document.querySelectorAll("input[type=number]")].filter(inSight).map((input) => {
    if (input.max) input.value = input.max;
    return [input.id, input.value, input.scrollWidth <= input.clientWidth];
  });
  // Words of the match box that are drawn over two lines.
  const broken = [];
  for (const dd of [...document.querySelectorAll("#emulator-match dd")].filter(inSight)) {
    const node = dd.firstChild;
    for (const word of (node?.textContent ?? "").matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, word.index);
      range.setEnd(node, word.index + word[0].length);
      if (range.getClientRects().length > 1) broken.push(word[0]);
    }
  }
  const feed = element("rail-feed");
  let wholeEntries = 0;
  if (feed && inSight(feed)) {
    const box = feed.getBoundingClientRect();
    for (const entry of feed.children) {
      const r = entry.getBoundingClientRect();
      if (r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5) wholeEntries += 1;
    }
  }
  const layout = element("playing-tools");
  return JSON.stringify({
    ready: )js";
constexpr const char* tour_probe_tail = R"js(,
    viewport: [window.innerWidth, window.innerHeight],
    // How far the page reaches past the window (its scroll bars aside), across and down.
    overflow: [
      document.scrollingElement.scrollWidth - document.scrollingElement.clientWidth,
      document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight,
    ],
    numbers,
    broken,
    wholeEntries,
    layout: layout && inSight(layout) ? layout.getBoundingClientRect().height : null,
  });
})()
)js";

// Ends once every finite animation or transition running in the page has finished, then shows
// `colour` in a small mark at the view's top left corner, above everything, and gives the
// mark's middle in view pixels. Frames reach the screen in order: once the mark shows there,
// so does everything the page held when it was set.
constexpr const char* catch_up_script = R"js(
const running = document.getAnimations().filter(
  (animation) => animation.playState === "running" && animation.effect?.getComputedTiming().endTime !== Infinity);
await Promise.all(running.map((animation) => animation.finished.catch(() => null)));
let mark = document.getElementById("vantorelle-harness-mark");
if (!mark) {
  mark = document.createElement("div");
  mark.id = "vantorelle-harness-mark";
  mark.style.cssText =
    "position: fixed; left: 0; top: 0; width: 4px; height: 4px; z-index: 2147483647; pointer-events: none";
  document.body.append(mark);
}
mark.style.background = colour;
// The top left corner, since a scroll bar that comes or goes moves the right and bottom edges.
const box = mark.getBoundingClientRect();
return JSON.stringify([Math.floor(box.left + box.width / 2), Math.floor(box.top + box.height / 2)]);
)js";

// Clicks what opens the page's dialog (`opener`) and reports, in the first frame after the click,
// whether the dialog is shown, and when its entrance animations end (ms after they start).
constexpr const char* open_dialog_script = R"js(
document.querySelector(opener).click();
await new Promise((resolve) => requestAnimationFrame(resolve));
const backdrop = document.getElementById("vt-dialog");
const style = backdrop && getComputedStyle(backdrop);
const ends = document.getAnimations()
  .filter((animation) => backdrop?.contains(animation.effect?.target))
  .map((animation) => animation.effect.getComputedTiming().endTime);
return JSON.stringify({
  shownInFirstFrame: !!style && !backdrop.closest(".hidden") && style.display !== "none" && style.visibility !== "hidden",
  entranceMs: ends.length ? Math.max(...ends) : null,
});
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
  wait_games,
  wait_game,
  wait_size,
  wait_dirty,
  open_dialog,
  shoot_dialog,
  wait_closed,
  tour_wait,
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
    case Step::wait_games:
      return "waiting for Tumblo's card on the Games page";
    case Step::wait_game:
      return "waiting for Tumblo to run with a full feed";
    case Step::wait_size:
      return "waiting for the window's new size";
    case Step::wait_dirty:
      return "waiting for the unsaved change";
    case Step::open_dialog:
      return "opening the page's dialog";
    case Step::shoot_dialog:
      return "photographing the page once the view's frames have caught up with it";
    case Step::wait_closed:
      return "waiting for the page's dialog to close";
    case Step::tour_wait:
      return "waiting for a view of the tour to settle";
  }
  return "?";
}

// Takes `import -window root FILE` and calls `done` once the picture is written.
void take_screenshot(const std::string& file, std::function<void()> done) {
  const char* argv[] = {"import", "-window", "root", file.c_str(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_STDOUT_TO_DEV_NULL),
                     nullptr, nullptr, &pid, &error))
    fail(std::string("cannot run import: ") + (error ? error->message : "no reason given"));
  auto* held = new std::function<void()>(std::move(done));
  g_child_watch_add(
      pid,
      [](GPid child, gint status, gpointer data) {
        g_spawn_close_pid(child);
        std::unique_ptr<std::function<void()>> then(static_cast<std::function<void()>*>(data));
        GError* failure = nullptr;
        if (!g_spawn_check_wait_status(status, &failure))
          fail(std::string("import failed: ") + (failure ? failure->message : "no reason given"));
        (*then)();
      },
      held);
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
        if ((view_ = vt::test::find_studio_view())) {
          g_signal_connect(webkit_web_view_get_context(view_), "download-started",
                           G_CALLBACK(&Driver::on_download_started), this);
          g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Driver::on_web_process_ended), this);
          go_to(Step::sign_in);
        }
        return;
      case Step::wait_dialog:
        if (GtkWidget* dialog = find_dialog()) answer(dialog);
        return;
      case Step::open_dialog:
        open_dialog();
        return;
      case Step::tour_wait:
        tour_probe();
        return;
      case Step::answer_dialog:
      case Step::wait_download:
      case Step::shoot_dialog:
        return;  // their own callbacks move on from here
      case Step::sign_in:
      case Step::wait_studio:
      case Step::wait_editor:
      case Step::wait_card:
      case Step::read_status:
      case Step::wait_games:
      case Step::wait_game:
      case Step::wait_size:
      case Step::wait_dirty:
      case Step::wait_closed:
        probe();
        return;
    }
  }

  static GtkWidget* find_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
      GtkWidget* widget = GTK_WIDGET(item->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_mapped(widget)) continue;
      // Shown before its folder is applied, the dialog has none yet: looked at once it has.
      char* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(widget));
      if (folder) found = widget;
      g_free(folder);
    }
    g_list_free(windows);
    return found;
  }

  // Where the view's top left corner is on the screen.
  vt::json view_origin() const {
    gint x = 0, y = 0;
    if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view_))) gdk_window_get_origin(window, &x, &y);
    return vt::json::array({x, y});
  }

  // Scripts run in a world of their own: they see the page's document, the page sees nothing of them.
  void run_script(const char* script, GAsyncReadyCallback done) {
    webkit_web_view_evaluate_javascript(view_, script, -1, "vantorelle-harness", nullptr, nullptr, done,
                                        this);
  }

  void act(const char* script) { run_script(script, &Driver::on_action_done); }

  // Runs `body` as an async function in the harness's world with one string argument; `done`
  // gets the string it resolves to through async_text.
  void run_async(const char* body, const char* name, const std::string& value, GAsyncReadyCallback done) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, name, "s", value.c_str());
    webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_dict_end(&arguments),
                                                   "vantorelle-harness", nullptr, nullptr, done, this);
  }

  static vt::json async_result(GObject* source, GAsyncResult* result, const char* what) {
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) fail(std::string(what) + ": " + (error ? error->message : "no reason given"));
    char* text = jsc_value_to_string(value);
    g_object_unref(value);
    auto parsed = vt::parse_json(text ? text : "");
    g_free(text);
    if (!parsed) fail(std::string(what) + " gave no JSON");
    return *parsed;
  }

  // Photographs the whole screen into `file` once the view's frames have caught up with the page
  // as it stands, its animations ended (catch_up_script), then calls `done`.
  void photograph_caught_up(std::string file, std::function<void()> done) {
    // A new colour at each picture: the last one's mark may still be on the screen.
    static constexpr std::array<std::array<int, 3>, 4> colours{
        {{255, 0, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0}}};
    mark_colour_ = colours[marks_++ % colours.size()];
    mark_file_ = std::move(file);
    mark_done_ = std::move(done);
    const std::string css = "rgb(" + std::to_string(mark_colour_[0]) + ", " +
                            std::to_string(mark_colour_[1]) + ", " + std::to_string(mark_colour_[2]) + ")";
    current_step = "waiting for the page's animations to end before a picture";
    run_async(catch_up_script, "colour", css, &Driver::on_marked);
  }

  static void on_marked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    const vt::json at = async_result(source, result, "the page's mark could not be set");
    self->mark_in_view_x_ = at[0].get<int>();
    self->mark_in_view_y_ = at[1].get<int>();
    current_step = "looking on the screen for the page's mark before a picture";
    self->mark_polls_ = 0;
    self->look_for_mark();
  }

  // Looks at the mark's pixel on the screen until it shows the mark, then photographs the screen;
  // a picture that does not show it is taken again.
  void look_for_mark() { g_timeout_add(mark_poll_ms, &Driver::on_mark_poll, this); }

  static gboolean on_mark_poll(gpointer data) {
    auto* self = static_cast<Driver*>(data);
    // Where the mark is on the screen now: on a busy machine the window manager may still be
    // placing the window when the page sets the mark.
    const vt::json origin = self->view_origin();
    self->mark_x_ = origin[0].get<int>() + self->mark_in_view_x_;
    self->mark_y_ = origin[1].get<int>() + self->mark_in_view_y_;
    GdkPixbuf* pixel =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), self->mark_x_, self->mark_y_, 1, 1);
    const bool shown = self->shows_mark(pixel, 0, 0);
    // Said once, so that a picture that never comes tells what the screen showed instead.
    if (!shown && ++self->mark_polls_ == 200) {
      std::fprintf(stderr,
                   "harness: after 200 looks the mark is not at (%d, %d) on the screen, which shows %s\n",
                   self->mark_x_, self->mark_y_, colour_text(pixel).c_str());
      take_screenshot(self->mark_file_ + ".without-mark.png", [] {});
    }
    if (pixel) g_object_unref(pixel);
    if (!shown) return G_SOURCE_CONTINUE;
    take_screenshot(self->mark_file_, [self] {
      GError* error = nullptr;
      GdkPixbuf* picture = gdk_pixbuf_new_from_file(self->mark_file_.c_str(), &error);
      if (!picture)
        fail("cannot read " + self->mark_file_ + ": " + (error ? error->message : "no reason given"));
      const bool kept = self->shows_mark(picture, self->mark_x_, self->mark_y_);
      g_object_unref(picture);
      if (!kept) return self->look_for_mark();
      auto done = std::move(self->mark_done_);
      done();
    });
    return G_SOURCE_REMOVE;
  }

  static std::string colour_text(GdkPixbuf* pixel) {
    if (!pixel) return "nothing (outside the screen)";
    const guchar* bytes = gdk_pixbuf_get_pixels(pixel);
    return "rgb(" + std::to_string(bytes[0]) + ", " + std::to_string(bytes[1]) + ", " +
           std::to_string(bytes[2]) + ")";
  }

  bool shows_mark(GdkPixbuf* picture, int x, int y) const {
    if (!picture || x < 0 || y < 0 || x >= gdk_pixbuf_get_width(picture) ||
        y >= gdk_pixbuf_get_height(picture))
      return false;
    const guchar* pixel = gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) +
                          x * gdk_pixbuf_get_n_channels(picture);
    for (std::size_t i = 0; i < mark_colour_.size(); ++i)
      if (std::abs(pixel[i] - mark_colour_[i]) > 8) return false;
    return true;
  }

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
    // Between two documents (the bootstrap's redirect) there is nothing to read yet.
    const auto page = vt::test::evaluated_json(source, result);
    if (!page) return;
    if (!page->is_object()) fail("the page probe gave no object");
    self->seen(*page);
  }

  // Signed in a moment ago, the studio may still read the open game again once the account's
  // link state comes in; a "+ New action" pressed while it did is lost, and is pressed again.
  void add_action_again_if_lost(const vt::json& page) {
    if (!page.value("dirty", false) && page.value("newAction", false))
      act(R"js(document.getElementById("ax-new").click();)js");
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
          if (options_.walk == Walk::tour) {
            next_stop();
          } else if (options_.walk == Walk::playing) {
            act(R"js(document.querySelector('nav [data-page="games"]').click();)js");
            go_to(Step::wait_games);
          } else {
            act(R"js(document.querySelector('nav [data-page="creative"]').click();)js");
            go_to(Step::wait_editor);
          }
        }
        return;
      case Step::wait_editor:
        if (options_.walk == Walk::editor && flag("newAction") && flag("otherGame")) {
          act(R"js(document.getElementById("ax-new").click();)js");
          go_to(Step::wait_dirty);
        } else if (options_.walk == Walk::export_overlay && flag("newAction")) {
          act(R"js(document.getElementById("ax-new").click();)js");
          go_to(Step::wait_card);
        }
        return;
      case Step::wait_card:
        if (text("overlay") == "1 card · 1080 × 1920") {
          preview_ = text("overlay");
          act(R"js(document.getElementById("ax-export").click();)js");
          go_to(Step::wait_dialog);
        } else {
          add_action_again_if_lost(page);
        }
        return;
      case Step::read_status:
        status_ = text("overlay");
        if (++exported_ < options_.exports) {
          act(R"js(document.getElementById("ax-export").click();)js");
          go_to(Step::wait_dialog);
          return;
        }
        report_export();
        return;
      case Step::wait_games:
        if (flag("playable")) {
          act(R"js(document.querySelector('.game-card[data-game-id="tumblo"] button.primary').click();)js");
          go_to(Step::wait_game);
        }
        return;
      case Step::wait_game:
        if (flag("playing") && flag("feedFull")) note_rail(page);
        return;
      case Step::wait_size:
        if (page["viewport"] != vt::json::array({wanted_width_, wanted_height_})) return;
        if (options_.walk == Walk::tour)
          next_stop();
        else
          note_rail(page);
        return;
      case Step::wait_dirty:
        if (flag("dirty"))
          go_to(Step::open_dialog);
        else
          add_action_again_if_lost(page);
        return;
      case Step::wait_closed:
        if (!flag("dialog") && (options_.walk != Walk::editor || flag("dirty"))) {
          if (static_cast<int>(openings_.size()) == options_.openings)
            report_dialogs();
          else
            go_to(Step::open_dialog);
        }
        return;
      case Step::find_view:
      case Step::wait_dialog:
      case Step::answer_dialog:
      case Step::wait_download:
      case Step::open_dialog:
      case Step::shoot_dialog:
      case Step::tour_wait:
        return;
    }
  }

  // ---- the tour: every view at the default size, then at the minimum

  // Brings up the tour's next view, or the minimum size after the last one, or reports.
  void next_stop() {
    if (stop_ == std::size(tour_stops)) {
      if (wanted_width_ == minimum_width) {
        const vt::json line = {{"origin", view_origin()}, {"stops", stops_}};
        std::fputs((vt::dump_json(line) + "\n").c_str(), stdout);
        vt::exit_process(0);
      }
      stop_ = 0;
      resize(minimum_width, minimum_height);
      return;
    }
    act(tour_stops[stop_].action);
    go_to(Step::tour_wait);
  }

  void tour_probe() {
    probing_ = true;
    const std::string script = std::string(tour_probe_head) + tour_stops[stop_].ready + tour_probe_tail;
    run_script(script.c_str(), &Driver::on_tour_probed);
  }

  static void on_tour_probed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    self->probing_ = false;
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) fail(std::string("the tour's probe failed: ") + (error ? error->message : "no reason given"));
    char* text = jsc_value_to_string(value);
    g_object_unref(value);
    auto page = vt::parse_json(text ? text : "");
    g_free(text);
    if (!page || !page->is_object()) fail("the tour's probe gave no object");
    if (!page->value("ready", false)) return;
    // Settled: photographed as it stands, the probe's measures kept beside the picture.
    self->go_to(Step::shoot_dialog);
    const auto& viewport = (*page)["viewport"];
    const auto shot = (self->options_.shots / (std::string(tour_stops[self->stop_].name) + "-" +
                                               std::to_string(viewport[0].get<int>()) + "x" +
                                               std::to_string(viewport[1].get<int>()) + ".png"))
                          .string();
    (*page)["name"] = tour_stops[self->stop_].name;
    (*page)["shot"] = shot;
    self->stops_.push_back(std::move(*page));
    // The measures are the page's own; the picture, for the eye, waits for the view's frames,
    // which lag behind the page.
    self->photograph_caught_up(shot, [self] {
      ++self->stop_;
      self->next_stop();
    });
  }

  // ---- the playing walk: the rail at the default and the minimum size

  // Photographs the rail at the size the window has now, then moves on to the next size or to
  // the dialog openings.
  void note_rail(const vt::json& page) {
    go_to(Step::shoot_dialog);
    const auto shot = (options_.shots / ("rail-" + std::to_string(rails_.size()) + ".png")).string();
    vt::json rail = {{"shot", shot},
                     {"viewport", page["viewport"]},
                     {"scrollTop", page["scrollTop"]},
                     {"layout", page["layout"]},
                     {"stage", page["stage"]},
                     {"rail", page["rail"]},
                     {"feed", page["feed"]},
                     {"last", page["last"]},
                     {"lastText", page["lastText"]}};
    // The page has its new size; the picture waits for the view's frames, which lag behind the
    // page, to reach the screen at that size.
    photograph_caught_up(shot, [this, rail = std::move(rail)] {
      rails_.push_back(rail);
      // Default size, then the minimum, then back to the default for the dialogs.
      if (rails_.size() == 1)
        resize(minimum_width, minimum_height);
      else if (rails_.size() == 2)
        resize(default_width, default_height);
      else
        go_to(Step::open_dialog);
    });
  }

  void resize(int width, int height) {
    wanted_width_ = width;
    wanted_height_ = height;
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view_))), width, height);
    go_to(Step::wait_size);
  }

  // ---- the dialog openings

  void open_dialog() {
    go_to(Step::shoot_dialog);
    run_async(open_dialog_script, "opener",
              options_.walk == Walk::playing ? "#action-buttons button.danger" : ".ax-game-tab:not(.chosen)",
              &Driver::on_dialog_opened);
  }

  static void on_dialog_opened(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    self->opened_ = async_result(source, result, "the page's dialog could not be opened");
    const auto shot =
        (self->options_.shots / ("dialog-" + std::to_string(self->openings_.size()) + ".png")).string();
    self->photograph_caught_up(shot, [self, shot] {
      self->shot_ = shot;
      self->run_script(probe_script, &Driver::on_dialog_measured);
    });
  }

  static void on_dialog_measured(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) fail(std::string("the dialog could not be measured: ") + (error ? error->message : "?"));
    char* text = jsc_value_to_string(value);
    g_object_unref(value);
    const auto page = vt::parse_json(text ? text : "");
    g_free(text);
    if (!page || !page->is_object()) fail("the dialog probe gave no object");
    if (!page->value("dialog", false)) fail("the page's dialog did not open");
    self->openings_.push_back({{"shot", self->shot_},
                               {"box", (*page)["dialogBox"]},
                               {"ok", (*page)["ok"]},
                               {"okText", (*page)["okText"]},
                               {"dialogTitle", (*page)["dialogTitle"]},
                               {"focused", (*page)["focused"]},
                               {"title", (*page)["title"]},
                               {"brand", (*page)["brand"]},
                               {"stage", (*page)["stage"]},
                               {"shownInFirstFrame", self->opened_["shownInFirstFrame"]},
                               {"entranceMs", self->opened_["entranceMs"]}});
    // Cancelled as the user would, with the dialog's own button; the next opening waits for it
    // to have closed.
    self->act(R"js(document.getElementById("vt-dialog-cancel").click();)js");
    self->go_to(Step::wait_closed);
  }

  void report_dialogs() {
    const vt::json line = {{"origin", view_origin()}, {"rails", rails_}, {"openings", openings_}};
    std::fputs((vt::dump_json(line) + "\n").c_str(), stdout);
    vt::exit_process(0);
  }

  // ---- the export walk

  // Notes where the dialog opened and its proposed name, points it at the chosen folder and,
  // once that shows, answers as the user would with its Save or Cancel button.
  void answer(GtkWidget* dialog) {
    go_to(Step::answer_dialog);
    dialog_ = GTK_DIALOG(g_object_ref(dialog));
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    char* name = gtk_file_chooser_get_current_name(chooser);
    suggested_name_ = name ? name : "";
    g_free(name);
    char* folder = gtk_file_chooser_get_current_folder(chooser);
    start_folders_.push_back(folder ? folder : "");
    g_free(folder);
    if (!gtk_file_chooser_set_current_folder(chooser, options_.save_in.c_str()))
      fail("the dialog does not take the folder " + options_.save_in.string());
    // A later export keeps the first one's file: it is saved under a name of its own.
    save_name_ = suggested_name_;
    if (exported_ > 0) {
      const std::filesystem::path proposed(suggested_name_);
      save_name_ =
          proposed.stem().string() + "-" + std::to_string(exported_ + 1) + proposed.extension().string();
      gtk_file_chooser_set_current_name(chooser, save_name_.c_str());
    }
    answering_ = true;
    // The folder is applied in the dialog's loop: looked at once it is, and painted.
    g_timeout_add(tick_ms, &Driver::on_folder_check, this);
  }

  static gboolean on_folder_check(gpointer data) {
    auto* self = static_cast<Driver*>(data);
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self->dialog_));
    const bool applied = chosen && (self->options_.save_in / self->save_name_).string() == chosen;
    g_free(chosen);
    if (!applied) return G_SOURCE_CONTINUE;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(self->dialog_));
    if (!clock) fail("the save dialog has no frame clock");
    self->painted_handler_ =
        g_signal_connect(clock, "after-paint", G_CALLBACK(&Driver::on_dialog_painted), self);
    gtk_widget_queue_draw(GTK_WIDGET(self->dialog_));
    return G_SOURCE_REMOVE;
  }

  // Answered from the loop, not from inside the dialog's paint.
  static void on_dialog_painted(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    g_signal_handler_disconnect(clock, self->painted_handler_);
    g_idle_add(&Driver::on_dialog_settled, self);
  }

  static gboolean on_dialog_settled(gpointer data) {
    auto* self = static_cast<Driver*>(data);
    if (!self->options_.screenshot || self->exported_ > 0) {
      self->respond();
      return G_SOURCE_REMOVE;
    }
    take_screenshot(*self->options_.screenshot, [self] { self->respond(); });
    return G_SOURCE_REMOVE;
  }

  void respond() {
    char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog_));
    chosen_ = chosen ? chosen : "";
    g_free(chosen);
    const auto expected = options_.save_in / save_name_;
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
    if (self->downloads_++ > self->exported_) fail("a second download started for one export");
    char* uri = nullptr;
    if (WebKitURIRequest* request = webkit_download_get_request(download))
      uri = g_strdup(webkit_uri_request_get_uri(request));
    self->download_uri_ = uri ? uri : "";
    g_free(uri);
    self->download_error_.clear();
    self->download_cancelled_ = false;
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

  void report_export() {
    std::error_code ec;
    vt::json saved = nullptr;
    const auto expected = options_.save_in / save_name_;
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
    const vt::json line = {
        {"suggestedName", suggested_name_}, {"chosen", chosen_},   {"downloadUrl", download_uri_},
        {"cancelled", download_cancelled_}, {"saved", saved},      {"folder", left},
        {"startFolders", start_folders_},   {"preview", preview_}, {"status", status_}};
    std::fputs((vt::dump_json(line) + "\n").c_str(), stdout);
    vt::exit_process(0);
  }

  Options options_;
  Step step_ = Step::find_view;
  WebKitWebView* view_ = nullptr;
  GtkDialog* dialog_ = nullptr;
  bool probing_ = false;    // a probe is on its way: one at a time
  bool answering_ = false;  // the dialog is being answered: no ticks meanwhile
  gulong painted_handler_ = 0;
  int downloads_ = 0;
  int exported_ = 0;  // exports whose download has ended
  std::string suggested_name_;
  std::string save_name_;  // the name the dialog is left with
  std::string chosen_;
  std::string download_uri_;
  std::string download_error_;
  bool download_cancelled_ = false;
  std::vector<std::string> start_folders_;
  std::string preview_;
  std::string status_;
  int wanted_width_ = 0;
  int wanted_height_ = 0;
  std::string shot_;
  vt::json rails_ = vt::json::array();
  // The picture waiting for the view's frames: its file, the mark's colour and place on the screen.
  std::string mark_file_;
  std::array<int, 3> mark_colour_{};
  int mark_in_view_x_ = -1, mark_in_view_y_ = -1;
  int mark_x_ = -1, mark_y_ = -1;
  std::function<void()> mark_done_;
  std::size_t marks_ = 0;
  int mark_polls_ = 0;  // looks at the screen for the current mark
  vt::json opened_;     // what the last opening's first frame showed
  vt::json openings_ = vt::json::array();
  std::size_t stop_ = 0;  // the tour's stop at the current size
  vt::json stops_ = vt::json::array();
};

}  // namespace

int main(int argc, char** argv) {
  vt::prepare_process_signals();
  const Options options = read_options(argc, argv);
  vt::setup_logging();

  // Whatever hangs, the run ends with a failure that says where it was.
  std::thread([] {
    std::this_thread::sleep_for(deadline);
    fail(std::string("gave up after 240 s while ") + current_step.load());
  }).detach();

  vt::test::FakeServicesOptions fake_options;
  fake_options.demo = true;
  // The export keeps the demo's viewer events out of the way; the game plays with them flowing,
  // so that the rail's feed fills and the page is busy as it is in use.
  fake_options.demo_interval =
      options.walk == Walk::playing || options.walk == Walk::tour ? 150ms : std::chrono::milliseconds(1h);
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
