#include "app/media_send/stored_media.hpp"

#include "app/media_send/read_sent_file.hpp"
#include "core/account_split/volume_resolution.hpp"
#include "core/crypto/media_object.hpp"
#include "core/media/faststart.hpp"
#include "core/media/object_names.hpp"
#include "core/media/object_writers.hpp"
#include "core/store/groups.hpp"
#include "core/store/media_index.hpp"
#include "core/store/media_keys.hpp"
#include "p2p/util/hex.hpp"

namespace corvetail::app {
namespace {

std::string group_folder(core::SqliteStore& store, const std::string& group_id) {
  auto group = core::get_group(store, group_id);
  const std::string name = group && *group ? (*group)->name : std::string();
  return core::group_folder_name(group_id, name);
}

std::string source_name(const std::string& path_text) {
  const auto slash = path_text.find_last_of('/');
  return slash == std::string::npos ? path_text : path_text.substr(slash + 1);
}

}  // namespace

tl::expected<StoredMedia, std::string> seal_and_store_media(core::SqliteStore& store,
                                                            const std::filesystem::path& data_folder,
                                                            const MediaSendRequest& request, const MediaScreen& screen) {
  auto bytes = read_sent_file(request.path);
  if (!bytes) return tl::unexpected(bytes.error());
  if (bytes->empty()) return tl::unexpected(std::string("Archivo vacío"));
  if (request.is_cancelled()) return tl::unexpected(std::string(kUploadCancelled));
  if (screen) {
    if (auto refusal = screen(*bytes)) return tl::unexpected(std::move(*refusal));
  }

  StoredMedia out;
  // Fast-start moves the moov within the same buffer; sealing then writes one sealed copy,
  // dropped as soon as it is on disk, so a send holds at most twice the file.
  out.plain = request.is_video() ? core::faststart_mp4(std::move(*bytes)) : std::move(*bytes);
  auto root = core::resolve_media_volume(store, data_folder);
  if (!root) return tl::unexpected(root.error().message);
  out.media_root = std::move(*root);
  const std::string folder = group_folder(store, request.group_id);
  {
    core::SealedMedia sealed = core::encrypt_convergent(out.plain);
    out.key_hex = std::move(sealed.key_hex);
    out.plain_sha256 = hex_encode(sealed.plain_digest);
    out.sealed_size = sealed.sealed.size();
    auto stored = core::store_media_object(out.media_root, folder, sealed.sealed,
                                           request.mime_type, source_name(request.path_text));
    if (!stored) return tl::unexpected("Error guardando: " + stored.error().message);
    out.cid = std::move(stored->cid);
    out.file_name = std::move(stored->file_name);
  }
  (void)core::put_media_path(store, out.cid, folder + "/" + out.file_name);
  (void)core::upsert_media_key(store, out.cid, out.key_hex, out.plain_sha256, 1);
  return out;
}

}  // namespace corvetail::app
