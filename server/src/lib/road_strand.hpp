#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vt {

// The one strand of the live road, per I/O context or per set of contexts sharing it: the relay
// link and the viewer-action task. On it a viewer action goes from the link's read to the
// `game_events` bus on whichever thread holds it, with no hand-over between threads. Every wait on
// it is asynchronous, so a slow client holds up nothing.
boost::asio::any_io_executor road_strand(const boost::asio::any_io_executor& executor);

// Makes `other` hand out the road strand of `owner`, so contexts run side by side share one road.
void share_road_strand(boost::asio::io_context& owner, boost::asio::io_context& other);

// The one strand of the player events feed, per context or per set of contexts sharing it: every
// player events stream with its writer. The writes of each action, each waking a reader, are most
// of the road's time; on a thread of their own they run beside the next frame's read and parse
// instead of after it, for one hand-over an action (none while the feed's thread is still busy
// with the one before). A thread that sleeps between actions also has its readers' wake-ups
// queued on its own processor far more often, where they cost it next to nothing.
boost::asio::any_io_executor feed_strand(const boost::asio::any_io_executor& executor);
// Makes `other` hand out the feed strand of `owner`.
void share_feed_strand(boost::asio::io_context& owner, boost::asio::io_context& other);

}  // namespace vt
