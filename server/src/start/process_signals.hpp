#pragma once

namespace vt {

// Called first in main, before any thread exists: SIGCHLD is back at its default whatever the
// parent left (child commands must stay ours to reap), SIGPIPE is ignored (a peer that goes away
// is an error code, never the end of the process) and SIGINT/SIGTERM are blocked in every
// thread so that wait_for_stop_signal alone receives them.
void prepare_process_signals();

// Blocks until SIGINT or SIGTERM arrives.
void wait_for_stop_signal();

// Raises SIGTERM for wait_for_stop_signal when standard input reaches its end.
void stop_when_stdin_closes();

// Flushes the logs and ends the process with `code`; there is no orderly shutdown of tasks.
[[noreturn]] void exit_process(int code);

}  // namespace vt
