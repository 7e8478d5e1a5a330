#include "examples/inbox_node/http_listener.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "app/runtime/connection_table.hpp"
#include "app/runtime/http_response.hpp"
#include "examples/inbox_node/requester_name.hpp"

namespace corvetail::examples::inbox_node {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using core::store_wire::HttpShapedAnswer;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Server {
  Server(asio::io_context& io, HttpHandler& handler, HttpLimits limits)
      : acceptor(io), handler(handler), limits(limits), table(limits.connections) {}

  tcp::acceptor acceptor;
  HttpHandler& handler;
  HttpLimits limits;
  app::ConnectionTable table;
  /// Open connections by requester; only the loop's thread touches it.
  std::unordered_map<std::string, std::size_t> per_requester;
  /// Places kept for known owners' requests, by requester and in all; the loop's thread only.
  std::unordered_map<std::string, std::size_t> owner_places;
  std::size_t owner_places_taken = 0;
};

/// Reads more bytes into `buffer` before `deadline`; false when the client ended, failed or
/// was too slow.
asio::awaitable<bool> read_more(tcp::socket& socket, std::string& buffer, p2p::Instant deadline, std::size_t most) {
  char chunk[16 * 1024];
  asio::steady_timer timer(socket.get_executor(), deadline);
  auto outcome = co_await (socket.async_read_some(asio::buffer(chunk, std::min(most, sizeof chunk)), kAsTuple) ||
                           timer.async_wait(kAsTuple));
  if (outcome.index() != 0) co_return false;
  auto [error, count] = std::get<0>(outcome);
  if (error || count == 0) co_return false;
  buffer.append(chunk, count);
  co_return true;
}

/// Writes `bytes` within `limit`; false when the client failed or took too long to read them.
asio::awaitable<bool> write_all(tcp::socket& socket, std::string bytes, p2p::Duration limit) {
  asio::steady_timer timer(socket.get_executor(), limit);
  auto outcome = co_await (asio::async_write(socket, asio::buffer(bytes), kAsTuple) || timer.async_wait(kAsTuple));
  co_return outcome.index() == 0 && !std::get<0>(std::get<0>(outcome));
}

asio::awaitable<bool> write_answer(tcp::socket& socket, const HttpShapedAnswer& answer, bool keep_alive,
                                   p2p::Duration limit) {
  app::HttpResponse response;
  response.status = answer.status;
  response.headers = answer.headers;
  response.body.assign(answer.body.begin(), answer.body.end());
  if (!response.body.empty()) response.with("Content-Type", "application/json");
  co_return co_await write_all(socket, response.serialize(keep_alive), limit);
}

bool asks_to_continue(const app::HttpRequest& request) {
  const auto expect = request.header("expect");
  return expect && core::store_wire::same_header_name(*expect, "100-continue");
}

HttpShapedAnswer plain(std::uint16_t status) { return HttpShapedAnswer{status, {}, {}}; }

/// Removes the connection from the table and from its requester's count when its task ends,
/// however it ends.
struct Lease {
  Server& server;
  app::ConnectionTable::Id id;
  std::string requester;
  ~Lease() {
    server.table.remove(id);
    const auto open = server.per_requester.find(requester);
    if (open != server.per_requester.end() && --open->second == 0) server.per_requester.erase(open);
  }
};

/// The place one connection keeps for a known owner's request, from its head to its answer,
/// while its requester's share and the room's allow it.
class OwnerPlace {
 public:
  OwnerPlace(Server& server, const std::string& requester) : server_(server), requester_(requester) {}
  OwnerPlace(const OwnerPlace&) = delete;
  ~OwnerPlace() { give_back(); }

  /// Whether the place is held now.
  bool take() {
    if (held_) return true;
    auto& mine = server_.owner_places[requester_];
    if (mine >= server_.limits.owner_places_per_requester ||
        server_.owner_places_taken >= server_.limits.connections / 2) {
      if (mine == 0) server_.owner_places.erase(requester_);
      return false;
    }
    ++mine;
    ++server_.owner_places_taken;
    held_ = true;
    return true;
  }

  void give_back() {
    if (!held_) return;
    held_ = false;
    --server_.owner_places_taken;
    const auto mine = server_.owner_places.find(requester_);
    if (mine != server_.owner_places.end() && --mine->second == 0) server_.owner_places.erase(mine);
  }

 private:
  Server& server_;
  const std::string& requester_;
  bool held_ = false;
};

// Holds the server: a connection still open when the loop is torn down leaves its table last.
asio::awaitable<void> serve_connection(std::shared_ptr<Server> shared, std::shared_ptr<tcp::socket> socket,
                                       app::ConnectionTable::Id id, std::string requester) {
  Server& server = *shared;
  Lease lease{server, id, requester};
  OwnerPlace place(server, requester);
  std::string buffer;
  for (;;) {
    place.give_back();
    server.table.waiting(id, p2p::Clock::now());
    // Idle until the next request begins, then its head within the head limit.
    const auto idle_deadline = p2p::Clock::now() + server.limits.idle;
    if (buffer.empty() && !co_await read_more(*socket, buffer, idle_deadline, app::kHttpHeadMax)) co_return;
    const auto begun = p2p::Clock::now();
    const auto head_deadline = begun + server.limits.head;
    std::size_t end = buffer.find(kHeadEnd);
    while (end == std::string::npos && buffer.size() < app::kHttpHeadMax) {
      if (!co_await read_more(*socket, buffer, head_deadline, app::kHttpHeadMax - buffer.size())) co_return;
      end = buffer.find(kHeadEnd);
    }
    if (end == std::string::npos) {
      co_await write_answer(*socket, plain(431), false, server.limits.answer);
      co_return;
    }
    auto request = app::parse_request_head(std::string_view(buffer).substr(0, end));
    buffer.erase(0, end + kHeadEnd.size());
    if (!request) {
      co_await write_answer(*socket, plain(400), false, server.limits.answer);
      co_return;
    }
    // Anyone else's connection stays in the table as waiting since its request began: the
    // first to give way when newcomers need room.
    if (server.handler.from_known_owner(*request) && place.take()) server.table.busy(id);
    auto head = server.handler.head(*request);
    if (auto* refused = std::get_if<HttpShapedAnswer>(&head)) {
      // The body, if any, is left unread: the connection cannot carry another request.
      const bool clean = app::announced_body_length(*request).value_or(1) == 0 && !request->wants_close();
      if (!co_await write_answer(*socket, *refused, clean, server.limits.answer) || !clean) co_return;
      continue;
    }
    const std::size_t length = std::get<std::size_t>(head);
    // A client that asked with "Expect: 100-continue" waits to be told before it sends its body.
    if (length > buffer.size() && asks_to_continue(*request) &&
        !co_await write_all(*socket, "HTTP/1.1 100 Continue\r\n\r\n", server.limits.answer)) {
      co_return;
    }
    const auto body_deadline = begun + server.limits.request;
    while (buffer.size() < length) {
      if (!co_await read_more(*socket, buffer, body_deadline, length - buffer.size())) co_return;
    }
    request->body = buffer.substr(0, length);
    buffer.erase(0, length);
    const bool keep_alive = !request->wants_close();
    const auto answer = server.handler.serve(*request, requester);
    if (!co_await write_answer(*socket, answer, keep_alive, server.limits.answer) || !keep_alive) co_return;
  }
}

app::ConnectionTable::Closer socket_closer(const std::shared_ptr<tcp::socket>& socket) {
  return [weak = std::weak_ptr<tcp::socket>(socket)] {
    const auto socket = weak.lock();
    if (!socket) return;
    asio::post(socket->get_executor(), [socket] {
      asio::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
    });
  };
}

asio::awaitable<void> accept_loop(std::shared_ptr<Server> server) {
  for (;;) {
    auto [error, accepted] = co_await server->acceptor.async_accept(kAsTuple);
    if (error) {
      // Out of descriptors, say: pause rather than spin, and go on.
      spdlog::debug("[HTTP] accept failed: {}", error.message());
      asio::steady_timer pause(server->acceptor.get_executor(), kAcceptPause);
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    asio::error_code unknown;
    const auto remote = accepted.remote_endpoint(unknown);
    std::string requester = unknown ? std::string("?") : requester_name(remote.address().to_string());
    auto& open = server->per_requester[requester];
    // Over its requester's share, or every open connection busy: closed unanswered.
    if (open >= server->limits.per_requester) continue;
    auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    auto id = server->table.admit(socket_closer(socket), p2p::Clock::now());
    if (!id) {
      if (open == 0) server->per_requester.erase(requester);
      continue;
    }
    ++open;
    asio::co_spawn(server->acceptor.get_executor(), serve_connection(server, socket, *id, std::move(requester)),
                   asio::detached);
  }
}

}  // namespace

Result<std::uint16_t> start_http_listener(asio::io_context& io, const std::string& host, std::uint16_t port,
                                          HttpHandler& handler, HttpLimits limits) {
  asio::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return fail("not an IP address: " + host);
  auto server = std::make_shared<Server>(io, handler, limits);
  const tcp::endpoint endpoint(address, port);
  server->acceptor.open(endpoint.protocol(), error);
  if (!error) server->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) server->acceptor.bind(endpoint, error);
  if (!error) server->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + error.message());
  const std::uint16_t bound = server->acceptor.local_endpoint().port();
  asio::co_spawn(io, accept_loop(server), asio::detached);
  return bound;
}

}  // namespace corvetail::examples::inbox_node
