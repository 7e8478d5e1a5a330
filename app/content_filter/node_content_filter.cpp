/*
 * Answers the node's content checks from one shared filter, taking the store out of its cell
 * whenever a check needs it, so that both the protocol filter and the send screen can exist before
 * the store does.
 */
#include "app/content_filter/node_content_filter.hpp"

#include "app/content_filter/blocked_media.hpp"

namespace corvetail::app {

bool NodeContentFilter::is_cid_blocked(std::string_view cid) const { return filter_->has_sha256(cid); }

bool NodeContentFilter::is_blocked_media(ByteView bytes, std::string_view source) const {
  auto store = store_->get();
  return store && app::is_blocked_media(bytes, *filter_, *store, source).has_value();
}

std::shared_ptr<const swarm_task::MediaContentFilter> node_media_filter(const AppState& state) {
  return std::make_shared<NodeContentFilter>(state.content_filter, state.store_cell);
}

MediaScreen node_media_screen(const AppState& state, std::string context) {
  return [filter = state.content_filter, cell = state.store_cell,
          context = std::move(context)](const ScreenedFile& file) -> std::optional<std::string> {
    auto store = cell->get();
    // No store yet means the file passes, the same answer is_blocked_media gives.
    if (!store) return std::nullopt;
    return is_blocked_media(file.sha256_hex, file.picture, *filter, *store, context);
  };
}

}  // namespace corvetail::app
