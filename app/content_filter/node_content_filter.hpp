#pragma once
// The blocklist as the rest of the node asks it: the media protocols' filter interface (is this
// content id listed, may these received bytes be kept) and the send path's screen, both over
// the node's one `ContentFilter` and its store. The store is taken from the cell at each call,
// so the filter can be made before start-up opens the store; until then nothing is listed
// (the filter is filled from that store).
#include <memory>

#include "app/content_filter/media_content_filter.hpp"
#include "app/media_send/media_send_request.hpp"
#include "app/state/media/content_filter.hpp"
#include "app/state/state.hpp"

namespace corvetail::app {

class NodeContentFilter final : public swarm_task::MediaContentFilter {
 public:
  NodeContentFilter(ContentFilterPtr filter, std::shared_ptr<StoreCell> store)
      : filter_(std::move(filter)), store_(std::move(store)) {}

  bool is_cid_blocked(std::string_view cid) const override;
  bool is_blocked_media(ByteView bytes, std::string_view source) const override;

 private:
  ContentFilterPtr filter_;
  std::shared_ptr<StoreCell> store_;
};

/// The filter the node's media protocols call.
std::shared_ptr<const swarm_task::MediaContentFilter> node_media_filter(const AppState& state);

/// The send path's screen over the node's filter, for bytes the user sends (`context`).
MediaScreen node_media_screen(const AppState& state, std::string context);

}  // namespace corvetail::app
