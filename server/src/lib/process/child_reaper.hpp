#pragma once
#include <sys/types.h>

namespace vt {

// Collects a child that has not exited yet (one sent SIGKILL may be stuck in the kernel for a
// while, one started unwatched runs as long as it likes), so that no thread that serves ever
// waits for it. Takes `pidfd` (or -1
// when there is none) and closes it once the child is reaped. The reaping runs on a thread of
// its own, started at the first use, which touches nothing but these two numbers.
void reap_when_exited(pid_t pid, int pidfd);

}  // namespace vt
