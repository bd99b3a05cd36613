#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vt {

// The one strand of the live road, per I/O context or per set of contexts sharing it: the relay
// link, the viewer-action task and every player events stream with its writer. On one strand a viewer action
// goes from the link's read to the streams' writes on whichever thread holds it, with no hand-over between
// threads; and when that thread is held up, the whole road waits for it (the relay's frames wait in the
// socket) instead of one stage running on while another stalls, which would make the buses drop actions for
// the stalled one. Every wait on it is asynchronous, so a slow client holds up nothing.
boost::asio::any_io_executor road_strand(const boost::asio::any_io_executor& executor);

// Makes `other` hand out the road strand of `owner`, so contexts run side by side share one road.
void share_road_strand(boost::asio::io_context& owner, boost::asio::io_context& other);

}  // namespace vt
