#pragma once
// The debug route's queue: the media server offers the content ids asked for at
// "/debug/fetch/<cid>" (at most 64 waiting; more are refused), and a task on the application's
// runtime fetches them one after the other.
#include <cstddef>
#include <memory>
#include <string>

#include "app/media_server/media_wishes.hpp"

namespace asio {
class io_context;
}

namespace corvetail::app {

inline constexpr std::size_t kDebugFetchQueueMax = 64;

class DebugFetchQueue {
 public:
  /// The queue lives on `io`, where its dispatcher runs.
  explicit DebugFetchQueue(asio::io_context& io);
  ~DebugFetchQueue();
  /// Any thread; false when 64 ids are already waiting or the queue is closed.
  bool offer(std::string cid);
  /// Ends the dispatcher once the ids already queued are fetched.
  void close();

  /// Starts the dispatcher on the queue's runtime: for each id, "[DEBUG-FETCH] … triggered via
  /// /debug/fetch" and the on-demand fetch through `wishes`.
  void start_dispatcher(std::shared_ptr<MediaWishes> wishes);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvetail::app
