#pragma once
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace vt {

// How long a warm context keeps looking for work after its last handler: what an idle driver that
// polls before it halts a virtual processor gives it by default.
inline constexpr std::chrono::microseconds warm_window{200};

// Runs `context` until it is stopped, as run() does, except that while work comes close together
// (its last sleep ended within `window`) it keeps looking for the next handler for `window` before
// it sleeps in the kernel again. Work that arrives within the window runs without waking the
// thread: on a processor that halts as soon as it idles (a virtual machine whose idle driver does
// not poll) that wake-up costs tens of microseconds, paid by every action on the live road. Sparse
// work is run as run() would; while it looks, it yields its processor to any other thread that
// wants it.
void run_warm(boost::asio::io_context& context, std::chrono::microseconds window = warm_window);

}  // namespace vt
