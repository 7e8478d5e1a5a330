#include "app/shell/browser/browser_server.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "app/media_send/media_send_request.hpp"
#include "app/shell/browser/asset_response.hpp"
#include "app/runtime/connection_table.hpp"
#include "app/shell/browser/event_stream_hub.hpp"
#include "app/shell/browser/request_limits.hpp"
#include "app/shell/program_heartbeat.hpp"
#include "app/shell/http/http_request.hpp"
#include "app/shell/ui_assets.hpp"
#include "p2p/core/spawn.hpp"

namespace corvetail::app {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
template <class T>
using Awaitable = asio::awaitable<T>;

namespace {

// Makes an awaited operation hand back its error code as a value instead of throwing, which is
// what the loops below test to decide whether to go on.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kPingEvery = std::chrono::seconds(15);
constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kUploadPrefix = "/upload/";
constexpr std::size_t kClaimBodyMax = 1024;

using AnswerChannel = asio::experimental::concurrent_channel<void(asio::error_code, CommandAnswer)>;
using FrameChannel = asio::experimental::concurrent_channel<void(asio::error_code, std::string)>;

// One browser's event stream: its bounded queue and its socket, closed together when dropped.
class SocketStream final : public EventStreamClient, public std::enable_shared_from_this<SocketStream> {
 public:
  explicit SocketStream(std::shared_ptr<tcp::socket> socket)
      : socket_(std::move(socket)), frames_(socket_->get_executor(), kEventStreamQueue) {}

  // Does not wait: false means the queue is full or already closed. The channel is a concurrent
  // one, so frames may be offered from outside the socket's strand.
  bool offer(std::string frame) override { return frames_.try_send(asio::error_code(), std::move(frame)); }
  void drop() override {
    // Posted because the socket may be used only on its own strand, while drop can be called from
    // elsewhere; self keeps the stream alive until then. Closing the channel ends the receive in
    // stream_events once queued frames are taken, and closing the socket makes a write of such a
    // frame fail.
    asio::post(socket_->get_executor(), [self = shared_from_this()] {
      self->frames_.close();
      asio::error_code ignored;
      self->socket_->close(ignored);
    });
  }
  FrameChannel& frames() { return frames_; }

 private:
  std::shared_ptr<tcp::socket> socket_;
  FrameChannel frames_;
};

std::string_view token_of(const HttpRequest& request) { return request.header("x-corvetail-token").value_or(""); }

// Where a request goes, decided on its head alone.
struct Route {
  enum class Kind { Command, Events, Asset, Upload, Hello, Claim } kind;
  // the decoded name, for Kind::Command; the file's name for Kind::Upload; the nonce, for
  // Kind::Events (empty: none) and Kind::Hello
  std::string command;
  // Routes that leave this at 0 (events, hello, assets) refuse a request that announces a body.
  std::size_t body_limit = 0;
};

// A close with unread bytes makes the kernel reset the connection, and the caller may lose the
// refusal it was just sent; so the sending side is shut first and a little of what the caller
// still sends is read and dropped (a caller that never stops is closed by the idle sweep).
Awaitable<void> discard_before_close(tcp::socket& socket) {
  constexpr std::size_t kDiscardMax = 64 * 1024;
  asio::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  char chunk[4096];
  for (std::size_t dropped = 0; dropped < kDiscardMax;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk), kAsTuple);
    // The end of the caller's stream arrives as an error too, so a caller that closes its side
    // ends the loop early.
    if (error) break;
    dropped += n;
  }
}

// Gives the connection table a way to close a socket from another thread: the work runs on the
// socket's strand, where it ends serve's pending read or write with an error. The captured pointer
// keeps the socket object alive for a close that comes late.
ConnectionTable::Closer socket_closer(const std::shared_ptr<tcp::socket>& socket) {
  return [socket] {
    asio::post(socket->get_executor(), [socket] {
      asio::error_code ignored;
      socket->shutdown(tcp::socket::shutdown_both, ignored);
      socket->close(ignored);
    });
  };
}

}  // namespace

struct BrowserServer::Impl : std::enable_shared_from_this<Impl> {
  // options is declared before timers, so the timer source is chosen from the member already
  // filled; opts has been moved from by then. Without a source in the options, one is made on io.
  Impl(asio::io_context& io, BrowserServerOptions opts, CallHandler handler)
      : io(io), strand(asio::make_strand(io)), acceptor(strand), ping_timer(strand), accept_pause(strand),
        options(std::move(opts)), calls(std::move(handler)),
        timers(options.timers ? options.timers : p2p::asio_timer_source(io)) {}

  asio::io_context& io;
  // Serialises the acceptor and both timers, which stop also touches; connections run on strands
  // of their own.
  Strand strand;
  tcp::acceptor acceptor;
  asio::steady_timer ping_timer;
  asio::steady_timer accept_pause;
  BrowserServerOptions options;
  CallHandler calls;
  std::shared_ptr<p2p::TimerSource> timers;
  ConnectionTable connections{kBrowserConnectionsMax};
  // Atomic because stop may set it on one thread while the idle sweep reads it on another.
  std::atomic<bool> stopped{false};
  // Shared, since events() hands it to callers that may keep it longer than the server.
  std::shared_ptr<EventStreamHub> hub = std::make_shared<EventStreamHub>();
  // Null until start fills it in, which happens before a coroutine is launched, so route and serve
  // use it without a check.
  std::unique_ptr<PageTrust> trust;
  std::string origin;  // "http://127.0.0.1:<port>"
  std::uint16_t port = 0;

  Awaitable<void> accept_loop();
  Awaitable<void> ping_loop();
  Awaitable<void> serve(std::shared_ptr<tcp::socket> socket);
  tl::expected<Route, HttpResponse> route(const HttpRequest& request) const;
  Awaitable<HttpResponse> call_command(const std::string& name, const HttpRequest& request);
  Awaitable<HttpResponse> receive_upload(tcp::socket& socket, const std::string& name, std::string& buffer,
                                         std::uint64_t length);
  Awaitable<void> stream_events(std::shared_ptr<tcp::socket> socket, const std::string& nonce);
  HttpResponse serve_asset(const HttpRequest& request) const;
};

namespace {

// Closes connections that waited too long for their request; ends once the server is gone.
void start_idle_sweep(asio::io_context& io, const std::shared_ptr<p2p::TimerSource>& timers,
                      std::weak_ptr<BrowserServer::Impl> server) {
  auto sleep = std::shared_ptr<p2p::Sleep>(timers->sleep(kBrowserIdleSweepEvery));
  p2p::spawn_fn(io, [timers, server = std::move(server), sleep](p2p::Context& cx) -> p2p::Poll<void> {
    // A loop, not a single test: after reset the sleep must be polled again so that it holds this
    // task's waker. Returning pending straight after the reset would leave nothing to wake the
    // sweep.
    while (sleep->poll(cx).is_ready()) {
      // The weak reference keeps the sweep from prolonging the server's life; it notices the end
      // at its next tick, up to one sweep interval later.
      auto impl = server.lock();
      if (!impl || impl->stopped) return p2p::ready;
      impl->connections.close_idle(timers->now(), kBrowserIdleLimit);
      sleep->reset(timers->now() + kBrowserIdleSweepEvery);
    }
    return p2p::pending;
  });
}

}  // namespace

Awaitable<void> BrowserServer::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    // The new socket is bound to a fresh strand, so connections can progress in parallel while the
    // handlers of one connection do not overlap.
    auto [error, socket] = co_await acceptor.async_accept(asio::make_strand(io), kAsTuple);
    // Closing the acceptor aborts a waiting accept. The is_open test covers a close that ran after
    // an accept had completed but before this coroutine resumed; that socket is dropped.
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      // Out of descriptors, typically: the pending connection stays queued and the next accept
      // would fail at once, so wait instead of spinning.
      spdlog::warn("[VENTANA] no se pudo aceptar una conexión: {}", error.message());
      accept_pause.expires_after(kAcceptPause);
      co_await accept_pause.async_wait(kAsTuple);
      // stop closes the acceptor before it cancels this timer, both in one step on the strand, so
      // a wait cut short by stop finds it closed here.
      if (!acceptor.is_open()) co_return;
      continue;
    }
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    asio::co_spawn(shared->get_executor(), serve(shared), asio::detached);
  }
}

Awaitable<void> BrowserServer::Impl::ping_loop() {
  auto self = shared_from_this();
  for (;;) {
    ping_timer.expires_after(kPingEvery);
    auto [error] = co_await ping_timer.async_wait(kAsTuple);
    if (error) co_return;
    hub->ping();
  }
}

// Handles one connection, request after request, until the client asks to close, an error occurs,
// a request is refused, or an upload or event stream has used the connection up. Returning lets go
// of this coroutine's hold on the socket, which closes with its last shared owner.
Awaitable<void> BrowserServer::Impl::serve(std::shared_ptr<tcp::socket> socket) {
  auto self = shared_from_this();
  auto admitted = connections.admit(socket_closer(socket), timers->now());
  // A connection the table does not admit is closed without an answer.
  if (!admitted) {
    asio::error_code ignored;
    socket->close(ignored);
    co_return;
  }
  ConnectionLease lease(connections, *admitted);
  // Lives across requests: bytes read past the end of one request are the start of the next, and
  // clearing it between them would lose a pipelined request.
  std::string buffer;
  char chunk[16 * 1024];
  // Returns false on an error or when the client has closed. It captures by reference, which holds
  // because it is awaited inside this frame.
  auto read_more = [&]() -> Awaitable<bool> {
    auto [error, n] = co_await socket->async_read_some(asio::buffer(chunk), kAsTuple);
    if (error) co_return false;
    buffer.append(chunk, n);
    co_return true;
  };
  auto send = [&](const std::string& bytes) -> Awaitable<bool> {
    auto [error, n] = co_await asio::async_write(*socket, asio::buffer(bytes), kAsTuple);
    co_return !error;
  };
  for (bool first = true;; first = false) {
    // Later requests start a new wait here, after the previous answer; the first one's time was
    // given to admit.
    if (!first) connections.waiting(lease.id(), timers->now());
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Tested between reads, so the buffer can pass kHttpHeadMax by at most one 16 KiB chunk
      // before the refusal.
      if (buffer.size() > kHttpHeadMax) {
        co_await send(HttpResponse::text(431, "Cabeceras demasiado largas").serialize(false));
        co_return;
      }
      if (!co_await read_more()) co_return;
    }
    auto request = parse_request_head(std::string_view(buffer).substr(0, head_end));
    // The 4 is the length of the blank-line marker; what remains starts at the first byte of the
    // body.
    buffer.erase(0, head_end + 4);
    if (!request) {
      co_await send(HttpResponse::text(400, "Petición mal formada").serialize(false));
      co_return;
    }
    // Key, origin, method and size are settled on the head: a refused request's body is never
    // read, and the connection closes after the refusal.
    auto routed = route(*request);
    auto length = announced_body_length(*request);
    // A length that could not be determined is refused like one over the limit. A refusal from
    // route is kept, so a caller without a valid token gets the 403 and not a 413.
    if (routed && (!length || *length > routed->body_limit)) {
      // A file too large to send is the user's to hear about, in the send's own sentence.
      const bool large_upload = routed->kind == Route::Kind::Upload && length;
      routed = tl::unexpected(HttpResponse::text(413, large_upload ? kSendTooLarge : "Cuerpo no admitido o demasiado grande"));
    }
    if (!routed) {
      const std::string refusal = routed.error().serialize(false);
      if (co_await send(refusal)) co_await discard_before_close(*socket);
      co_return;
    }
    // Handled before the body is buffered: receive_upload gets the bytes that arrived with the
    // head and reads the rest itself. The connection closes afterwards, because a failed upload
    // can leave body bytes unread that would otherwise be taken for the next head.
    if (routed->kind == Route::Kind::Upload) {
      connections.busy(lease.id());
      auto response = co_await receive_upload(*socket, routed->command, buffer, *length);
      if (!co_await send(response.serialize(false))) co_return;
      co_return;
    }
    while (buffer.size() < *length) {
      if (!co_await read_more()) co_return;
    }
    request->body = buffer.substr(0, *length);
    // With a length of 10 and 25 bytes buffered, 10 become the body and the other 15 stay as the
    // start of the next request.
    buffer.erase(0, *length);
    // Marked busy only now that the request is complete, so a client that sends its body slowly
    // still counts as waiting for the idle sweep.
    connections.busy(lease.id());

    // A stream has no announced length and lasts until the connection closes, so there is no next
    // request to read.
    if (routed->kind == Route::Kind::Events) {
      co_await stream_events(socket, routed->command);
      co_return;
    }
    HttpResponse response;
    if (routed->kind == Route::Kind::Command) {
      response = co_await call_command(routed->command, *request);
    } else if (routed->kind == Route::Kind::Hello) {
      response = HttpResponse::json(trust->hello_answer(routed->command)).with("Cache-Control", "no-store");
    } else if (routed->kind == Route::Kind::Claim) {
      response = trust->claim(request->body);
    } else {
      response = serve_asset(*request);
    }
    const bool keep_alive = !request->wants_close();
    if (!co_await send(response.serialize(keep_alive, request->method == "HEAD")) || !keep_alive) co_return;
  }
}

// Returns either the route or the refusal to send. What no branch takes falls through to the
// assets, where GET and HEAD alone pass: a POST to /events, for example, ends there with a 405.
tl::expected<Route, HttpResponse> BrowserServer::Impl::route(const HttpRequest& request) const {
  // A page of another site in the same browser names its own origin: it may load the page's
  // files, and is refused everything else before anything more is read.
  const auto named = request.header("origin");
  // A request without an Origin header is not foreign: browsers leave it off ordinary same-origin
  // GETs. Commands, uploads and events still need the token.
  const bool foreign = named && *named != origin;
  const auto path = request.path();
  const auto denied = [] { return tl::unexpected(HttpResponse::text(403, "Acceso denegado")); };
  const auto allowed = [&](std::string_view token) { return !foreign && trust->allows(token); };
  if (path.starts_with(kIpcPrefix)) {
    if (request.method != "POST") {
      return tl::unexpected(HttpResponse::text(405, "Las llamadas van por POST").with("Allow", "POST"));
    }
    // Checked before the name is decoded, so a caller without the token gets the same 403 for any
    // name.
    if (!allowed(token_of(request))) return denied();
    auto name = percent_decoded(path.substr(kIpcPrefix.size()));
    if (!name) return tl::unexpected(HttpResponse::text(400, "Nombre de orden mal escrito"));
    // Taken before the name is moved into the Route; inside the braces below it would read a
    // string already moved from.
    const auto limit = ipc_body_limit(*name);
    return Route{Route::Kind::Command, std::move(*name), limit};
  }
  // Without a staging folder the prefix means nothing special, and a POST to it gets the 405 at
  // the end.
  if (path.starts_with(kUploadPrefix) && options.staging) {
    if (request.method != "POST") {
      return tl::unexpected(HttpResponse::text(405, "Las subidas van por POST").with("Allow", "POST"));
    }
    if (!allowed(token_of(request))) return denied();
    auto name = percent_decoded(path.substr(kUploadPrefix.size()));
    if (!name) return tl::unexpected(HttpResponse::text(400, "Nombre de archivo mal escrito"));
    return Route{Route::Kind::Upload, std::move(*name), kSendSizeLimit};
  }
  // Anyone may claim: the claim itself must show the key or the credential (page_trust.hpp).
  if (path == "/claim") {
    if (request.method != "POST") return tl::unexpected(HttpResponse::text(405, "Se toma por POST").with("Allow", "POST"));
    if (foreign) return denied();
    return Route{Route::Kind::Claim, {}, kClaimBodyMax};
  }
  if (path == "/events" && request.method == "GET") {
    // The token travels in the query here because a browser's EventSource cannot set request
    // headers.
    if (!allowed(request.query_value("token").value_or(""))) return denied();
    auto nonce = request.query_value("nonce").value_or("");
    if (!well_formed_nonce(nonce)) return tl::unexpected(HttpResponse::text(400, "Nonce mal escrito"));
    return Route{Route::Kind::Events, std::string(nonce), 0};
  }
  // Anyone may ask: the answer proves who holds the key and the credentials to whoever holds
  // them, and tells nothing else.
  if (path == "/hello" && request.method == "GET") {
    if (foreign) return denied();
    auto nonce = request.query_value("nonce").value_or("");
    if (!well_formed_nonce(nonce)) return tl::unexpected(HttpResponse::text(400, "Nonce mal escrito"));
    return Route{Route::Kind::Hello, std::string(nonce), 0};
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return tl::unexpected(HttpResponse::text(405, "Método no admitido").with("Allow", "GET, HEAD"));
  }
  return Route{Route::Kind::Asset, {}, 0};
}

HttpResponse BrowserServer::Impl::serve_asset(const HttpRequest& request) const {
  const auto* asset = find_ui_asset(options.assets, request.path());
  if (!asset) return HttpResponse::text(404, "No encontrado");
  // A missing Accept-Encoding becomes an empty value, which accepts_brotli answers with false, so
  // the asset goes out unpacked.
  return asset_response(*asset, accepts_brotli(request.header("accept-encoding").value_or("")), options.policy);
}

// Bridges a handler that answers through a callback to this coroutine, which waits on a channel.
// The statuses tell the cases apart: 404 when no handler takes the command, 400 for bad JSON or an
// error from the command, 500 when the channel fails.
Awaitable<HttpResponse> BrowserServer::Impl::call_command(const std::string& name, const HttpRequest& request) {
  std::shared_ptr<const nlohmann::json> payload;
  try {
    // An empty body stands for no arguments and becomes an empty object, since parsing empty text
    // would throw.
    payload = std::make_shared<const nlohmann::json>(request.body.empty() ? nlohmann::json::object()
                                                                          : nlohmann::json::parse(request.body));
  } catch (const nlohmann::json::exception&) {
    co_return HttpResponse::text(400, "Los argumentos no son JSON válido");
  }
  // Room for one answer lets the handler reply before the receive below has begun, even from
  // within calls itself; without it that try_send would fail and the answer be lost. The callback
  // shares ownership, so a late answer still finds a channel.
  auto answers = std::make_shared<AnswerChannel>(co_await asio::this_coro::executor, 1);
  Invocation invocation{name, std::move(payload), [answers](CommandAnswer answer) {
                          answers->try_send(asio::error_code(), std::move(answer));
                        }};
  if (!calls(invocation)) co_return HttpResponse::text(404, command_not_found(name));
  auto [error, answer] = co_await answers->async_receive(kAsTuple);
  if (error) co_return HttpResponse::text(500, "La orden terminó sin respuesta");
  if (!answer) co_return HttpResponse::text(400, std::move(answer.error()));
  co_return HttpResponse::json(std::move(*answer));
}

// The body goes to its staged file as it arrives: a video of gigabytes is never held here.
Awaitable<HttpResponse> BrowserServer::Impl::receive_upload(tcp::socket& socket, const std::string& name,
                                                            std::string& buffer, std::uint64_t length) {
  auto staged = options.staging->open(name);
  if (!staged) co_return HttpResponse::text(500, "No se pudo guardar la subida: " + staged.error());
  std::uint64_t received = 0;
  char chunk[256 * 1024];
  while (received < length) {
    // Bytes that came along with the head are written first; the socket is read only when none are
    // left.
    if (buffer.empty()) {
      // Limits the read to what the body still lacks. For an upload of 307200 bytes with nothing
      // buffered, the first read asks for 262144, and if it is filled the next asks for 45056.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, length - received));
      auto [error, n] = co_await socket.async_read_some(asio::buffer(chunk, want), kAsTuple);
      if (error) co_return HttpResponse::text(400, "La subida se cortó");
      buffer.assign(chunk, n);
    }
    // The buffer handed over by serve can hold more than the body; the excess is not written to
    // the file.
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), length - received));
    if (!staged->write(as_bytes(std::string_view(buffer).substr(0, take)))) {
      co_return HttpResponse::text(500, "No se pudo guardar la subida: disco lleno o no disponible");
    }
    buffer.erase(0, take);
    received += take;
  }
  // Reached once exactly length bytes are written; a length of 0 skips the loop and finishes an
  // empty file. The earlier returns leave without calling finish.
  auto path = options.staging->finish(std::move(*staged));
  if (!path) co_return HttpResponse::text(500, "No se pudo guardar la subida: " + path.error());
  co_return HttpResponse::json(nlohmann::json{{"path", path->string()}}.dump());
}

// Holds the connection for as long as the stream lasts, writing queued frames one at a time in the
// order they were offered. A slow client therefore delays its own queue and not the hub.
Awaitable<void> BrowserServer::Impl::stream_events(std::shared_ptr<tcp::socket> socket, const std::string& nonce) {
  auto send = [&](const std::string& bytes) -> Awaitable<bool> {
    auto [error, n] = co_await asio::async_write(*socket, asio::buffer(bytes), kAsTuple);
    co_return !error;
  };
  // Attached before the head goes out: an event emitted once the client sees the stream open
  // is never missed.
  auto stream = std::make_shared<SocketStream>(socket);
  hub->attach(stream);
  // The heartbeat goes out at once too, with the proof that this stream is the program's that the
  // page's credential took, after which the page trusts what comes on it.
  const auto first_beat = trust->stream_heartbeat(nonce);
  if (!co_await send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
                     "X-Content-Type-Options: nosniff\r\nConnection: keep-alive\r\n\r\n: connected\n\n" +
                     event_frame(kProgramAliveEvent, first_beat))) {
    // The hub was given a shared owner by attach, so both ways out of here detach the stream
    // again.
    hub->detach(stream.get());
    co_return;
  }
  for (;;) {
    auto [error, frame] = co_await stream->frames().async_receive(kAsTuple);
    // Ends when drop has closed the queue or when a write fails because the client has gone.
    if (error || !co_await send(frame)) break;
  }
  hub->detach(stream.get());
  stream->drop();
}

BrowserServer::BrowserServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Makes stop happen even when the owner did not call it. After an explicit stop it runs again, and
// closing a closed acceptor or cancelling an idle timer does nothing.
BrowserServer::~BrowserServer() { stop(); }

// Failures come back as text before a coroutine is spawned, and the acceptor goes away with Impl.
// start_server relies on this to try another port after a failed one.
tl::expected<std::unique_ptr<BrowserServer>, std::string> BrowserServer::start(asio::io_context& io,
                                                                               BrowserServerOptions options,
                                                                               CallHandler calls) {
  const auto launch_key = secret_from_hex(options.key);
  if (!launch_key) return tl::unexpected(std::string("la clave de la página no son 64 cifras hexadecimales"));
  auto impl = std::make_shared<Impl>(io, std::move(options), std::move(calls));
  asio::error_code error;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), impl->options.port);
  impl->acceptor.open(endpoint.protocol(), error);
  // Lets a restart bind the port while connections of the previous run are still in TIME_WAIT. The
  // steps are chained on error because a later call that succeeds would clear the earlier failure.
  if (!error) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return tl::unexpected(fmt::format("no se pudo abrir 127.0.0.1:{}: {}", impl->options.port, error.message()));
  // Port 0 lets the system choose, so the real number is read back; the origin that route compares
  // and the trust state both need it.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->origin = fmt::format("http://127.0.0.1:{}", impl->port);
  PageTrustStart trusted{*launch_key, impl->port, program_start_id(), std::nullopt, std::nullopt};
  if (const auto& account = impl->options.account) {
    trusted.account_secret = account->secret;
    // stand_in is set by start_server when the kept port was taken. The account's secret is still
    // passed on then, but the followed pages are not opened.
    if (!impl->options.stand_in) trusted.followed = FollowedPages::open(account->data_root, account->protection);
  }
  impl->trust = std::make_unique<PageTrust>(std::move(trusted));
  // The weak pointer keeps this callback from extending the hub's life.
  impl->trust->on_unfollowed([hub = std::weak_ptr(impl->hub)] {
    if (auto streams = hub.lock()) streams->emit(kPageUnfollowedEvent, "{}");
  });
  // Spawned last: from here requests may arrive on other threads, and they read port, origin and
  // trust without a lock.
  asio::co_spawn(impl->strand, impl->accept_loop(), asio::detached);
  asio::co_spawn(impl->strand, impl->ping_loop(), asio::detached);
  start_idle_sweep(io, impl->timers, impl);
  return std::unique_ptr<BrowserServer>(new BrowserServer(std::move(impl)));
}

std::uint16_t BrowserServer::port() const { return impl_->port; }

const std::string& BrowserServer::key() const { return impl_->options.key; }

// The key sits in the fragment, which browsers do not send to the server, so opening the address
// does not put it in the request line.
std::string BrowserServer::address() const { return impl_->origin + "/#key=" + impl_->options.key; }

std::shared_ptr<InterfaceEvents> BrowserServer::events() const { return impl_->hub; }

// Returns without waiting for the coroutines. The flag is for the idle sweep, which sees it at its
// next tick.
void BrowserServer::stop() {
  impl_->stopped = true;
  // The acceptor and timers belong to the strand, so they are closed there; the captured pointer
  // keeps Impl alive until that runs, even when the destructor called stop.
  asio::post(impl_->strand, [impl = impl_] {
    asio::error_code ignored;
    impl->acceptor.close(ignored);
    impl->ping_timer.cancel();
    impl->accept_pause.cancel();
  });
  // Needs no strand here, as SocketStream::drop posts its own work to the socket's.
  impl_->hub->drop_all();
}

}  // namespace corvetail::app
