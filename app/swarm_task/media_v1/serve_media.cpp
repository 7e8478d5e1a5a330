#include "app/swarm_task/media_v1/serve_media.hpp"

#include <spdlog/spdlog.h>

#include <variant>

#include "app/swarm_task/log_text.hpp"
#include "core/media/media_paths.hpp"
#include "core/store/media_index.hpp"
#include "core/store/settings.hpp"
#include "p2p/identity/peer_id_format.hpp"

namespace corvetail::app::swarm_task {
namespace {

struct TooBig {
  std::uint64_t size;
};
struct NotFound {};
using LocalRead = std::variant<TooBig, core::MediaFile, NotFound>;

core::MediaLookup lookup_of(core::SqliteStore& store, const std::filesystem::path& data_folder, const std::string& cid) {
  auto custom = core::get_config(store, "media:custom_path");  // a store error counts as unset
  auto relative = core::get_media_path(store, cid);
  return {data_folder, core::media_dir(data_folder, custom ? *custom : std::nullopt), cid,
          relative ? *relative : std::nullopt};
}

LocalRead read_local(const core::MediaLookup& lookup) {
  if (auto size = core::media_file_size(lookup); size && *size > core::kMediaV1DataMax) return TooBig{*size};
  auto file = core::find_media_file(lookup);
  if (!file) return NotFound{};
  return std::move(*file);
}

}  // namespace

core::MediaV1Response serve_media_v1(const MediaV1Disk& disk, const std::string& cid, const p2p::PeerId& peer) {
  const auto short_cid = truncate_utf8(cid, 16);
  const auto who = peer.to_base58();
  if (disk.filter->is_cid_blocked(cid)) {
    spdlog::warn("[CONTENT-FILTER] Refusing to serve blocked CID {} to {}", short_cid, who);
    return {};
  }
  auto local = read_local(lookup_of(*disk.store, disk.data_folder, cid));
  if (auto* big = std::get_if<TooBig>(&local)) {
    spdlog::debug("[MEDIA] V1 de {} ({} bytes) para {}: pasa del tope de V1, que la traiga por troceado", short_cid,
                  big->size, who);
    return {};
  }
  auto* file = std::get_if<core::MediaFile>(&local);
  if (!file || file->data.empty()) {
    spdlog::warn("Peer {} requested CID {} but we don't have it (or 0 bytes)", who, cid);
    return {};
  }
  if (file->data.size() > core::kMediaV1DataMax) {
    // The file grew between the size and the read.
    spdlog::debug("[MEDIA] V1 de {} ({} bytes, troceado HLS) para {}: pasa del tope de V1", short_cid,
                  file->data.size(), who);
    return {};
  }
  spdlog::info("Serving media {} ({} bytes) to {}", cid, file->data.size(), who);
  return {std::move(file->mime), std::move(file->data)};
}

}  // namespace corvetail::app::swarm_task
