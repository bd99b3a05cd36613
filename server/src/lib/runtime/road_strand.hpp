#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>

namespace vt {

// The live road is the way of a viewer action from the relay link's read to the running game's
// player events streams. Its strand (one per context or set of contexts sharing it) runs the relay
// link and the viewer-action task; why: bench/README.md, "Why the road and the feed have strands".
boost::asio::any_io_executor road_strand(const boost::asio::any_io_executor& executor);

// Makes `other` hand out the road strand of `owner`, so contexts run side by side share one road.
void share_road_strand(boost::asio::io_context& owner, boost::asio::io_context& other);

// The feed strand runs every player events stream with its writer: the road's last stretch, on a
// thread of its own (see the same section of bench/README.md).
boost::asio::any_io_executor feed_strand(const boost::asio::any_io_executor& executor);
// Makes `other` hand out the feed strand of `owner`.
void share_feed_strand(boost::asio::io_context& owner, boost::asio::io_context& other);

}  // namespace vt
