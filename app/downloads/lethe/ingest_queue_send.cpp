/*
 * Repeats a non-blocking send until the queue takes the request or closes, suspending between
 * tries until the queue reports room.
 */
#include "app/downloads/lethe/ingest_queue_send.hpp"

namespace corvetail::app::downloads {

p2p::Task<bool> send_to_ingest(p2p::Sender<IngestRequest>& queue, IngestRequest request) {
  for (;;) {
    auto sent = queue.try_send(std::move(request));
    if (sent) co_return true;
    if (sent.error().kind == p2p::SendError<IngestRequest>::Kind::Closed) co_return false;
    // A full queue hands the request back inside the error; without recovering it, the next try
    // would send a moved-from value.
    request = std::move(sent.error().value);
    auto room = p2p::make_future<bool>([&queue](p2p::Context& cx) { return queue.poll_ready(cx); });
    if (!co_await std::move(room)) co_return false;
  }
}

}  // namespace corvetail::app::downloads
