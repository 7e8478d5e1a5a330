#pragma once
// The local media server: HTTP/1.1 on the listener bound at start-up, one request per
// connection, on a runtime of its own (32 threads "media-server-worker") with its own pool for
// blocking work, so media never waits behind the application's tasks nor they behind it.
//
//   auto server = MediaServer::start(std::move(listener), std::move(context));
//   // answers until the MediaServer is destroyed
//
// At most 512 connections are served at once; further ones wait in the listener's backlog.
// An accept error pauses the loop 100 ms instead of spinning on it.
#include <cstddef>
#include <memory>

#include "app/media_server/media_listener.hpp"
#include "app/media_server/media_server_context.hpp"

namespace corvetail::app {

inline constexpr std::size_t kMediaServerWorkers = 32;
inline constexpr std::size_t kMediaServerBlockingThreads = 64;
inline constexpr std::size_t kMediaConnectionsMax = 512;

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
