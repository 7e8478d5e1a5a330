#pragma once
// The interface's events for browsers: every open event stream gets each event as one
// Server-Sent Events frame ("event: <name>\ndata: <json>\n\n"). Each stream has a bounded
// queue; emitting never waits: a stream whose queue is full is dropped (the page reconnects
// and reloads what it shows), so a slow or stuck browser never holds up the core.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/interface_events.hpp"

namespace corvetail::app {

inline constexpr std::size_t kEventStreamQueue = 256;

/// One open stream, as the server holds it.
class EventStreamClient {
 public:
  virtual ~EventStreamClient() = default;
  /// Queues a frame; false when the queue is full or closed.
  virtual bool offer(std::string frame) = 0;
  /// Closes the stream; safe from any thread, any number of times.
  virtual void drop() = 0;
};

class EventStreamHub final : public InterfaceEvents {
 public:
  void attach(std::shared_ptr<EventStreamClient> client);
  void detach(const EventStreamClient* client);
  void emit(std::string_view event, std::string payload_json) override;
  /// The comment line that keeps idle streams open through proxies and shows a dead one.
  void ping();
  void drop_all();
  std::size_t client_count() const;

 private:
  void offer_to_all(const std::string& frame);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventStreamClient>> clients_;
};

/// The frame of one event; line breaks cannot break out of the frame.
std::string event_frame(std::string_view event, std::string_view payload_json);

}  // namespace corvetail::app
