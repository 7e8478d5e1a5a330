#pragma once
// What the media server wishes of the rest of the node: fetches it cannot make itself (an
// object asked for through the debug route, a whole video for HLS) and the hold observer that
// follows HLS segment holds. The on-demand and derived fetchers implement it
// (`DerivedWishes`, which start-up hands to the server). Called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvetail::app {

/// Where a piece came from: its kind ("autor", "app" or "dht") and its source.
struct PieceOrigin {
  std::string kind;
  std::string source;
};

/// Outcome codes of a segment hold.
enum class HoldOutcome : int {
  ArrivedOnDisk = 0,
  BuiltFromPrefix = 1,
  BuiltFromWhole = 2,
  ArrivedInCache = 3,
  ClientClosed = 4,
  NotServed = 5,
};

class MediaWishes {
 public:
  virtual ~MediaWishes() = default;
  /// The on-demand fetch of a CID with no group, no author and the origin "user".
  virtual void fetch_on_demand(std::string_view cid) = 0;
  /// The fetch of a video's whole file for HLS.
  virtual void fetch_whole_video(std::string_view video_cid) = 0;
  /// A segment request waits for its piece; each start is followed by one end.
  virtual void hold_started(std::string_view video_cid, std::string_view piece_cid) = 0;
  virtual void hold_ended(std::string_view piece_cid, HoldOutcome outcome) = 0;
  /// Who delivered the piece, once the fetch that brought it reported.
  virtual std::optional<PieceOrigin> piece_origin(std::string_view piece_cid) const = 0;
  virtual bool fetched_by_first_layer(std::string_view piece_cid) const = 0;
  /// Whether every source of the video's pieces was tried without result.
  virtual bool first_layer_exhausted(std::string_view video_cid) const = 0;
};

}  // namespace corvetail::app
