#pragma once
#include <functional>

namespace vt {

// The one way to reach GTK from elsewhere: runs `work` on the main thread, inside the window's
// event loop, at its next idle moment. Safe from any thread; work posted before the loop runs
// waits for it. GTK and WebKit objects are touched only on the main thread.
void post_to_main_thread(std::function<void()> work);

// Makes SIGINT and SIGTERM end the process with exit code 0 from the event loop, like closing
// the window. Main thread only, once, before the loop runs.
void end_on_stop_signals();

}  // namespace vt
