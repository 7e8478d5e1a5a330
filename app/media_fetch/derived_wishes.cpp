/*
 * Turns the media server's holds on derived pieces into work for the fetch engine. A starting hold
 * registers its waiter with the engine at once, then queues a request; the dispatcher task takes
 * requests off the queue one at a time and passes a piece to the engine or a whole object to the
 * rescue callback. An ending hold bypasses the queue and releases the waiter directly, and the
 * query methods read the engine's present state.
 */
#include "app/media_fetch/derived_wishes.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/program/log_text.hpp"
#include "core/history/history_settings.hpp"
#include "core/store/media_hls.hpp"
#include "p2p/core/task.hpp"

namespace corvetail::app {
namespace {

/// Which piece of the video it is, by the video's HLS description (a plain segment when the
/// description does not name it).
std::pair<PieceKind, std::uint64_t> piece_kind(core::SqliteStore& store, const std::string& video, const std::string& piece) {
  // A failed read and an unknown video are treated alike: the piece is still fetched, as a plain
  // segment with number 0.
  auto records = core::get_hls_batch(store, {video});
  if (!records || records->empty()) return {PieceKind::Segment, 0};
  const auto& record = records->front();
  if (record.hls_init_cid == piece) return {PieceKind::Init, 0};
  // The number is the zero-based place of the first match: with segments a, b, c, piece c gives 2.
  // The init piece was tested before this, so it never gets a segment number.
  auto found = std::ranges::find(record.hls_segment_cids, piece);
  if (found == record.hls_segment_cids.end()) return {PieceKind::Segment, 0};
  return {PieceKind::NumberedSegment, static_cast<std::uint64_t>(found - record.hls_segment_cids.begin())};
}

// A rescue is only started here: the dispatcher never waits for a fetch.
p2p::Task<void> dispatch(p2p::Receiver<DerivedFetchRequest> requests, std::shared_ptr<DerivedFetch> fetch,
                         DerivedWishes::PieceWanted on_piece_wanted) {
  for (;;) {
    auto next = p2p::make_future<std::optional<DerivedFetchRequest>>(
        [&requests](p2p::Context& cx) { return requests.poll_recv(cx); });
    auto request = co_await std::move(next);
    // An empty result means the queue has ended, and the task ends with it.
    if (!request) co_return;
    if (auto* rescue = std::get_if<WholeObjectRescue>(&*request)) {
      on_piece_wanted(std::move(rescue->cid));
      continue;
    }
    // The variant has two alternatives and the rescue was handled above, so this get cannot throw;
    // a third alternative would need its own branch before it.
    auto& piece = std::get<OnDemandRequest>(*request);
    spdlog::info("[HLS-FETCH] on-demand fetch for segment {}", swarm_task::truncate_utf8(piece.piece, 16));
    fetch->request(piece.video, piece.piece, piece.kind, piece.number);
  }
}

}  // namespace

DerivedWishes::DerivedWishes(std::shared_ptr<DerivedFetch> fetch, core::SqliteStorePtr store, FetchObject fetch_object,
                             PieceWanted on_piece_wanted)
    : fetch_(std::move(fetch)),
      store_(std::move(store)),
      fetch_object_(std::move(fetch_object)),
      on_piece_wanted_(std::move(on_piece_wanted)) {
  // The queue exists from construction, so wishes made before the dispatcher starts wait in it
  // instead of being lost.
  auto [tx, rx] = p2p::unbounded_channel<DerivedFetchRequest>();
  requests_.emplace(std::move(tx));
  queued_.emplace(std::move(rx));
}

p2p::BoxFuture<void> DerivedWishes::dispatcher() {
  // The receiver moves into the task, so this may be called once only: afterwards queued_ is empty
  // and must not be dereferenced.
  auto requests = std::move(*queued_);
  queued_.reset();
  return p2p::boxed(dispatch(std::move(requests), fetch_, on_piece_wanted_));
}

void DerivedWishes::fetch_on_demand(std::string_view cid) { fetch_object_(std::string(cid)); }

void DerivedWishes::fetch_whole_video(std::string_view video_cid) {
  (void)requests_->try_send(WholeObjectRescue{std::string(video_cid)});
}

void DerivedWishes::hold_started(std::string_view video_cid, std::string_view piece_cid) {
  std::string video(video_cid), piece(piece_cid);
  // The waiter is counted before the request, which starts no run for a piece nobody waits for.
  fetch_->want(video, piece);
  // Kind and number must be worked out before the strings are moved into the request below. The
  // store is read here, on the caller's thread.
  const auto [kind, number] = piece_kind(*store_, video, piece);
  (void)requests_->try_send(DerivedFetchRequest{OnDemandRequest{kind, number, std::move(video), std::move(piece)}});
}

void DerivedWishes::hold_ended(std::string_view piece_cid, HoldOutcome outcome) {
  // The hold's outcomes and the waiter's ends are listed in the same order.
  fetch_->release(std::string(piece_cid), static_cast<ReleaseOutcome>(outcome));
}

std::optional<PieceOrigin> DerivedWishes::piece_origin(std::string_view piece_cid) const {
  auto source = fetch_->source_of(std::string(piece_cid));
  if (!source) return std::nullopt;
  return PieceOrigin{std::string(kind_text(source->first)), core::peer_short(source->second)};
}

bool DerivedWishes::fetched_by_first_layer(std::string_view piece_cid) const {
  return fetch_->is_fetching(std::string(piece_cid));
}

bool DerivedWishes::first_layer_exhausted(std::string_view video_cid) const {
  return fetch_->is_exhausted(std::string(video_cid));
}

}  // namespace corvetail::app
