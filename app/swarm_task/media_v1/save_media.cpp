#include "app/swarm_task/media_v1/save_media.hpp"

#include <spdlog/spdlog.h>

#include <mutex>

#include "app/downloads/media_presence.hpp"
#include "core/media/media_paths.hpp"
#include "core/media/object_names.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/group_media.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_cids.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"

namespace corvetail::app::swarm_task {
namespace {

std::mutex& save_lock() {
  static std::mutex lock;
  return lock;
}

/// Into the group folder of the message that carries the object, recorded in the media index.
core::FileResult<void> store_in_group_folder(const MediaV1Disk& disk, const core::ChatMessage& message,
                                             const core::MediaV1Response& response) {
  auto& store = *disk.store;
  auto custom = core::get_config(store, "media:custom_path");
  const auto root = core::media_dir(disk.data_folder, custom ? *custom : std::nullopt);
  auto group = core::get_group(store, message.group_id);
  const std::string name = group && *group ? (*group)->name : std::string();
  const auto folder = core::group_folder_name(message.group_id, name);
  const auto file_name = core::clean_file_name(message.media_filename).value_or(std::string());
  auto stored = core::store_media_object(root, folder, response.data, response.mime, file_name);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  if (auto recorded = core::put_media_path(store, message.media_cid, folder + "/" + stored->file_name); !recorded) {
    spdlog::warn("[MEDIA-V1] {} guardado sin su fila del índice: {}", message.media_cid, recorded.error().message);
  }
  return {};
}

void write_object(const MediaV1Disk& disk, const std::string& cid, const core::MediaV1Response& response) {
  auto message = core::find_message_by_media(*disk.store, cid);
  core::FileResult<void> written;
  if (message && *message) {
    written = store_in_group_folder(disk, **message, response);
  } else if (auto plain = core::write_media_file(disk.data_folder, response.data, response.mime); !plain) {
    written = tl::unexpected(std::move(plain.error()));
  }
  if (!written) spdlog::warn("[MEDIA-V1] {} no se pudo escribir: {}", cid, written.error().message);
}

}  // namespace

V1Saved save_media_v1_bytes(const MediaV1Disk& disk, const std::string& cid, const core::MediaV1Response& response) {
  std::lock_guard lock(save_lock());
  if (downloads::media_present_locally(*disk.store, disk.data_folder, cid)) return {V1SaveOutcome::AlreadyStored, {}};
  auto computed = core::sha256_hex(response.data);
  if (computed != cid) return {V1SaveOutcome::CidMismatch, std::move(computed)};
  if (disk.filter->is_blocked_media(response.data, "p2p_v1_inbound")) return {V1SaveOutcome::Blocked, {}};
  write_object(disk, cid, response);
  return {V1SaveOutcome::Stored, {}};
}

bool is_announceable_cid(core::SqliteStore& store, const std::string& cid) {
  auto private_ones = core::private_chat_media_cids(store, {cid});
  return private_ones && private_ones->empty();
}

}  // namespace corvetail::app::swarm_task
