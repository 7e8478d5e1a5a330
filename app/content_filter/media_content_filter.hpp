#pragma once
// What the media protocols ask of the content filter: whether a content id may be served, and
// whether received bytes may be kept. The filter itself is not part of the node yet; until it
// is, `NoContentFilter` blocks nothing. Implementations are called from serving and saving
// tasks at once, so they guard their own state.
#include <string_view>

#include "p2p/util/bytes.hpp"

namespace corvetail::app::swarm_task {

class MediaContentFilter {
 public:
  virtual ~MediaContentFilter() = default;
  virtual bool is_cid_blocked(std::string_view cid) const = 0;
  /// `source` labels where the bytes came from, for the filter's own records.
  virtual bool is_blocked_media(ByteView bytes, std::string_view source) const = 0;
};

class NoContentFilter final : public MediaContentFilter {
 public:
  bool is_cid_blocked(std::string_view) const override { return false; }
  bool is_blocked_media(ByteView, std::string_view) const override { return false; }
};

}  // namespace corvetail::app::swarm_task
