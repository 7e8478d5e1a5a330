#pragma once
// The media server's connection-level tools, for its own .cpp files only (it carries Asio):
// the connection's socket and state, writing answers, running blocking work on the server's
// pool, and the waits every route uses while data is missing. Each wait races a data arrival,
// a timer and the client leaving; the first to complete wins and the others are cancelled.
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/media_server/media_request.hpp"
#include "app/media_server/media_server.hpp"
#include "app/media_server/media_server_context.hpp"
#include "core/media/media_paths.hpp"
#include "p2p/core/elastic_pool.hpp"

namespace corvetail::app {

template <class T = void>
using Awaitable = asio::awaitable<T>;
using asio::ip::tcp;

/// How the client left: it closed ("FIN") or the connection failed ("RST").
enum class ClosureKind { Fin, Rst };
std::string_view closure_text(ClosureKind kind);

/// One request on one connection, as the routes see it.
struct MediaRequest {
  tcp::socket& socket;
  const MediaServerContext& context;
  p2p::ElasticPool& blocking;
  MediaClock::time_point started;
  std::string text;
  std::optional<ByteRange> range;
  std::string origin_line;
  std::filesystem::path media_folder;

  /// The server's time (its context's clock).
  MediaClock::time_point now() const { return context.clock->now(); }
  /// Whole milliseconds since `since`.
  long long millis_since(MediaClock::time_point since) const;
};

/// Waits until the socket takes more bytes; false on an error, or when the client took none
/// for `kSendStallLimit`.
Awaitable<bool> wait_for_room(const MediaRequest& request);

/// Writes all of `bytes`; false on any failure or stall (the caller then ends silently).
Awaitable<bool> write_all(const MediaRequest& request, std::string_view bytes);

/// Runs `job` on the blocking pool and resumes here with its value; `if_lost` when it throws.
template <class T>
Awaitable<T> on_blocking(p2p::ElasticPool& pool, std::function<T()> job, T if_lost);

/// The media folder: the one the setting "media:custom_path" names, else the data folder's (a
/// failed read counts as no setting). Blocking.
std::filesystem::path media_folder_of(const MediaServerContext& context);

/// The store's relative path of the CID (none on error), then the file found for it.
/// Where the store says the object lies, as the media lookups take it.
core::MediaLookup object_lookup(const MediaRequest& request, std::string_view cid);
std::optional<std::filesystem::path> locate_object(const MediaRequest& request, std::string_view cid);

/// Completes once `clock` reaches `deadline`.
Awaitable<void> sleep_until(p2p::TimerSource& clock, MediaClock::time_point deadline);

/// Completes only when the client has left; bytes it sends meanwhile are read and dropped.
Awaitable<ClosureKind> watch_client_closure(tcp::socket& socket);
/// Completes at the first data arrival after it starts.
Awaitable<void> wait_for_data_arrival();

enum class RaceEnd { Arrival, Timer, Closed };
struct RaceResult {
  RaceEnd end = RaceEnd::Timer;
  ClosureKind closure = ClosureKind::Fin;
};
Awaitable<RaceResult> race_arrival_sleep_or_closure(MediaRequest& request, std::chrono::milliseconds sleep);
Awaitable<RaceResult> race_sleep_or_closure(MediaRequest& request, std::chrono::milliseconds sleep);

enum class WaitStep { Woken, ClientClosed, Expired };
struct WaitStepResult {
  WaitStep step = WaitStep::Expired;
  ClosureKind closure = ClosureKind::Fin;
};
/// Expired at once past `deadline`; else waits at most 500 ms (less near the deadline).
Awaitable<WaitStepResult> bounded_wait_step(MediaRequest& request, MediaClock::time_point deadline);

/// "{label} — el cliente cerró la conexión: espera abandonada tras {ms} ms ({FIN|RST})".
void log_wait_abandoned(const MediaRequest& request, std::string_view label, MediaClock::time_point began,
                        ClosureKind kind);

// The routes.
Awaitable<void> serve_media_object(MediaRequest& request, std::string cid);
Awaitable<void> serve_thumbnail(MediaRequest& request, std::string cid, bool high_quality);
Awaitable<void> serve_hls(MediaRequest& request, std::string rest);

}  // namespace corvetail::app

#include "app/media_server/media_io_impl.hpp"
