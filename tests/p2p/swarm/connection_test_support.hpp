/*
 * The test and a connection meet in one shared script: the test queues handler events and sets
 * flags there, the handler built on it hands the events to whatever polls it and writes back what
 * it was told. Queueing alone wakes nobody, so a script changed after the handler went pending
 * needs `wake()` before its task is sure to run again. Connection tasks land in the executor's
 * list and advance only inside `run`, which keeps the order of events in the test's hands. The
 * muxer pair supplies both ends of a connection without a socket.
 */
#pragma once
// Test doubles for connections: a recording handler, a yamux muxer pair over an in-memory
// pipe, and an executor whose tasks the test polls by hand.
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "p2p/core/counting_waker.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/memory_pipe.hpp"
#include "p2p/muxers/yamux/lib.hpp"
#include "p2p/swarm/connection_handler.hpp"
#include "p2p/swarm/pool_types.hpp"

namespace corvetail::p2p::test {

/// Offers a list of names and yields the negotiated stream with the agreed name.
struct NamesUpgrade {
  using Info = std::string;
  struct Output {
    std::unique_ptr<Negotiated> stream;
    std::string protocol;
  };
  using Error = Infallible;

  std::vector<std::string> names;

  std::vector<Info> protocol_info() const { return names; }
  // Completes on its first poll and cannot fail, as `Infallible` says; the agreed name travels on
  // as `protocol` so that the handler can record it.
  BoxFuture<tl::expected<Output, Error>> upgrade_inbound(std::unique_ptr<Negotiated> stream, Info info) {
    return ready_future(tl::expected<Output, Error>(Output{std::move(stream), std::move(info)}));
  }
  BoxFuture<tl::expected<Output, Error>> upgrade_outbound(std::unique_ptr<Negotiated> stream, Info info) {
    return upgrade_inbound(std::move(stream), std::move(info));
  }
};

/// What a RecordingHandler saw and what it will do; shared with the test after the handler
/// has moved into its connection.
struct HandlerScript {
  std::vector<std::string> offered;                      // inbound names
  Duration inbound_timeout = kDefaultStreamTimeout;
  bool keep_alive = false;
  bool keep_streams = false;                             // hold negotiated streams
  // Handed out from the front, one per `poll`, so the connection sees them in the order they were
  // queued.
  std::deque<HandlerEvent<NamesUpgrade, int, std::string>> to_emit;
  std::deque<std::string> close_events;                  // yielded by poll_close
  std::vector<std::string> seen;                         // connection events and commands, as text
  std::vector<std::unique_ptr<Negotiated>> streams;

  // Only queues the request. `info` comes back with the result, as in "outbound <name> info 7" for
  // an `info` of 7, which lets a test match answers to requests.
  void request_stream(std::vector<std::string> names, int info, Duration timeout = kDefaultStreamTimeout) {
    to_emit.push_back(typename HandlerEvent<NamesUpgrade, int, std::string>::OutboundStreamRequest{
        ProtocolOffer<NamesUpgrade, int>(NamesUpgrade{std::move(names)}, info, timeout)});
  }
  void notify(std::string event) {
    to_emit.push_back(typename HandlerEvent<NamesUpgrade, int, std::string>::Notify{std::move(event)});
  }
};

// Each name is followed by a comma, the last one too: adding a and b gives "+a,b,", and a change
// without names gives just the sign.
inline std::string names_text(const ProtocolsChange& change) {
  std::string text = change.kind == ProtocolsChange::Kind::Added ? "+" : "-";
  for (const auto& protocol : change.protocols) text += std::string(protocol.as_str()) + ",";
  return text;
}

class RecordingHandler {
 public:
  using FromBehaviour = std::string;
  using ToBehaviour = std::string;
  using InboundProtocol = NamesUpgrade;
  using InboundOpenInfo = int;
  using OutboundProtocol = NamesUpgrade;
  using OutboundOpenInfo = int;
  using Event = ConnectionEvent<NamesUpgrade, int, NamesUpgrade, int>;

  explicit RecordingHandler(std::shared_ptr<HandlerScript> script) : script_(std::move(script)) {}

  // Built from the script at each call, so a later change to `offered` or `inbound_timeout` shows
  // up the next time the connection asks.
  ProtocolOffer<NamesUpgrade, int> listen_protocol() {
    return ProtocolOffer<NamesUpgrade, int>(NamesUpgrade{script_->offered}, 0, script_->inbound_timeout);
  }
  bool connection_keep_alive() { return script_->keep_alive; }
  Poll<HandlerEvent<NamesUpgrade, int, std::string>> poll(Context& cx) {
    if (script_->to_emit.empty()) {
      // The waker is kept only on the pending path; a poll that returns an event leaves the older
      // one in place and relies on the caller to poll again.
      waker_ = cx.waker();
      return pending;
    }
    auto event = std::move(script_->to_emit.front());
    script_->to_emit.pop_front();
    return event;
  }
  Poll<std::optional<std::string>> poll_close(Context&) {
    // An empty optional tells the connection that closing has nothing more to yield; until then
    // each call gives up one queued event.
    if (script_->close_events.empty()) return std::optional<std::string>();
    auto event = std::move(script_->close_events.front());
    script_->close_events.pop_front();
    return std::optional<std::string>(std::move(event));
  }
  void on_behaviour_event(std::string command) { script_->seen.push_back("command " + command); }
  void on_connection_event(Event event) {
    // Overload resolution picks the `record` for the event's type, so each alternative of the
    // variant needs one or this stops compiling. The reference is not const because two of them
    // move the stream out.
    std::visit([this](auto& e) { record(e); }, event.value);
  }
  /// Wakes the connection's task after the test changed the script.
  void wake() { waker_.wake(); }

 private:
  void record(Event::InboundNegotiated& e) {
    script_->seen.push_back("inbound " + e.output.protocol);
    // Without `keep_streams` the stream stays in the event and is destroyed with it as soon as
    // `on_connection_event` returns.
    if (script_->keep_streams) script_->streams.push_back(std::move(e.output.stream));
  }
  void record(Event::OutboundNegotiated& e) {
    script_->seen.push_back("outbound " + e.output.protocol + " info " + std::to_string(e.info));
    if (script_->keep_streams) script_->streams.push_back(std::move(e.output.stream));
  }
  void record(Event::AddressChange& e) { script_->seen.push_back("address " + e.new_address.to_string()); }
  void record(Event::OutboundUpgradeError& e) {
    // Indexed by the numeric value of the error's kind, so these texts must stay in the order of
    // that enum.
    static const char* kinds[] = {"Timeout", "Upgrade", "NegotiationFailed", "Io"};
    script_->seen.push_back("outbound error " + std::string(kinds[static_cast<int>(e.error.kind())]) + " info " +
                            std::to_string(e.info));
  }
  void record(Event::InboundUpgradeError&) { script_->seen.push_back("inbound error"); }
  void record(Event::LocalProtocolsChange& e) { script_->seen.push_back("local " + names_text(e.change)); }
  void record(Event::RemoteProtocolsChange& e) { script_->seen.push_back("remote " + names_text(e.change)); }

  std::shared_ptr<HandlerScript> script_;
  Waker waker_;
};

static_assert(ConnectionHandler<RecordingHandler>);

struct MuxerPair {
  MuxerPtr client;
  MuxerPtr server;
};

// The two ends need opposite modes, because yamux lets the client open odd stream ids and the
// server even ones.
inline MuxerPair yamux_pair() {
  auto pipe = memory_pipe();
  return MuxerPair{
      StreamMuxerBox::box<yamux::ConnectionError>(
          std::make_unique<yamux::Muxer>(std::move(pipe.left), yamux::Config{}, yamux::Mode::Client)),
      StreamMuxerBox::box<yamux::ConnectionError>(
          std::make_unique<yamux::Muxer>(std::move(pipe.right), yamux::Config{}, yamux::Mode::Server)),
  };
}

/// Keeps the tasks handed to it; the test polls them with `run`.
class ManualExecutor {
 public:
  // The closure holds its own share of the list, so a pool can go on handing over tasks wherever
  // the executor was copied to.
  Executor executor() {
    return [tasks = tasks_](BoxFuture<void> task) { tasks->push_back(std::move(task)); };
  }
  /// Polls every task until none is left or `rounds` passes made no task finish or wake.
  void run(int rounds = 50) {
    for (int round = 0; round < rounds && !tasks_->empty(); ++round) {
      int before = waker_.count();
      bool finished = false;
      // The size is read afresh at each step because a polled task may spawn another through the
      // executor; the newcomer is then polled in the same pass.
      for (std::size_t i = 0; i < tasks_->size();) {
        Context cx = waker_.context();
        if ((*tasks_)[i]->poll(cx).is_ready()) {
          // Erasing moves the next task into slot `i`, hence no increment on this path.
          tasks_->erase(tasks_->begin() + static_cast<std::ptrdiff_t>(i));
          finished = true;
        } else {
          ++i;
        }
      }
      // All tasks share one waker, so a single wake earns the whole list another pass. A lone task
      // that stays pending without waking is polled once, and `run` returns.
      if (!finished && waker_.count() == before) return;
    }
  }
  std::size_t size() const { return tasks_->size(); }

 private:
  std::shared_ptr<std::vector<BoxFuture<void>>> tasks_ = std::make_shared<std::vector<BoxFuture<void>>>();
  CountingWaker waker_;
};

}  // namespace corvetail::p2p::test
