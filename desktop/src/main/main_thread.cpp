#include "main_thread.hpp"

#include "start/process_signals.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <csignal>

namespace vt {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void release(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

gboolean stop(gpointer) {
  exit_process(0);
}

}  // namespace

void post_to_main_thread(std::function<void()> work) {
  // GLib's default context is the one GTK's loop runs; g_idle_add_full is thread-safe.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_once, new std::function<void()>(std::move(work)), release);
}

void end_on_stop_signals() {
  // The signals are blocked in every thread since the start. GLib's handlers go in first, then
  // the main thread takes the signals back: one that arrived meanwhile is delivered now and ends
  // the run cleanly, and the web view's helper processes and any browser started from here no
  // longer inherit a mask that would make them deaf to SIGTERM.
  g_unix_signal_add(SIGINT, stop, nullptr);
  g_unix_signal_add(SIGTERM, stop, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace vt
