#include "app/media_server/media_server.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "app/media_server/media_heads.hpp"
#include "app/media_server/media_io.hpp"
#include "app/runtime/connection_table.hpp"
#include "app/runtime/named_thread.hpp"
#include "app/runtime/runtime.hpp"
#include "core/media/media_paths.hpp"
#include "p2p/core/timer.hpp"

namespace corvetail::app {
namespace {

using namespace asio::experimental::awaitable_operators;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

bool head_read_ends(const std::string& head) { return head.size() >= kMediaHeadMax || media_head_complete(head); }

// What of the head has already arrived, taken without waiting: a client usually sends it with
// the connection, and a wait handed back through the scheduler costs thread wake-ups.
std::string head_already_here(tcp::socket& socket) {
  std::string head;
  char chunk[kMediaHeadMax];
  while (!head_read_ends(head)) {
    const ssize_t n = ::recv(socket.native_handle(), chunk, kMediaHeadMax - head.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  return head;
}

// Reads on from `head` until the head's blank line, the 8 KiB limit, or the client's end; the
// bytes read.
Awaitable<std::string> read_head(tcp::socket& socket, std::string head) {
  char chunk[kMediaHeadMax];
  while (!head_read_ends(head)) {
    auto [error, n] =
        co_await socket.async_read_some(asio::buffer(chunk, kMediaHeadMax - head.size()), kAsTuple);
    if (error || n == 0) break;
    head.append(chunk, n);
  }
  co_return head;
}

Awaitable<void> head_time_limit(p2p::TimerSource& clock) {
  co_await sleep_until(clock, clock.now() + kMediaHeadTimeLimit);
}

// Closes the socket on its own strand, whichever thread gives the connection's place away.
// The connection's task owns the socket: the table keeps no socket alive.
ConnectionTable::Closer socket_closer(const std::shared_ptr<tcp::socket>& socket) {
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

Awaitable<void> answer_request(MediaRequest& request, const std::string& head) {
  const auto& context = request.context;
  const auto line = parse_request_line(head);
  const auto routed = check_access_key(line.path, context.access_key);
  if (!routed) {
    spdlog::debug("[MEDIA-SERVER] petición sin la clave del arranque: 404");
    co_await write_all(request, kHeadNoKey);
    co_return;
  }
  if (line.method != "GET") {
    co_await write_all(request, kHeadNotGet);
    co_return;
  }
  request.text = head;
  request.range = parse_range_header(head);
  request.origin_line = origin_line(context.allowed_origin ? context.allowed_origin() : std::string());
  spdlog::info("[MEDIA-SERVER] {} {} range={} (after_accept={}ms)", line.method, *routed,
               range_log_text(request.range), request.millis_since(request.started));
  auto route = route_media_path(*routed);
  if (route.kind == MediaRouteKind::DebugFetch) {
    // Only a content id is queued: the text goes to a fetcher and into its log lines.
    if (route.argument.size() == 64 && is_hex_text(route.argument) && context.queue_debug_fetch &&
        !context.queue_debug_fetch(route.argument)) {
      spdlog::warn("[MEDIA-SERVER] cola de /debug/fetch llena: {} descartado", route.argument.substr(0, 16));
    }
    co_await write_all(request, head_debug_fetch(request.origin_line));
    co_return;
  }
  // An object request reads the folder in the same trip to the blocking pool as its lookup.
  if (route.kind != MediaRouteKind::Media) {
    request.media_folder = co_await on_blocking<std::filesystem::path>(
        request.blocking, [&context] { return media_folder_of(context); }, core::media_dir(context.data_folder, {}));
  }
  switch (route.kind) {
    case MediaRouteKind::Hls:
      co_await serve_hls(request, std::move(route.argument));
      break;
    case MediaRouteKind::Media:
      co_await serve_media_object(request, std::move(route.argument));
      break;
    case MediaRouteKind::Thumb:
    case MediaRouteKind::ThumbHq:
      co_await serve_thumbnail(request, std::move(route.argument), route.kind == MediaRouteKind::ThumbHq);
      break;
    case MediaRouteKind::BadCid:
      co_await write_all(request, kHeadBadCid);
      break;
    default:
      co_await write_all(request, head_not_found(request.origin_line));
      break;
  }
}

}  // namespace

struct MediaServer::Impl {
  Impl(MediaServerContext context, int listener_fd)
      : context(std::move(context)), acceptor(io), pause(io), listener_fd(listener_fd) {}

  // Before the runtime: the tasks it still holds when it goes leave the table as they end.
  ConnectionTable connections{kMediaConnectionsMax};
  asio::io_context io;
  MediaServerContext context;
  // After the context: its jobs use the context, and the pool's end waits for those running.
  p2p::ElasticPool blocking{"media-blocking", kMediaServerBlockingThreads};
  tcp::acceptor acceptor;
  asio::steady_timer pause;
  int listener_fd;
  std::vector<NamedThread> workers;

  Awaitable<void> accept_loop();
  Awaitable<void> handle_media_connection(std::shared_ptr<tcp::socket> socket);
};

Awaitable<void> MediaServer::Impl::accept_loop() {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), kAsTuple);
    if (!acceptor.is_open() || error == asio::error::operation_aborted) co_return;
    if (error) {
      spdlog::warn("Media server accept error: {}", error.message());
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    asio::co_spawn(shared->get_executor(), handle_media_connection(shared), asio::detached);
  }
}

// A connection waits for its head as the one to give way when the server is full; once its
// head has come, its answer is never cut short for a newcomer.
Awaitable<void> MediaServer::Impl::handle_media_connection(std::shared_ptr<tcp::socket> shared) {
  auto& socket = *shared;
  const auto admitted = connections.admit(socket_closer(shared), context.clock->now());
  if (!admitted) {
    asio::error_code ignored;
    socket.close(ignored);
    co_return;
  }
  ConnectionLease lease(connections, *admitted);
  MediaRequest request{socket, context, blocking, context.clock->now(), {}, {}, {}, {}};
  // Answers are a head and then the body: the body's last short segment must not wait for the
  // client's delayed acknowledgement.
  asio::error_code no_delay_error;
  socket.set_option(tcp::no_delay(true), no_delay_error);
  std::string head = head_already_here(socket);
  if (!head_read_ends(head)) {
    auto read = co_await (read_head(socket, std::move(head)) || head_time_limit(*context.clock));
    if (read.index() != 0) co_return;
    head = std::get<0>(std::move(read));
  }
  // A connection that gave way while its head came has its socket closed already.
  if (head.empty() || !socket.is_open()) co_return;
  connections.busy(lease.id());
  try {
    co_await answer_request(request, head);
  } catch (const std::exception& error) {
    spdlog::warn("[MEDIA-SERVER] petición interrumpida: {}", error.what());
  }
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

MediaServer::MediaServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<MediaServer>> MediaServer::start(MediaListener listener, MediaServerContext context) {
  const int fd = ::dup(listener.native_handle());
  auto impl = std::make_unique<Impl>(std::move(context), fd);
  asio::error_code error;
  impl->acceptor.assign(tcp::v4(), fd, error);
  if (error) {
    ::close(fd);
    return fail("convert media listener to async: " + error.message());
  }
  // The piece builders' tables live as long as the server; they keep its clock.
  if (!impl->context.clock) impl->context.clock = p2p::asio_timer_source(impl->io);
  const auto& clock = impl->context.clock;
  auto& pieces = impl->context.pieces;
  auto peer_cache = pieces.peer_cache ? pieces.peer_cache : std::make_shared<MediaPeerCache>(clock);
  auto downloads = pieces.downloads;
  pieces = make_hls_segments_context(pieces.data_folder, pieces.media_root, pieces.store, std::move(peer_cache), clock);
  if (downloads) pieces.downloads = std::move(downloads);
  pieces.disk_permits = impl->context.disk_permits;
  const auto endpoint = impl->acceptor.local_endpoint(error);
  spdlog::info("Media HTTP server running on {}:{} (disk concurrency cap: {})", endpoint.address().to_string(),
               endpoint.port(), impl->context.disk_cap);
  asio::co_spawn(impl->io, impl->accept_loop(), asio::detached);
  for (std::size_t i = 0; i < kMediaServerWorkers; ++i) {
    auto worker = NamedThread::start("media-server-worker", 0, [io = &impl->io] {
      RuntimeScope scope(*io);
      io->run();
    });
    if (worker) impl->workers.push_back(std::move(*worker));
  }
  if (impl->workers.empty()) return fail("build media-server runtime");
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

MediaServer::~MediaServer() {
  asio::post(impl_->io, [impl = impl_.get()] {
    asio::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->io.stop();
  for (auto& worker : impl_->workers) worker.join();
}

}  // namespace corvetail::app
