/*
 * Puts TLS in front of a plain server on a loopback port. Each accepted connection is decrypted
 * and passed to the upstream port, and what comes back is encrypted for the client. Two coroutines
 * carry the two directions and share both ends, all on the one thread that runs the io_context.
 * The certificate, key and upstream port must be set before accepting begins.
 */
#include "support/tls_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <thread>

namespace vt::test {

namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

// The shared pointers keep both ends alive until the slower direction has finished. `plain` is the
// upstream socket whichever way the bytes flow.
template <typename From, typename To>
net::awaitable<void> pipe(std::shared_ptr<From> from, std::shared_ptr<To> to,
                          std::shared_ptr<tcp::socket> plain) {
  std::array<char, 16384> chunk;
  for (;;) {
    auto [read_ec, n] = co_await from->async_read_some(net::buffer(chunk), use_tuple);
    if (read_ec) break;
    // Writes the whole chunk before the next read, so at most 16384 bytes wait here and a slow
    // receiver holds back the sender.
    auto [write_ec, m] = co_await net::async_write(*to, net::buffer(chunk.data(), n), use_tuple);
    if (write_ec) break;
  }
  boost::system::error_code ignored;
  // Both directions end here and may close the same socket in turn; the overload with an error
  // code does not throw.
  plain->close(ignored);  // ends the other direction too
}

}  // namespace

struct TlsProxy::State {
  net::io_context io;
  ssl::context context{ssl::context::tls_server};
  // Bound and listening as soon as the state exists, so port() has its answer before the thread
  // starts.
  tcp::acceptor acceptor{io, {net::ip::address_v4::loopback(), 0}};
  std::uint16_t upstream = 0;
  std::thread thread;

  net::awaitable<void> serve(tcp::socket socket) {
    auto secure = std::make_shared<ssl::stream<tcp::socket>>(std::move(socket), context);
    auto [handshake_ec] = co_await secure->async_handshake(ssl::stream_base::server, use_tuple);
    if (handshake_ec) co_return;
    // The upstream is contacted only after the handshake, so a client that refuses the certificate
    // does not reach it.
    auto plain = std::make_shared<tcp::socket>(io);
    auto [connect_ec] = co_await plain->async_connect({net::ip::address_v4::loopback(), upstream}, use_tuple);
    if (connect_ec) co_return;
    // One direction runs on its own while this coroutine carries the other. Both use the same TLS
    // stream, which must not be used from two threads at once; the single thread ensures that.
    net::co_spawn(io, pipe(secure, plain, plain), net::detached);
    co_await pipe(plain, secure, plain);
  }

  net::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      // A coroutine for each connection, so a slow handshake does not keep others from being
      // accepted.
      net::co_spawn(io, serve(std::move(socket)), net::detached);
    }
  }
};

TlsProxy::TlsProxy(const TestCertificateAuthority& authority, std::uint16_t upstream)
    : state_(std::make_unique<State>()) {
  // Covers both names, so a client may connect by host name or by address and still pass the name
  // check.
  const auto certificate = authority.issue({"localhost", "127.0.0.1"});
  state_->context.use_certificate_chain(net::buffer(certificate.certificate_pem));
  state_->context.use_private_key(net::buffer(certificate.private_key_pem), ssl::context::pem);
  state_->upstream = upstream;
  // Queued before the thread starts, so that run() finds work and does not return at once.
  net::co_spawn(state_->io, state_->accept(), net::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

TlsProxy::~TlsProxy() {
  // Open connections are not waited for. The thread must be joined before the state goes, as it
  // holds a raw pointer to it.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t TlsProxy::port() const {
  return state_->acceptor.local_endpoint().port();
}

}  // namespace vt::test
