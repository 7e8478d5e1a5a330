#pragma once
// The local media server: HTTP/1.1 on the listener bound at start-up, one request per
// connection, on a runtime of its own (32 threads "media-server-worker") with its own pool for
// blocking work, so media never waits behind the application's tasks nor they behind it. The
// pool's threads ("media-blocking", at most 512) start as work comes and end once idle.
//
//   auto server = MediaServer::start(std::move(listener), std::move(context));
//   // answers until the MediaServer is destroyed
//
// At most 512 connections are open at once. Over that, a new connection takes the place of
// the one that has waited longest for its head, and is refused only when all 512 are being
// answered: a local program without the key cannot hold the server down with connections that
// never send a request. A head must come within 3 s of the connection, and an answer the
// client stops taking ends 30 s later. An accept error pauses the loop 100 ms instead of
// spinning on it.
#include <chrono>
#include <cstddef>
#include <memory>

#include "app/media_server/media_listener.hpp"
#include "app/media_server/media_server_context.hpp"

namespace corvetail::app {

inline constexpr std::size_t kMediaServerWorkers = 32;
inline constexpr std::size_t kMediaServerBlockingThreads = 512;
inline constexpr std::size_t kMediaConnectionsMax = 512;
/// The page sends its request with the connection; a head that has not come by then never will.
inline constexpr std::chrono::seconds kMediaHeadTimeLimit{3};
/// A client that takes no byte of its answer for this long has gone, or holds its connection
/// without reading: the answer ends there and the connection is reset.
inline constexpr std::chrono::seconds kSendStallLimit{30};

class MediaServer {
 public:
  /// Takes the listener and starts answering; fails when its socket cannot join the runtime
  /// ("convert media listener to async") or no thread starts.
  static Result<std::unique_ptr<MediaServer>> start(MediaListener listener, MediaServerContext context);
  /// Stops accepting and answering, and joins the threads.
  ~MediaServer();

  struct Impl;

 private:
  explicit MediaServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvetail::app
