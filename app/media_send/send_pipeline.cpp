#include "app/media_send/send_pipeline.hpp"

namespace corvetail::app {
namespace {

tl::unexpected<std::string> cancelled() { return tl::unexpected(std::string(kUploadCancelled)); }

}  // namespace

tl::expected<PreparedMedia, std::string> run_send_pipeline(const AppState& state, const MediaSendRequest& request,
                                                           const MediaScreen& screen) {
  auto account = open_account(state);
  if (!account) return tl::unexpected(account.error());
  const auto& data_folder = account->identity->account_folder;
  auto media = seal_and_store_media(*account->store, data_folder, request, screen);
  if (!media) return tl::unexpected(media.error());
  const SendPictures pictures = make_send_pictures(*account->store, data_folder, *media, request.mime_type);
  if (request.is_cancelled()) return cancelled();
  SentHlsPieces hls;
  if (request.is_video()) hls = seal_hls_pieces(*account->store, media->plain, *state.media_peer_cache);
  if (request.is_cancelled()) return cancelled();
  return store_media_message(state, *account, request, *media, pictures, std::move(hls));
}

}  // namespace corvetail::app
