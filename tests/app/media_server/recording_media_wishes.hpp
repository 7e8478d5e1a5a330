#pragma once
// A test's media-server wishes: every call the server makes is kept as one line ("hold video
// piece", "ended piece outcome", "fetch cid", "whole cid"); the questions answer as a node
// whose fetch has not reported.
#include <string>
#include <vector>

#include "app/media_server/media_wishes.hpp"
#include "tests/app/recorded_calls.hpp"

namespace corvetail::app::testing {

class RecordingMediaWishes final : public MediaWishes, public RecordedCalls {
 public:
  void fetch_on_demand(std::string_view cid) override { keep("fetch " + std::string(cid)); }
  void fetch_whole_video(std::string_view video_cid) override { keep("whole " + std::string(video_cid)); }
  void hold_started(std::string_view video_cid, std::string_view piece_cid) override {
    keep("hold " + std::string(video_cid) + " " + std::string(piece_cid));
  }
  void hold_ended(std::string_view piece_cid, HoldOutcome outcome) override {
    keep("ended " + std::string(piece_cid) + " " + std::to_string(static_cast<int>(outcome)));
  }
  std::optional<PieceOrigin> piece_origin(std::string_view) const override { return std::nullopt; }
  bool fetched_by_first_layer(std::string_view) const override { return false; }
  bool first_layer_exhausted(std::string_view) const override { return false; }
};

}  // namespace corvetail::app::testing
