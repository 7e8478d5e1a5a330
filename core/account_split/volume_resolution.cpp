/*
 * Turns the stored settings of a storage role into the folder to use, and tells the interface and
 * the log what was found. `resolve_role_volume` is the core: it picks the default or the custom
 * folder, has the volume marker checked and writes back a new path or id. `report_role_volume`
 * wraps it with a status record, a log line and an event, and `check_storage_volumes` runs that
 * for both roles. `resolve_media_volume` takes the same route without log or event and turns an
 * absent volume into an error text for the user.
 */
#include "core/account_split/volume_resolution.hpp"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include "core/store/settings.hpp"
#include "p2p/util/overloaded.hpp"
#include "p2p/util/utf8.hpp"

namespace corvetail::core {
namespace {

namespace fs = std::filesystem;

// A failed read and a key that was never set both come back as none, so callers treat a store
// error like a missing setting.
std::optional<std::string> setting(SqliteStore& store, std::string_view key) {
  auto value = get_config(store, key);
  return value ? *value : std::nullopt;
}

std::string debug_id(const std::optional<std::string>& id) { return id ? "Some(\"" + *id + "\")" : "None"; }

}  // namespace

StorageRole media_role(const fs::path& account_folder) {
  return {"media", "media:custom_path", "media:volume_id", account_folder / "media"};
}

// The default sits inside the account's own media folder. It is built from the account folder, so
// a custom media path does not move it.
StorageRole lethe_role(const fs::path& account_folder) {
  return {"lethe", "lethe:custom_path", "lethe:volume_id", account_folder / "media" / "lethe"};
}

// The ordered JSON type keeps the keys in the order written here. The `replace` handler matters
// for paths: a byte sequence that is not valid UTF-8 becomes a replacement character, where the
// default handler would throw.
std::string storage_volume_status_json(const StorageVolumeStatus& status) {
  return nlohmann::ordered_json{{"role", status.role},
                                {"status", status.status},
                                {"path", status.path},
                                {"expected_volume_id", status.expected_volume_id},
                                {"previous_path", status.previous_path}}
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

VolumeResolution resolve_role_volume(const StorageRole& role, SqliteStore& store, const std::vector<fs::path>& volumes) {
  const auto custom = setting(store, role.custom_path_key);
  // An unset or blank custom path selects the default folder, which is answered as Ok without
  // looking at a marker or at `volumes`.
  if (!custom || trim_white_space(*custom).empty()) return volume::Ok{role.default_folder};
  const auto expected = setting(store, role.volume_id_key);
  auto resolution = ensure_volume_marker(fs::path(*custom), expected, role.role, volumes);
  // What the check learned is stored so that the next call starts from it: a moved volume updates
  // the path and keeps the id, a newly marked one updates the id and keeps the path. A failed
  // write is ignored, and the resolution found now is still returned. Ok and Unavailable store
  // nothing, so the configured path survives while a disk is detached.
  if (const auto* moved = std::get_if<volume::Relocated>(&resolution)) {
    (void)set_config(store, role.custom_path_key, moved->path.string());
  } else if (const auto* marked = std::get_if<volume::Bootstrapped>(&resolution)) {
    (void)set_config(store, role.volume_id_key, marked->volume_id);
  }
  return resolution;
}

StorageVolumeStatus report_role_volume(const StorageRole& role, SqliteStore& store, const VolumeEventSink& emit,
                                       const std::vector<fs::path>& volumes) {
  const auto resolution = resolve_role_volume(role, store, volumes);
  // Read after the resolution, which may have written settings. A missing id becomes an empty
  // string, as happens for a role that has no custom folder and no stored id.
  const std::string stored_id = setting(store, role.volume_id_key).value_or("");
  StorageVolumeStatus status{std::string(role.role), "", "", "", ""};
  // The visitor names each alternative of the resolution. `previous_path` is filled for a
  // relocation and stays empty in the other cases.
  std::visit(Overloaded{
                 [&](const volume::Ok& ok) {
                   status.status = "ok";
                   status.path = ok.path.string();
                   status.expected_volume_id = stored_id;
                 },
                 [&](const volume::Relocated& moved) {
                   status.status = "relocated";
                   status.path = moved.path.string();
                   status.previous_path = moved.previous_path.string();
                   status.expected_volume_id = stored_id;
                   spdlog::warn("[STORAGE] {} volume relocated: {} → {} (drive letter change?)", role.role,
                                status.previous_path, status.path);
                 },
                 [&](const volume::Bootstrapped& marked) {
                   status.status = "bootstrapped";
                   status.path = marked.path.string();
                   // Taken from the resolution and not from `stored_id`, so the status holds the
                   // new id even if storing it failed.
                   status.expected_volume_id = marked.volume_id;
                   spdlog::info("[STORAGE] {} volume marker bootstrapped at {} (volume_id={})", role.role, status.path,
                                marked.volume_id);
                 },
                 [&](const volume::Unavailable& missing) {
                   status.status = "unavailable";
                   status.path = missing.path.string();
                   status.expected_volume_id = missing.expected_volume_id.value_or("");
                   spdlog::warn(
                       "[STORAGE] {} volume UNAVAILABLE: configured at {} (expected_volume_id={}) but no attached drive "
                       "carries that marker",
                       role.role, status.path, debug_id(missing.expected_volume_id));
                 },
             },
             resolution);
  // An empty sink is skipped, because calling an empty `std::function` throws. The status is
  // returned either way.
  if (emit) emit("storage-volume-status", storage_volume_status_json(status));
  return status;
}

void check_storage_volumes(SqliteStore& store, const fs::path& account_folder, const VolumeEventSink& emit,
                           const std::vector<fs::path>& volumes) {
  report_role_volume(media_role(account_folder), store, emit, volumes);
  report_role_volume(lethe_role(account_folder), store, emit, volumes);
}

Result<fs::path> resolve_media_volume(SqliteStore& store, const fs::path& account_folder,
                                      const std::vector<fs::path>& volumes) {
  const auto resolution = resolve_role_volume(media_role(account_folder), store, volumes);
  if (const auto* missing = std::get_if<volume::Unavailable>(&resolution)) {
    // The id is added to the message only when one was expected; otherwise the sentence goes
    // straight from the path to its full stop.
    const std::string id_part = missing->expected_volume_id ? " (volume_id=" + *missing->expected_volume_id + ")" : "";
    return fail("El volumen de almacenamiento del rol 'media' no está disponible. Ruta configurada: " +
                missing->path.string() + id_part +
                ". Reconecta el disco, asigna la letra de unidad original, o cambia la ruta de almacenamiento en "
                "Ajustes → Almacenamiento.");
  }
  // `std::visit` needs a handler for every alternative with one common return type, so Unavailable
  // is listed here although it has already returned above.
  return std::visit(Overloaded{[](const volume::Ok& ok) { return ok.path; },
                                    [](const volume::Relocated& moved) { return moved.path; },
                                    [](const volume::Bootstrapped& marked) { return marked.path; },
                                    [](const volume::Unavailable& missing) { return missing.path; }},
                    resolution);
}

}  // namespace corvetail::core
