#pragma once
// What the media server wishes of the rest of the node: fetches it cannot make itself (an
// object asked for through the debug route, a whole video for HLS) and the hold observer that
// follows HLS segment holds. The on-demand and derived fetchers implement it; this default
// records each wish, logs it and fetches nothing. Called from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/recent_lines.hpp"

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
  virtual void fetch_on_demand(std::string_view cid);
  /// The fetch of a video's whole file for HLS.
  virtual void fetch_whole_video(std::string_view video_cid);
  virtual void hold_started(std::string_view video_cid, std::string_view piece_cid);
  virtual void hold_ended(std::string_view piece_cid, HoldOutcome outcome);
  virtual std::optional<PieceOrigin> piece_origin(std::string_view piece_cid) const;
  virtual bool fetched_by_first_layer(std::string_view piece_cid) const;
  virtual bool first_layer_exhausted(std::string_view video_cid) const;

  /// The wishes recorded so far, each "kind cid".
  std::vector<std::string> recorded() const { return recorded_.lines(); }

 protected:
  void record(std::string wish) { recorded_.add(std::move(wish)); }

 private:
  RecentLines recorded_{1024};
};

}  // namespace corvetail::app
