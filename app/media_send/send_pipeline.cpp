/*
 * Carries one send from the picked file to a stored message, each step working on what an earlier
 * one left. The media is sealed and stored first; the pictures and a video's HLS pieces are then
 * made from that result, and the message is stored last from all of them. The steps use the store
 * of the account opened at the start.
 */
#include "app/media_send/send_pipeline.hpp"

#include <spdlog/spdlog.h>

#include "app/media_send/sent_plain.hpp"

namespace corvetail::app {
namespace {

tl::unexpected<std::string> cancelled() { return tl::unexpected(std::string(kUploadCancelled)); }

// Cut from the stored object, which is the video exactly as it went out.
SentHlsPieces video_pieces(core::SqliteStore& store, const StoredMedia& media, MediaPeerCache& cache) {
  auto reader = stored_plain_reader(media);
  if (!reader) {
    // A stored object that cannot be opened costs only the streaming pieces: they stay empty and
    // the pipeline goes on to store the message.
    spdlog::warn("[HLS] Segmentation failed: {}", reader.error());
    return {};
  }
  return seal_hls_pieces(store, media.plain_size, *reader, kSentIndexCap, cache);
}

}  // namespace

tl::expected<PreparedMedia, std::string> run_send_pipeline(const AppState& state, const MediaSendRequest& request,
                                                           const MediaScreen& screen) {
  auto account = open_account(state);
  if (!account) return tl::unexpected(account.error());
  const auto& data_folder = account->identity->account_folder;
  auto media = seal_and_store_media(*account->store, data_folder, request, screen);
  if (!media) return tl::unexpected(media.error());
  const SendPictures pictures = make_send_pictures(*account->store, data_folder, *media);
  if (request.is_cancelled()) return cancelled();
  SentHlsPieces hls;
  if (request.is_video()) hls = video_pieces(*account->store, *media, *state.media_peer_cache);
  if (request.is_cancelled()) return cancelled();
  return store_media_message(state, *account, request, *media, pictures, std::move(hls));
}

}  // namespace corvetail::app
