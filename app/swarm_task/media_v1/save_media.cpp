/*
 * Takes an answered object from memory to disk and passes the result on. The saving task moves the
 * response to the blocking pool, where the check-and-write function settles one outcome; the task
 * then turns that into a report, a network loop event and, for newly stored bytes, the
 * announcements. Two kinds of process-wide lock guard the write: the object's own is taken first,
 * the group folder's inside it. The task itself holds neither, so none is kept across a
 * suspension.
 */
#include "app/swarm_task/media_v1/save_media.hpp"

#include <spdlog/spdlog.h>

#include <array>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/media_server/arrival_notify.hpp"
#include "app/network_queues/queue_command.hpp"
#include "app/program/log_text.hpp"
#include "app/runtime/blocking_pool.hpp"
#include "p2p/core/task.hpp"

#include "app/state/media/media_presence.hpp"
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

/// Saves of one object must not interleave their look and their write; saves of different
/// objects only meet in a group folder, where names are chosen. One lock for all of them held
/// every arrival behind the one before it, and the blocking pool's threads with it.
std::mutex& object_lock(const std::string& cid) {
  // The array is fixed at 64, so references to its locks stay valid. Ids whose hashes leave the
  // same remainder share a lock: 5 and 69 both give 5, and their saves merely wait for each other.
  // One thread must not hold the locks of two ids at once, since both may be the same
  // non-recursive mutex.
  static std::array<std::mutex, 64> locks;
  return locks[std::hash<std::string>{}(cid) % locks.size()];
}

std::mutex& group_folder_lock() {
  static std::mutex lock;
  return lock;
}

/// Into the group folder of the message that carries the object, recorded in the media index.
core::FileResult<void> store_in_group_folder(const MediaV1Disk& disk, const core::ChatMessage& message,
                                             const core::HashedObject& object, const std::string& mime) {
  // Held from the choice of the name to the index row. The caller may already hold an object lock,
  // so nothing under this one may ask for an object lock, or two saves could wait on each other.
  std::lock_guard lock(group_folder_lock());
  auto& store = *disk.store;
  auto custom = core::get_config(store, "media:custom_path");
  const auto root = core::media_dir(disk.data_folder, custom ? *custom : std::nullopt);
  auto group = core::get_group(store, message.group_id);
  const std::string name = group && *group ? (*group)->name : std::string();
  const auto folder = core::group_folder_name(message.group_id, name);
  const auto file_name = core::clean_file_name(message.media_filename).value_or(std::string());
  auto stored = core::store_media_object(root, folder, object, mime, file_name);
  if (!stored) return tl::unexpected(std::move(stored.error()));
  // The row takes the name the writer returned, which need not be the one asked for. A failed row
  // is only logged, since the file is already on disk by then.
  if (auto recorded = core::put_media_path(store, message.media_cid, folder + "/" + stored->file_name); !recorded) {
    spdlog::warn("[MEDIA-V1] {} guardado sin su fila del índice: {}", message.media_cid, recorded.error().message);
  }
  return {};
}

}  // namespace

V1Saved save_media_v1_bytes(const MediaV1Disk& disk, const std::string& cid, const core::MediaV1Response& response) {
  // A first look without the lock spares a duplicate answer the hashing and the filter.
  if (downloads::media_present_locally(*disk.store, disk.data_folder, cid)) return {V1SaveOutcome::AlreadyStored, {}};
  // The bytes are checked before the lock, which only the look and the write need; the writer
  // names the file after this same digest.
  const core::HashedObject object(response.data);
  if (object.cid() != cid) return {V1SaveOutcome::CidMismatch, object.cid()};
  if (disk.filter->is_blocked_media(response.data, "p2p_v1_inbound")) return {V1SaveOutcome::Blocked, {}};
  std::lock_guard lock(object_lock(cid));
  // Two answers for one id can both pass the first look. The later one waits at the lock and must
  // look again here, or it would write the object a second time.
  if (downloads::media_present_locally(*disk.store, disk.data_folder, cid)) return {V1SaveOutcome::AlreadyStored, {}};
  if (auto kept = keep_media_object(disk, object, response.mime); !kept) {
    spdlog::warn("[MEDIA-V1] {} no se pudo escribir: {}", cid, kept.error());
  }
  return {V1SaveOutcome::Stored, {}, response.data.size()};
}

namespace {

p2p::Task<void> save_task(V1SaveJob job) {
  const auto short_cid = truncate_utf8(job.cid, 16);
  auto tell_loop = [&](NetLoopEvent event) {
    if (job.loop) (void)job.loop->try_send(std::move(event));
  };
  auto report = [&](TrackedOutcome outcome) {
    if (job.report) job.report(outcome);
  };
  // The bytes are moved, not copied, so job.response must not be read after this. The empty
  // optional is the pool's answer when the work is lost, which keeps that case apart from the four
  // outcomes.
  auto saving = on_blocking_pool<std::optional<V1Saved>>(
      [disk = job.disk, cid = job.cid, response = std::make_shared<core::MediaV1Response>(std::move(job.response))] {
        return std::optional<V1Saved>(save_media_v1_bytes(disk, cid, *response));
      },
      std::nullopt);
  auto saved = co_await std::move(saving);
  if (!saved) {
    report(TrackedOutcome::SaveLost);
    spdlog::warn("[MEDIA-V1] la llegada de {} no se pudo resolver: {}", short_cid, "el guardado se interrumpió");
    co_return tell_loop(NetLoopEvent{loop_event::HolderMiss{job.cid, job.peer}});
  }
  switch (saved->outcome) {
    case V1SaveOutcome::AlreadyStored:
      report(TrackedOutcome::AlreadyStored);
      spdlog::debug("Media {} already stored, ignoring duplicate response", short_cid);
      co_return tell_loop(NetLoopEvent{loop_event::MediaObtained{job.cid}});
    case V1SaveOutcome::CidMismatch:
      report(TrackedOutcome::CidMismatch);
      spdlog::warn("Media CID mismatch: expected {}, got {}", job.cid, saved->computed);
      co_return tell_loop(NetLoopEvent{loop_event::HolderMiss{job.cid, job.peer}});
    case V1SaveOutcome::Blocked:
      report(TrackedOutcome::Blocked);
      spdlog::warn("[CONTENT-FILTER] Blocked inbound P2P v1 media {}", short_cid);
      co_return tell_loop(NetLoopEvent{loop_event::HolderMiss{job.cid, job.peer}});
    case V1SaveOutcome::Stored: break;
  }
  report(TrackedOutcome::Stored);
  spdlog::info("Media {} stored: {} bytes (first responder wins)", job.cid, saved->size);
  if (job.stored) job.stored(job.cid);
  tell_loop(NetLoopEvent{loop_event::MediaObtained{job.cid}});
  // A private chat's object is kept, never announced.
  auto checking = on_blocking_pool<bool>([store = job.disk.store, cid = job.cid] { return is_announceable_cid(*store, cid); },
                                         false);
  // A lost check gives false, so doubt leaves the object unannounced.
  if (co_await std::move(checking) && job.commands) {
    auto queued = queue_command(*job.commands, SwarmCommand{command::StartProviding{job.cid}});
    (void)co_await std::move(queued);
  }
  // The id is sent as a JSON string, with its quotes. The job must carry events, which is not
  // optional as the loop and command senders are.
  job.events->emit("media-ready", nlohmann::json(job.cid).dump());
  // Media-server requests waiting for these bytes look again at once.
  wake_arrival_waiters_now();
}

}  // namespace

p2p::BoxFuture<void> save_media_v1_response(V1SaveJob job) { return p2p::boxed(save_task(std::move(job))); }

tl::expected<void, std::string> keep_media_object(const MediaV1Disk& disk, const core::HashedObject& object,
                                                  const std::string& mime) {
  auto message = core::find_message_by_media(*disk.store, object.cid());
  // Starts as success, so the plain-file branch below only has to set it when the write fails. A
  // failed message lookup takes that branch too, like an object no message carries.
  core::FileResult<void> written;
  if (message && *message) {
    written = store_in_group_folder(disk, **message, object, mime);
  } else if (auto plain = core::write_media_file(disk.data_folder, object, mime); !plain) {
    written = tl::unexpected(std::move(plain.error()));
  }
  if (!written) return tl::unexpected(written.error().message);
  return {};
}

bool is_announceable_cid(core::SqliteStore& store, const std::string& cid) {
  return core::may_announce_media(store, cid);
}

}  // namespace corvetail::app::swarm_task
