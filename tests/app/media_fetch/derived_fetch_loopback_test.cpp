// The layer-1 fetch between two nodes on 127.0.0.1: B runs its network loop and the fetch of
// a missing segment for its media server; A, the video's author, answers B's whole-object
// request with the segment. The media server's wait ends when the segment is in place: its
// waiters are woken, the segment is on B's disk and the fetch names A as its source.
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>

#include "app/downloads/download_parts.hpp"
#include "app/media_fetch/node_derived_host.hpp"
#include "app/media_server/arrival_notify.hpp"
#include "app/network_task/network_task.hpp"
#include "app/state/media/media_presence.hpp"
#include "app/state/state.hpp"
#include "app/swarm_task/swarm_task_context.hpp"
#include "core/media/object_names.hpp"
#include "core/store/messages_insert.hpp"
#include "examples/local_nodes.hpp"
#include "p2p/core/manual_timer.hpp"
#include "p2p/core/spawn.hpp"
#include "tests/app/swarm_task/swarm_task_fixture.hpp"

namespace corvetail::app {
namespace {

using examples::SwarmNode;

// Runs the fetch of a missing segment end to end between two real swarms on one io_context.
// DerivedFetch asks its NodeDerivedHost, which sends a tracked request through AppState into the
// command channel that B's NetworkLoop reads. A runs no such loop, so the test takes the request
// from A's event queue and replies with the bytes itself. The message stored at B beforehand tells
// the fetch who the author is, and the nodes must be connected before the fetch starts.
TEST(DerivedFetchLoopback, AMissingSegmentsWaitEndsWhenItsAuthorDeliversIt) {
  examples::LoopbackDialing loopback;
  asio::io_context io;
  const auto network_key = examples::example_network_key(0x6f);
  auto timers = std::make_shared<p2p::ManualTimerSource>();
  SwarmNode a, b;
  ASSERT_TRUE(a.start(io, network_key));
  ASSERT_TRUE(b.start(io, network_key));
  auto address = examples::listen_on_loopback(io, b);
  ASSERT_TRUE(address) << address.error().message;

  const Bytes segment(5000, 0x42);
  // The piece's name is the SHA-256 of its bytes in hex, so what A sends back matches the name B
  // asked for.
  const std::string piece = core::sha256_hex(segment), video(64, 'e');
  core::ChatMessage message;
  message.id = "m-1";
  message.group_id = "g-1";
  // This sender is what makes A the video's author in B's store, and so the source of kind Author
  // expected at the end.
  message.sender_peer_id = a.participant.peer_id_bytes;
  message.timestamp = 1'700'000'000;
  message.media_cid = video;
  message.media_type = "video/mp4";
  ASSERT_TRUE(core::insert_message(*b.participant.store, message));

  auto events = std::make_shared<swarm_task::testing::RecordingEvents>();
  auto context = std::make_shared<swarm_task::SwarmTaskContext>();
  context->store = b.participant.store;
  context->data_folder = b.participant.folder.path();
  context->events = events;
  auto [tx, rx] = p2p::channel<SwarmCommand>(16);
  auto [events_tx, events_rx] = p2p::unbounded_channel<NetLoopEvent>();
  auto dirty = std::make_shared<std::atomic<bool>>(false);
  auto connected = std::make_shared<ConnectedPeers>(dirty);
  LoopSwarmCells cells{nullptr, connected};
  cells.loop_events = events_tx;
  cells.spawn = [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); };
  NetworkLoop loop(timers, std::move(rx), std::move(events_rx), main_loop_swarm(*b.swarm, timers, context, std::move(cells)),
                   NetworkLoopShared{});
  // The task holds loop by reference, so the io_context may run only while loop is in scope.
  p2p::spawn_fn(io, [&loop](p2p::Context& cx) { return loop.run(cx); });
  ASSERT_TRUE(a.swarm->dial(p2p::dial_opts::DialOpts::peer(*b.id, {*address})));
  // The count is the one B's loop keeps, so the fetch starts only once B itself sees the
  // connection, not merely after A has dialled.
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return connected->count() == 1; }));

  const AppState state(tx, timers, downloads::make_download_parts);
  auto request_tracked = [state](std::string cid, bool broadcast, std::vector<p2p::PeerId> peers) {
    return state.request_media_tracked(std::move(cid), broadcast, std::move(peers));
  };
  NodeDerivedHostParts parts{request_tracked, b.participant.store, *b.id, nullptr, std::make_shared<ExcludedPeers>(), nullptr,
                             nullptr, nullptr, nullptr, nullptr, timers,
                             [&io](p2p::BoxFuture<void> task) { p2p::spawn(io, std::move(task)); }};
  auto fetch = DerivedFetch::create(std::make_shared<NodeDerivedHost>(std::move(parts)));
  std::atomic<bool> woken{false};
  // The waiter is added before the request, so an early arrival is not missed. Its callback refers
  // to the local woken, so it has to be removed before that variable goes away.
  const auto waiter = ArrivalNotify::instance().add_waiter([&woken] { woken = true; });
  // The order matters: a request for a piece that nobody wants starts nothing.
  fetch->want(video, piece);
  fetch->request(video, piece, PieceKind::NumberedSegment, 0);

  bool answered = false;
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] {
    while (!a.other_events.empty()) {
      auto event = std::move(a.other_events.front());
      a.other_events.pop_front();
      auto* media = std::get_if<core::NodeBehaviourEvent::MediaV1>(&event.value);
      // Each step gives null when the event is of another kind, so anything but a request is taken
      // off the queue and passed over.
      auto* message = media ? std::get_if<core::MediaV1Event::Message>(&media->event.value) : nullptr;
      using Exchanged = decltype(message->message);
      auto* request = message ? std::get_if<Exchanged::Request>(&message->message.value) : nullptr;
      if (!request) continue;
      EXPECT_EQ(request->request, piece);
      (void)request->channel.send({"video/mp4", segment});
      answered = true;
    }
    // A's reply alone would only show that B asked; the other two conditions show that the segment
    // arrived and was credited to a source.
    return answered && woken && fetch->source_of(piece).has_value();
  })) << "the author was asked, and the media server's waiters heard of the segment";
  ArrivalNotify::instance().remove_waiter(waiter);
  EXPECT_EQ(fetch->source_of(piece), std::make_pair(DerivedSourceKind::Author, *a.id));
  EXPECT_TRUE(downloads::media_present_locally(*b.participant.store, b.participant.folder.path(), piece));
  // A known source does not yet mean the run is over, so the nodes are driven on until it has
  // ended.
  ASSERT_TRUE(examples::drive_until(io, {&a}, [&] { return !fetch->is_fetching(piece); }));
}

}  // namespace
}  // namespace corvetail::app
