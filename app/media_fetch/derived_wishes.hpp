#pragma once
// The media server's wishes for derived pieces, carried out by the layer-1 fetch: a segment
// hold registers its waiter and queues a request for the piece (the dispatcher loop takes it to
// the fetch, off the media server's request), its end releases the waiter with how it ended,
// and the server reads back who delivered a piece and whether a video's layer 1 is exhausted.
// A whole video the server wants goes on the same queue as a rescue request, which the
// dispatcher hands to the rescue start-up gives (a task of its own per request); the debug
// route's object goes to the on-demand fetch start-up hands in.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/media_fetch/derived_fetch.hpp"
#include "app/media_server/media_wishes.hpp"
#include "core/store/sqlite/sqlite_store.hpp"

namespace corvetail::app {

/// The media server's request for one piece.
struct OnDemandRequest {
  PieceKind kind = PieceKind::Segment;
  std::uint64_t number = 0;
  std::string video;
  std::string piece;
};

/// The media server's request for a whole object (a video whose pieces nobody brings).
struct WholeObjectRescue {
  std::string cid;
};

using DerivedFetchRequest = std::variant<OnDemandRequest, WholeObjectRescue>;

class DerivedWishes final : public MediaWishes {
 public:
  using FetchObject = std::function<void(std::string cid)>;
  /// Starts the rescue of a whole object; returns at once.
  using PieceWanted = std::function<void(std::string cid)>;
  DerivedWishes(std::shared_ptr<DerivedFetch> fetch, core::SqliteStorePtr store, FetchObject fetch_object,
                PieceWanted on_piece_wanted);
  /// The dispatcher loop, to run once on the application's runtime.
  p2p::BoxFuture<void> dispatcher();

  void fetch_on_demand(std::string_view cid) override;
  void fetch_whole_video(std::string_view video_cid) override;
  void hold_started(std::string_view video_cid, std::string_view piece_cid) override;
  void hold_ended(std::string_view piece_cid, HoldOutcome outcome) override;
  std::optional<PieceOrigin> piece_origin(std::string_view piece_cid) const override;
  bool fetched_by_first_layer(std::string_view piece_cid) const override;
  bool first_layer_exhausted(std::string_view video_cid) const override;

 private:
  std::shared_ptr<DerivedFetch> fetch_;
  core::SqliteStorePtr store_;
  FetchObject fetch_object_;
  PieceWanted on_piece_wanted_;
  std::optional<p2p::Sender<DerivedFetchRequest>> requests_;
  std::optional<p2p::Receiver<DerivedFetchRequest>> queued_;
};

}  // namespace corvetail::app
