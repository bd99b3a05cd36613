#include "catalog/file_pool.hpp"

namespace vt {

boost::asio::thread_pool& game_file_pool() {
  // Two threads: opening one large package must not hold up reading a small picture.
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace vt
